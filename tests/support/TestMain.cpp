// The main of every test executable (linked from talvira_testsupport unless a folder brings its
// own): an offscreen QApplication, so widgets, timers and queued calls work, then GoogleTest.

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // A test never reaches the desktop's own sound server: until a test starts the private one
    // (PulseServer::ensure()), clients find no server at all.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/talvira-no-server", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ThreadSanitizer does not see how the uninstrumented PulseAudio client libraries hand their
// own mutexes between their threads, and reports the first lock of such a mutex as a race with
// its allocation. Only reports whose innermost frame is that lock are dropped, so races in our
// code, callbacks included, are still reported.
extern "C" const char* __tsan_default_suppressions() {
    return "race_top:pthread_mutex_lock\n"
           "race_top:pa_mutex_lock\n";
}
