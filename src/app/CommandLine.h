#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace talvira {

// The window program's command line, read before the toolkit starts, so that --help,
// --version and a refused option need no display. The toolkit's own options (-platform NAME,
// -style NAME, -reverse ...) are kept for it with their values; every other argument is a
// file to open in the window, and "--" makes all after it files. Any thread.
class CommandLine {
public:
    enum class Action { OpenWindow, ShowHelp, ShowVersion, Refuse };

    // arguments[0] is the program's name.
    static CommandLine parse(const std::vector<std::string>& arguments);

    Action action() const { return m_action; }
    // The files to open, in the order given.
    const QStringList& files() const { return m_files; }
    // The program's name and the toolkit's options, for QApplication.
    const std::vector<std::string>& toolkitArguments() const { return m_toolkit; }
    // Why the line was refused: "unknown option '--x'".
    const QString& refusal() const { return m_refusal; }

    static QString helpText();
    static QString versionText();
    // What a refused line prints on stderr after its reason.
    static QString usageText();

private:
    Action m_action = Action::OpenWindow;
    QStringList m_files;
    std::vector<std::string> m_toolkit;
    QString m_refusal;
};

} // namespace talvira
