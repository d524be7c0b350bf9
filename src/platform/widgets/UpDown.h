#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QToolButton;

namespace talvira {

// An up-down spinner attached to a buddy text box: two arrow buttons stacked vertically. Each
// step reads the buddy's text as a number (no number counts as 0), moves it by 1 within the
// range and writes it back, so the box and the spinner never disagree. It takes the focus
// itself (the arrow keys step it) and shows it with a focus frame over its arrows; its buttons
// take none. Window thread only.
class UpDown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMin = -50;
    static constexpr int kMax = 50;

    explicit UpDown(QWidget* parent = nullptr);

    void setBuddy(QLineEdit* buddy);
    QLineEdit* buddy() const { return m_buddy; }

    // One arrow click: +1 (up) or -1 (down).
    void stepBy(int steps);
    // The spinner's value: the buddy's number pulled into the range (no number counts as 0).
    int value() const;
    // Writes value, pulled into the range, into the buddy.
    void setValue(int value);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void announceValue();

    QPointer<QLineEdit> m_buddy;
    QToolButton* m_up;
    QToolButton* m_down;
    QWidget* m_focusFrame;
};

} // namespace talvira
