// Saving speech to a wave file, against espeak-ng's own command writing the same text:
// the time ratio at 22 kHz 16-bit mono and at 48 kHz 16-bit stereo.

#include "SpVoice.h"
#include "SpeechStreams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace talvira;

namespace {

QString twoThousandWords() {
    const QStringList words = QStringLiteral(
        "the morning train left the station on time while a quiet crowd watched the rain fall "
        "over old roofs and narrow streets where children played near the river bank every "
        "summer evening after school").split(u' ');
    QString text;
    for (int i = 0; i < 2000; ++i) {
        text += words[(i * 7 + i / 13) % words.size()];
        text += (i % 17 == 16) ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text;
}

double saveWithVoice(SpVoice& voice, const QString& text, int type, const QString& path) {
    auto file = std::make_shared<SpFileStream>();
    file->Format()->setType(type);
    QElapsedTimer timer;
    timer.start();
    file->Open(path, 3, false);
    voice.setAllowAudioOutputFormatChangesOnNextSet(false);
    voice.setAudioOutputStream(file);
    voice.Speak(text, SpVoice::kAsync | SpVoice::kIsNotXML);
    voice.WaitUntilDone(-1);
    voice.setAudioOutputStream(nullptr);
    file->Close();
    const double ms = timer.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents(); // deliver the stream's events, off the clock
    return ms;
}

double saveWithEspeak(const QString& voiceId, const QString& textPath, const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("espeak-ng"),
                      {QStringLiteral("-v"), voiceId, QStringLiteral("-w"), path,
                       QStringLiteral("-f"), textPath});
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString text = twoThousandWords();
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    {
        QFile f(textPath);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    SpVoice voice;
    QString voiceId = QStringLiteral("en");
    for (const auto& token : voice.GetVoices())
        if (token->Id().endsWith(QStringLiteral("/en"))) {
            voice.setVoice(token);
            voiceId = token->Id().section(u'/', -1);
        }
    constexpr int kRuns = 3;
    std::vector<double> espeak;
    for (int i = 0; i < kRuns; ++i)
        espeak.push_back(saveWithEspeak(voiceId, textPath, dir.filePath(QStringLiteral("e.wav"))));
    const double reference = median(espeak);
    std::printf("save-espeak-ng-w: %.0f ms (reference)\n", reference);
    struct Case {
        const char* name;
        int type;
        const char* goal;
    };
    for (const Case c : {Case{"save-ratio-22k16mono", 22, "<= 1.05"},
                         Case{"save-ratio-48k16stereo", 39, "<= 1.5"}}) {
        std::vector<double> ours;
        for (int i = 0; i < kRuns; ++i)
            ours.push_back(saveWithVoice(voice, text, c.type, dir.filePath(QStringLiteral("v.wav"))));
        std::printf("%s: %.3f ratio (goal %s; %.0f ms)\n", c.name, median(ours) / reference, c.goal,
                    median(ours));
    }
    return 0;
}
