/*
 * Works out the install's folders from the program's absolute path by path arithmetic alone,
 * without checking that they exist.
 */
#include "platform/speech/base/InstallLayout.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

namespace talvira {

namespace {

// Normalises the path and ends it in exactly one slash, so callers can append a file name
// directly.
std::string asFolder(const std::filesystem::path& path) {
    std::string s = path.lexically_normal().string();
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

} // namespace

InstallLayout::InstallLayout(const std::string& programPath) {
    const std::filesystem::path program(programPath);
    if (!program.is_absolute())
        return;
    const std::filesystem::path folder = program.parent_path();
    m_programFolder = asFolder(folder);
    // The build fills in the install's own folder names, relative to its prefix.
    const std::filesystem::path prefix = (folder / TALVIRA_PREFIX_FROM_BINDIR).lexically_normal();
    m_prefix = asFolder(prefix);
    m_workerFolder = asFolder(prefix / TALVIRA_INSTALL_LIBEXECDIR / "talvira");
    // The comparison relies on the closing slash that asFolder adds.
    m_settingsFolder = m_prefix == "/usr/" ? asFolder(std::filesystem::path("/") /
                                                      TALVIRA_INSTALL_SYSCONFDIR / "xdg")
                                          : asFolder(prefix / TALVIRA_INSTALL_SYSCONFDIR / "xdg");
}

const InstallLayout& InstallLayout::current() {
    static const InstallLayout layout = [] {
        char self[PATH_MAX];
        // readlink writes no terminating zero, so the string is built from the returned length; a
        // failure gives an empty path, which is not absolute and leaves every folder empty.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        return InstallLayout(n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string());
    }();
    return layout;
}

} // namespace talvira
