/*
 * Turns the command line into a SayOptions, or into one message that says what is wrong with it. A
 * single table of options feeds both the parser and the help text, so the two list the same ones.
 * parseSayOptions lets Qt split the arguments, picks the action and, for a save, runs three
 * checking steps in turn over one SayOptions; the first message ends the work. Files are neither
 * opened nor looked for here: names are judged by their text alone.
 */
#include "cli/SayOptions.h"

#include "files/SaveFileTypes.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSet>

namespace talvira {
namespace {

// The option objects are kept after they are registered, because the code below asks the parser by
// object, as in isSet(table.output). That makes -o and --output one answer and leaves the spelling
// of each name in one place.
struct OptionTable {
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the speech into FILE; its extension (.wav, "
                                             ".flac, .ogg, .opus, .mp3) chooses the file type."),
                              QStringLiteral("FILE")};
    QCommandLineOption outputDir{
        {QStringLiteral("d"), QStringLiteral("output-dir")},
        QStringLiteral("Write each INPUT into DIR/<its base name>.<type>."),
        QStringLiteral("DIR")};
    QCommandLineOption type{{QStringLiteral("t"), QStringLiteral("type")},
                            QStringLiteral("The file type with --output-dir: wav (the default), "
                                           "flac, ogg, opus or mp3."),
                            QStringLiteral("TYPE")};
    QCommandLineOption voice{{QStringLiteral("v"), QStringLiteral("voice")},
                             QStringLiteral("The voice: its name, a part of it (any case), its "
                                            "identifier or its number in --list-voices."),
                             QStringLiteral("VOICE")};
    QCommandLineOption rate{{QStringLiteral("r"), QStringLiteral("rate")},
                            QStringLiteral("Speaking rate, -10 to 10 (default 0)."),
                            QStringLiteral("N")};
    QCommandLineOption volume{{QStringLiteral("a"), QStringLiteral("volume")},
                              QStringLiteral("Volume, 0 to 100 (default 100)."),
                              QStringLiteral("N")};
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("Audio format: a name or code from --list-formats "
                                             "(default SAFT22kHz16BitMono)."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption xml{QStringLiteral("xml"), QStringLiteral("Read the text as SSML markup.")};
    QCommandLineOption noXml{QStringLiteral("no-xml"),
                             QStringLiteral("Read the text as it stands, '<' and '&' included. "
                                            "Without either, a text that begins with <speak or "
                                            "<?xml is markup.")};
    QCommandLineOption persistXml{QStringLiteral("persist-xml"),
                                  QStringLiteral("Markup state (volume, rate, pitch) carries on "
                                                 "into the next input.")};
    QCommandLineOption punctuation{QStringLiteral("punctuation"),
                                   QStringLiteral("Speak the punctuation marks.")};
    QCommandLineOption subtitles{{QStringLiteral("s"), QStringLiteral("subtitles")},
                                 QStringLiteral("Write subtitles into FILE: SubRip (.srt) or "
                                                "WebVTT with each word timed (.vtt)."),
                                 QStringLiteral("FILE")};
    QCommandLineOption events{{QStringLiteral("e"), QStringLiteral("events")},
                              QStringLiteral("Write every speech event into FILE, one JSON object "
                                             "a line."),
                              QStringLiteral("FILE")};
    QCommandLineOption listVoices{QStringLiteral("list-voices"),
                                  QStringLiteral("List the voices and exit.")};
    QCommandLineOption listFormats{QStringLiteral("list-formats"),
                                   QStringLiteral("List the audio formats and exit.")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("No progress line.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};

    // The parser rejects an option that is not in this list, so a new member above needs an entry
    // here too. The positional argument only adds to the help text; Qt hands over the inputs
    // without it.
    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({output, outputDir, type, voice, rate, volume, format, xml, noXml,
                           persistXml, punctuation, subtitles, events, listVoices, listFormats,
                           quiet, help, version});
        parser.addPositionalArgument(QStringLiteral("INPUT"),
                                     QStringLiteral("Text or SSML files to speak; - or none: "
                                                    "standard input."),
                                     QStringLiteral("[INPUT...]"));
    }
};

// Reads a whole number from low to high, both ends included. toInt clears ok for an empty text,
// for "3.5" and for a number too large for int, so those give nothing, as 11 does for the range
// -10 to 10.
std::optional<int> integerIn(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// The part after the last dot, in lower case: "talk.en.VTT" gives "vtt", and a name without a dot
// gives an empty string.
QString timingExtension(const QString& name) {
    return QFileInfo(name).suffix().toLower();
}

} // namespace

// Text that parses as a number is compared with the codes only, other text with the names only.
// Looking the number up, instead of returning it as it came, is what rejects a code that is not in
// the table.
std::optional<int> formatCodeFor(const QString& nameOrCode) {
    bool isNumber = false;
    const int code = nameOrCode.toInt(&isNumber);
    for (const AudioFormatInfo& info : audioFormatTable()) {
        if (isNumber ? info.code == code
                     : nameOrCode.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0)
            return info.code;
    }
    return std::nullopt;
}

// Qt lays out the option list from the same table parseSayOptions uses; no arguments are parsed
// here. The synopsis and the exit statuses go in as the description, which Qt prints below its
// usage line.
QString sayHelpText() {
    QCommandLineParser parser;
    OptionTable table;
    table.addTo(parser);
    parser.setApplicationDescription(
        QStringLiteral("Speaks text into sound files with Talvira's voices, with subtitles and "
                       "event timings.\n\n"
                       "  talvira-say [OPTION...] -o OUT [INPUT]\n"
                       "  talvira-say [OPTION...] -d DIR INPUT...\n\n"
                       "Exit status: 0 saved, 1 a save failed, 2 usage error."));
    QString text = parser.helpText();
    // Qt's first line names the program from the running binary and lists a generic
    // [options]; the synopsis above says it better.
    text.remove(0, text.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: talvira-say [OPTION...] [INPUT...]\n") + text;
}

namespace {

// Each of these takes its options into `options` and returns what is wrong with them, or
// nothing.

// The texts to read and where their files go.
QString takeInputsAndOutputs(const QCommandLineParser& parser, const OptionTable& table,
                             SayOptions& options) {
    options.inputs = parser.positionalArguments();
    // No input at all becomes a single "-", so the checks below meet standard input in one form,
    // whether it was named or implied.
    if (options.inputs.isEmpty())
        options.inputs << QStringLiteral("-");
    options.output = parser.value(table.output);
    options.outputDir = parser.value(table.outputDir);
    // Equal means both were given or neither was; one test refuses the two cases.
    if (parser.isSet(table.output) == parser.isSet(table.outputDir))
        return QStringLiteral("give either --output FILE or --output-dir DIR");
    if (parser.isSet(table.output) && options.inputs.size() > 1)
        return QStringLiteral("--output takes one input; use --output-dir DIR for %1")
            .arg(options.inputs.size());
    if (parser.isSet(table.type)) {
        if (!parser.isSet(table.outputDir))
            return QStringLiteral("--type goes with --output-dir; with --output the "
                                  "file's extension chooses the type");
        // Takes the type as an extension may be written: ".MP3" becomes "mp3", the form compared
        // with the list. The message quotes what was typed, not this form.
        options.outputType = parser.value(table.type).toLower();
        if (options.outputType.startsWith(QLatin1Char('.')))
            options.outputType.remove(0, 1);
        if (!SaveFileTypes::extensions().contains(options.outputType))
            return QStringLiteral("unknown file type '%1' (one of %2)")
                .arg(parser.value(table.type),
                     SaveFileTypes::extensions().join(QStringLiteral(", ")));
    }
    if (parser.isSet(table.outputDir)) {
        // An output is named by its input's base name without the folder, so inputs can collide:
        // "a/intro.txt" and "b/intro.ssml" both give "intro". completeBaseName drops only the last
        // extension, so "talk.en.txt" and "talk.de.txt" stay apart.
        QSet<QString> bases;
        for (const QString& input : options.inputs) {
            if (input == QLatin1String("-"))
                return QStringLiteral("standard input has no name to write it under in "
                                      "--output-dir; use --output FILE");
            const QString base = QFileInfo(input).completeBaseName();
            if (bases.contains(base))
                return QStringLiteral("two inputs would both be saved as '%1'").arg(base);
            bases.insert(base);
        }
    }
    if (options.inputs.count(QStringLiteral("-")) > 1)
        return QStringLiteral("standard input can be read only once");
    return {};
}

// The voice, its rate and volume, the audio format and how the text is read.
QString takeSpeechSettings(const QCommandLineParser& parser, const OptionTable& table,
                           SayOptions& options) {
    // A setting with a value is written only when its option was given; otherwise the default in
    // SayOptions stands. For the voice that is an empty optional, which tells "no choice" from a
    // name.
    if (parser.isSet(table.voice))
        options.voice = parser.value(table.voice);
    if (parser.isSet(table.rate)) {
        const auto rate = integerIn(parser.value(table.rate), -10, 10);
        if (!rate)
            return QStringLiteral("--rate takes a whole number from -10 to 10, not '%1'")
                .arg(parser.value(table.rate));
        options.rate = *rate;
    }
    if (parser.isSet(table.volume)) {
        const auto volume = integerIn(parser.value(table.volume), 0, 100);
        if (!volume)
            return QStringLiteral("--volume takes a whole number from 0 to 100, not '%1'")
                .arg(parser.value(table.volume));
        options.volume = *volume;
    }
    if (parser.isSet(table.format)) {
        const auto code = formatCodeFor(parser.value(table.format));
        if (!code)
            return QStringLiteral("unknown audio format '%1' (see --list-formats)")
                .arg(parser.value(table.format));
        options.formatCode = *code;
    }
    if (parser.isSet(table.xml) && parser.isSet(table.noXml))
        return QStringLiteral("--xml and --no-xml cannot both be given");
    // With neither option, markup stays at Detect and the text itself decides.
    if (parser.isSet(table.xml))
        options.markup = SayOptions::Markup::Xml;
    else if (parser.isSet(table.noXml))
        options.markup = SayOptions::Markup::PlainText;
    options.persistXml = parser.isSet(table.persistXml);
    options.punctuation = parser.isSet(table.punctuation);
    options.quiet = parser.isSet(table.quiet);
    return {};
}

// The subtitle and event files written beside the sound.
QString takeTimingFiles(const QCommandLineParser& parser, const OptionTable& table,
                        SayOptions& options) {
    options.subtitles = parser.value(table.subtitles);
    if (parser.isSet(table.subtitles)) {
        // Only this copy of the extension is put in lower case, so "Talk.SRT" passes and the
        // stored name keeps its spelling.
        const QString ext = timingExtension(options.subtitles);
        if (ext != QLatin1String("srt") && ext != QLatin1String("vtt"))
            return QStringLiteral("--subtitles needs a name ending in .srt or .vtt, not "
                                  "'%1'")
                .arg(options.subtitles);
    }
    options.events = parser.value(table.events);
    // With --output-dir only the extension of this name counts, so a name without one gives
    // nothing to build on. With --output any name will do. Subtitles need no such test, as the
    // check above already demands .srt or .vtt.
    if (parser.isSet(table.events) && parser.isSet(table.outputDir) &&
        timingExtension(options.events).isEmpty())
        return QStringLiteral("with --output-dir, --events needs an extension to give "
                              "each input's file (such as .jsonl)");
    return {};
}

} // namespace

// Calls parse rather than process, because process would print the error and end the program
// itself. Here the caller gets either filled options or an error text.
SayOptionsParse parseSayOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    OptionTable table;
    table.addTo(parser);
    SayOptionsParse result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }

    SayOptions options;
    // The first match wins, so --help beats --version, and both beat the lists. With none of them
    // the action stays Save.
    if (parser.isSet(table.help))
        options.action = SayOptions::Action::Help;
    else if (parser.isSet(table.version))
        options.action = SayOptions::Action::Version;
    else if (parser.isSet(table.listVoices))
        options.action = SayOptions::Action::ListVoices;
    else if (parser.isSet(table.listFormats))
        options.action = SayOptions::Action::ListFormats;
    // The other actions need no input or output, so their arguments go unchecked: --list-voices
    // works without --output, and a --rate 99 beside it is ignored.
    if (options.action == SayOptions::Action::Save) {
        // The braces deduce one function pointer type, so a new step must have the same signature.
        // The first message ends the loop, so one error is reported at a time.
        for (const auto take : {&takeInputsAndOutputs, &takeSpeechSettings, &takeTimingFiles}) {
            result.error = take(parser, table, options);
            if (!result.error.isEmpty())
                return result;
        }
    }
    // Reached only without an error, so half-filled options do not get out.
    result.options = options;
    return result;
}

} // namespace talvira
