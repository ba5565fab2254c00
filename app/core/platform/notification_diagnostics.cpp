#include "core/platform/notification_diagnostics.h"

#include "win32/diag/diagnostic_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <chrono>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "libs/fsutil/private_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nalvo {

namespace {

// One worker: the writes of this process run strictly in call order.
QThreadPool& writer()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives as long as the process; writes may run at exit
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

win32::LocalTimeParts localNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    long long fraction = us % 1000000;
    if (fraction < 0)
        fraction += 1000000;
    return {local.tm_year + 1900, local.tm_mon + 1,          local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec,         static_cast<int>(fraction)};
}

#ifndef _WIN32
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const std::string& line)
{
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Every process of the client takes the same exclusive lock on the file, so the size check,
// the emptying and the append of one line happen together. O_APPEND puts each write at the
// end, also right after an emptying by another process.
bool appendLine(const QString& folder, const QString& path, const std::string& line)
{
    if (!fs::ensurePrivateDir(QFile::encodeName(folder).toStdString()).ok)
        return false;
    Fd file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0)
        return false;
    while (::flock(file.fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (win32::emptiesBeforeAppend(static_cast<std::uint64_t>(st.st_size), line.size()) && ::ftruncate(file.fd, 0) != 0)
        return false;
    const bool ok = writeAll(file.fd, line) && ::fdatasync(file.fd) == 0;
    ::flock(file.fd, LOCK_UN);
    return ok;
}
#else
bool appendLine(const QString& folder, const QString& path, const std::string& line)
{
    if (!QDir().mkpath(folder))
        return false;
    return win32::appendDiagnosticLine(QDir::toNativeSeparators(path).toStdWString(), line);
}
#endif

} // namespace

void NotificationDiagnostics::record(const QString& event)
{
    try {
        const QString base = qEnvironmentVariable("LOCALAPPDATA");
        if (base.isEmpty())
            return;
        const std::u16string_view text(reinterpret_cast<const char16_t*>(event.utf16()),
                                       static_cast<std::size_t>(event.size()));
        std::string line =
            win32::diagnosticLine(localNow(), static_cast<std::uint64_t>(QCoreApplication::applicationPid()),
                                  win32::sanitizeDiagnosticEvent(text));
        const QString folder = base + QStringLiteral("/NalvoChat");
        const QString path = folder + QStringLiteral("/notifications.log");
        writer().start([folder, path, line = std::move(line)] {
            try {
                (void)appendLine(folder, path, line);
            } catch (...) {
                // Dropped: the next record tries again.
            }
        });
    } catch (...) {
        // Never towards the caller.
    }
}

void NotificationDiagnostics::waitForPendingWrites()
{
    writer().waitForDone();
}

} // namespace nalvo
