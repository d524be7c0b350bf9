#pragma once

#include <QFileInfo>
#include <QString>
#include <cstddef>
#include <sys/types.h>

namespace talvira {

// Where a sound file is written until it is whole: a file of the target's folder that has no
// name (or a hidden one), named beside the target and renamed over it at the end. Any thread.

// The mode a new file gets: 0666 less the process's umask, read without changing it.
mode_t creationMode();
// A hidden name beside the target that nothing uses yet: ".name.wav.XXXXXX".
QString temporaryName(const QFileInfo& target);
// Gives an unnamed file (O_TMPFILE) a name. Returns 0 or the errno.
int linkUnnamed(int fd, const QString& name);
// Writes all bytes to fd, at its offset or (writeAllAt) at a place of the file, going on after
// an interrupted or short write. Returns 0 or the errno (ENOSPC for a write that wrote nothing).
int writeAll(int fd, const void* data, std::size_t bytes);
int writeAllAt(int fd, const void* data, std::size_t bytes, off_t offset);
// Puts the folder that holds path on disk, so that a rename into it survives a crash.
void syncFolderOf(const QString& path);

} // namespace talvira
