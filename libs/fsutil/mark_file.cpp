/*
 * Creates and removes files whose existence is the message, syncing the folder as well because
 * that is where a name is added or dropped. An exclusive open decides whether the path is free;
 * what occupies it is examined after that open fails.
 */
#include "libs/fsutil/mark_file.h"

#include "libs/fsutil/private_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nalvo::fs {
namespace {

// "mark" gives ".", "/mark" gives "/", and "/a/mark" gives "/a".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, std::string_view content)
{
    // write() may take fewer bytes than asked, so done tracks where the next call starts.
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool isOwnRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool writeMarkFile(const std::string& path, std::string_view content)
{
    // The second attempt is for the path just cleared by unlink; if something foreign takes it
    // again, the call gives up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
            const bool closed = ::close(fd) == 0;
            // A half-written file would still count as a mark, so it is removed on failure.
            if (!ok || !closed) {
                ::unlink(path.c_str());
                return false;
            }
            return syncDirectory(folderOf(path));
        }
        if (errno != EEXIST)
            return false;
        if (isOwnRegularFile(path))
            return true; // marked already
        // A link or someone else's file is no mark of ours; the link itself goes, not its target.
        if (::unlink(path.c_str()) != 0)
            return false;
    }
    return false;
}

bool removeFileDurably(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    syncDirectory(folderOf(path));
    return true;
}

} // namespace nalvo::fs
