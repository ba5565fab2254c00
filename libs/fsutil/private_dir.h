#pragma once

// Folders that hold the user's secrets and data: made private, and an existing one checked
// before anything is trusted to it. POSIX only; Qt-free so that any layer can use it.

#include <string>

namespace nalvo::fs {

struct PrivateDirResult {
    bool ok = false;
    std::string error; // empty when ok
};

// Makes `path` (and any missing parents) with mode 0700. A folder that already exists must be
// a real directory (checked with lstat: a symlink is refused, even to a good directory), owned
// by the effective uid, and not writable by group or others; one that passes is tightened to
// 0700. A folder this process just made is tightened the same way, whatever the umask.
// Parents that already exist are not checked: only the last component is ours.
PrivateDirResult ensurePrivateDir(const std::string& path);

// fsync on the folder itself, so that a file just made or renamed in it survives a crash.
bool syncDirectory(const std::string& path);

} // namespace nalvo::fs
