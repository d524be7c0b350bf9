#pragma once

#include "platform/speech/base/AudioFormat.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace talvira {

// What talvira-say was asked to do, read from its arguments. Parsing checks everything that
// needs no speech engine (ranges, names of formats and types, which outputs go with how many
// inputs); the voice is looked up once the engine has listed its voices.
struct SayOptions {
    enum class Action { Save, ListVoices, ListFormats, Help, Version };
    enum class Markup { Detect, Xml, PlainText };

    Action action = Action::Save;
    QString output;             // --output: one file for the one input
    QString outputDir;          // --output-dir: DIR/<base>.<type> for each input
    QString outputType = QStringLiteral("wav");
    QStringList inputs;         // "-" is standard input; none given: standard input
    std::optional<QString> voice;
    int rate = 0;
    int volume = 100;
    int formatCode = kDefaultFormatType;
    Markup markup = Markup::Detect;
    bool persistXml = false;
    bool punctuation = false;
    bool quiet = false;
    QString subtitles; // .srt or .vtt; with --output-dir only its extension counts
    QString events;    // JSON Lines; with --output-dir only its extension counts
};

struct SayOptionsParse {
    std::optional<SayOptions> options; // empty: a usage error, described in error
    QString error;
};

// arguments include the program's name first, as QCoreApplication::arguments() gives them.
SayOptionsParse parseSayOptions(const QStringList& arguments);
QString sayHelpText();

// The format a name (case-insensitive, "SAFT22kHz16BitMono") or a code (4..39) stands for.
std::optional<int> formatCodeFor(const QString& nameOrCode);

} // namespace talvira
