/*
 * Sorts the program's arguments into files to open and options for Qt, and settles what the
 * program is to do. The parser walks the arguments once, left to right, looking up each option in
 * a constant table of those Qt takes. The first help, version or refused option ends the walk, so
 * later arguments are not looked at and the lists hold only what came before. The remaining
 * functions supply fixed texts and read no parsed state.
 */
#include "app/CommandLine.h"

#include <QFile>
#include <array>
#include <string_view>

namespace talvira {

namespace {

struct ToolkitOption {
    std::string_view name; // with one leading '-'
    // Decides whether the parser also consumes the next argument. If this were wrongly false, the
    // value would be opened as a file; if wrongly true, a file name would be swallowed.
    bool takesValue;
};

// Qt's own options (its application classes' and the X11 platform's), which it takes from
// the command line itself.
constexpr std::array<ToolkitOption, 24> kToolkitOptions{{
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qwindowgeometry", true},
    {"-qwindowicon", true},
    {"-qwindowtitle", true},
    {"-session", true},
    {"-style", true},
    {"-stylesheet", true},
    {"-display", true},
    {"-geometry", true},
    {"-title", true},
    {"-icon", true},
    {"-name", true},
    {"-visual", true},
    {"-qmljsdebugger", true},
    {"-reverse", false},
    {"-widgetcount", false},
    {"-nograb", false},
    {"-dograb", false},
    {"-sync", false},
    {"-testability", false},
    {"-qdevel", false},
}};

// The match is exact and case-sensitive, so the caller first strips a second dash and any
// "=value". The result points into the constant table and stays valid; null means the option is
// unknown.
const ToolkitOption* toolkitOption(std::string_view name) {
    for (const ToolkitOption& option : kToolkitOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    // Qt expects the program's name first, so an empty argument list still gets one.
    line.m_toolkit.push_back(arguments.empty() ? std::string("talvira") : arguments[0]);
    bool onlyFiles = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as files. After "--" everything does, even a
        // second "--".
        if (onlyFiles || argument.size() < 2 || argument[0] != '-') {
            line.m_files << QFile::decodeName(QByteArray::fromStdString(argument));
            continue;
        }
        // Tested before the dash is stripped: otherwise "--" would become "-", match no option and
        // be refused.
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        // Qt reads "--platform" as "-platform"; so do we, for ours as well.
        std::string_view name(argument);
        // Only one dash goes, so "---style" becomes "--style" and is refused.
        if (name.substr(0, 2) == "--")
            name.remove_prefix(1);
        if (name == "-h" || name == "-help" || name == "-?") {
            line.m_action = Action::ShowHelp;
            return line;
        }
        if (name == "-v" || name == "-version") {
            line.m_action = Action::ShowVersion;
            return line;
        }
        const std::size_t equals = name.find('=');
        const ToolkitOption* option = toolkitOption(name.substr(0, equals));
        // "-style=NAME" passes, while "-reverse=1" is refused because that option takes no value.
        if (!option || (equals != std::string_view::npos && !option->takesValue)) {
            line.m_action = Action::Refuse;
            line.m_refusal =
                QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(argument));
            return line;
        }
        // Kept as typed, with both dashes and any "=value".
        line.m_toolkit.push_back(argument);
        if (option->takesValue && equals == std::string_view::npos) {
            if (i + 1 >= arguments.size()) {
                line.m_action = Action::Refuse;
                line.m_refusal = QStringLiteral("option '%1' needs a value")
                                     .arg(QString::fromLocal8Bit(argument));
                return line;
            }
            // Stepping the index here keeps the value from being read as an argument of its own,
            // whatever it looks like: "-style -h" does not show the help.
            line.m_toolkit.push_back(arguments[++i]);
        }
    }
    return line;
}

QString CommandLine::helpText() {
    return QStringLiteral(
        "Usage: talvira [OPTION]... [FILE]...\n"
        "Opens the Talvira text-to-speech window. Each FILE is opened in it in turn, as from\n"
        "the File menu: a text or SSML file is loaded into the text box, a sound file (WAV,\n"
        "FLAC, Ogg Vorbis, Ogg Opus, MP3) is played.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n"
        "  --             every argument after it is a file\n"
        "\n"
        "The Qt toolkit's own options, such as -platform NAME or -style NAME, are accepted.\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("talvira " TALVIRA_VERSION "\n");
}

QString CommandLine::usageText() {
    return QStringLiteral("Usage: talvira [OPTION]... [FILE]...\n"
                          "Try 'talvira --help' for more information.\n");
}

} // namespace talvira
