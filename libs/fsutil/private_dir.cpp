#include "libs/fsutil/private_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nalvo::fs {
namespace {

std::string sysError(const std::string& what, const std::string& path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

PrivateDirResult refuse(std::string message)
{
    return {false, std::move(message)};
}

// The checks on a folder that exists; `st` comes from lstat, so a link is seen as a link.
PrivateDirResult checkExisting(const std::string& path, const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return refuse(path + " is a symbolic link, not a folder");
    if (!S_ISDIR(st.st_mode))
        return refuse(path + " exists and is not a folder");
    if (st.st_uid != geteuid())
        return refuse(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refuse(path + " can be written by other users");
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return refuse(sysError("cannot make private", path, errno));
    return {true, {}};
}

// mkdir -p for the parents; their modes are left as they are (umask applies).
bool makeParents(const std::string& path, std::string& error)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (part.empty() || part.back() == '/')
            continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = sysError("cannot create", part, errno);
            return false;
        }
    }
    return true;
}

} // namespace

PrivateDirResult ensurePrivateDir(const std::string& rawPath)
{
    if (rawPath.empty())
        return refuse("no folder given");
    std::string path = rawPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return checkExisting(path, st);
    if (errno != ENOENT)
        return refuse(sysError("cannot inspect", path, errno));

    std::string error;
    if (!makeParents(path, error))
        return refuse(error);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(sysError("cannot create", path, errno));
    // Whether we made it or another process raced us to it, the same checks decide; they also
    // undo a umask that took bits off 0700 (and so left it unusable).
    if (::lstat(path.c_str(), &st) != 0)
        return refuse(sysError("cannot inspect", path, errno));
    return checkExisting(path, st);
}

bool syncDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace nalvo::fs
