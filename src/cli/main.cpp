#include "cli/SayCommand.h"
#include "cli/SayOptions.h"
#include "platform/speech/SpVoice.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>

namespace {

extern "C" void stopOnSignal(int signalNumber) { talvira::SayCommand::requestStop(signalNumber); }

} // namespace

int main(int argc, char** argv) {
    // The workers start while the arguments are read.
    talvira::SpVoice::prestartEngine();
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
    // Ctrl+C, a closed terminal or a kill end the save under way without leaving a partial file.
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &action, nullptr);

    int status = talvira::SayCommand::kSaveFailed;
    {
        talvira::SayCommand command(*parsed.options);
        status = command.run();
    }
    // The workers and the temporary file are gone: end as the signal would have, so that a
    // shell or make sees the interruption.
    if (const int signalNumber = talvira::SayCommand::stopSignal(); signalNumber != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
    return status;
}
