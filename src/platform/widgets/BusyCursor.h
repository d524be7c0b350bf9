#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace talvira {

// Shows the busy cursor over the whole program for as long as it lives: for a wait that
// blocks the window, where nothing else would tell the user that it is still working. Leaving
// the scope by any path, an exception included, puts the cursor back. Window thread only.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace talvira
