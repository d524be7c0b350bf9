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
    // A hung worker is noticed after 2 s instead of 5: long enough for the slowest answer of a
    // busy machine, short enough that the fault tests do not wait it out. Under ThreadSanitizer
    // a worker runs some ten times slower, and loading a large Festival voice (0.4 s in a plain
    // build) outlasts 2 s, so the limit stays at the program's own 5 s there.
#if defined(__SANITIZE_THREAD__)
    ::setenv("TALVIRA_WORKER_HANG_MS", "5000", 0);
#else
    ::setenv("TALVIRA_WORKER_HANG_MS", "2000", 0);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// ThreadSanitizer does not see how the uninstrumented PulseAudio client libraries hand their
// own mutexes between their threads, and reports the first lock of such a mutex as a race with
// its allocation. Only reports whose innermost frame is that lock are dropped, so races in our
// code, callbacks included, are still reported.
// espeak-ng keeps a thread that waits for queued speech, which nothing ends (espeak_Terminate
// waits for it to acknowledge a stop it never sees), and each start of espeak-ng sets up that
// thread's mutex and condition variables again: a test that starts an in-process engine after
// another does so while the first one's thread waits on them. Reports whose innermost frame is that
// set-up are dropped too; our code never calls it (its std::mutex and std::condition_variable
// are initialised statically).
extern "C" const char* __tsan_default_suppressions() {
    return "race_top:pthread_mutex_lock\n"
           "race_top:pa_mutex_lock\n"
           "race_top:pthread_mutex_init\n"
           "race_top:pthread_cond_init\n";
}
