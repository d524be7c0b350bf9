#include "cli/SayCommand.h"
#include "cli/SayOptions.h"

#include <QCoreApplication>

#include <pthread.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <thread>

namespace {

// Ctrl+C, a closed terminal or a kill end the save under way without leaving a partial file.
// The signals are blocked in every thread and taken by one thread of our own, so that no call
// of the speech platform's threads is ever interrupted by them; the workers, which start with
// no signal blocked, still end on them as before.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&m_signals);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&m_signals, s);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        // Never joined: it waits for as long as the process lives, and ends with it.
        std::thread([blocked = m_signals] {
            for (;;) {
                siginfo_t info;
                if (sigwaitinfo(&blocked, &info) > 0)
                    talvira::SayCommand::requestStop(info.si_signo);
            }
        }).detach();
    }
    ~StopSignals() {
        // The workers and the temporary files are gone: end as the signal would have, so that
        // a shell or make sees the interruption.
        if (const int s = talvira::SayCommand::stopSignal(); s != 0) {
            ::signal(s, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
            raise(s);
        }
    }

private:
    sigset_t m_signals;
};

} // namespace

int main(int argc, char** argv) {
    StopSignals stopSignals;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvira-say"));
    // Text files are read in the locale's character set.
    std::setlocale(LC_ALL, "");

    const talvira::SayOptionsParse parsed = talvira::parseSayOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        std::fprintf(stderr, "talvira-say: %s\nTry 'talvira-say --help' for more information.\n",
                     parsed.error.toLocal8Bit().constData());
        return talvira::SayCommand::kUsageError;
    }
    talvira::SayCommand command(*parsed.options);
    return command.run();
}
