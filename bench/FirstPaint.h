#pragma once

// The start-up benchmark's probe, shared by Talvira's side and the bare-window baseline so both
// are timed to the same moment: prints one line at the watched window's first paint and quits.

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
