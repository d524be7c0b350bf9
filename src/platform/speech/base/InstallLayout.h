#pragma once

#include <string>

namespace talvira {

// Where an installed Talvira keeps what it finds at run time, worked out from the running
// program's own place, so that an install into any prefix (and a package unpacked anywhere)
// runs as it lands: the prefix is the folder above the program's bin folder, the workers are
// under its libexec folder, and the settings under its etc/xdg folder, except for the prefix
// /usr, whose settings are the system's, under /etc/xdg. Any thread.
class InstallLayout {
public:
    // The layout of the install that holds the program at programPath ("/usr/bin/talvira").
    explicit InstallLayout(const std::string& programPath);
    // The running program's own (from /proc/self/exe); empty folders when that is unreadable.
    static const InstallLayout& current();

    // Each folder ends in "/"; all are empty when the program's path was not absolute.
    const std::string& programFolder() const { return m_programFolder; } // "/usr/bin/"
    const std::string& prefix() const { return m_prefix; }                 // "/usr/"
    const std::string& workerFolder() const { return m_workerFolder; }     // "/usr/libexec/talvira/"
    const std::string& settingsFolder() const { return m_settingsFolder; } // "/etc/xdg/"

private:
    std::string m_programFolder;
    std::string m_prefix;
    std::string m_workerFolder;
    std::string m_settingsFolder;
};

} // namespace talvira
