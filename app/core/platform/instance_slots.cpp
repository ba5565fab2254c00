/*
 * Works out the per-user data folder from environment values, claims a numbered slot below it with
 * a file lock, and points the process's path provider at that slot's folder. The path functions
 * only build strings; folders are first created when a slot is taken. Start-up must finish the
 * slot step before anything asks the provider for a file. The lock lasts as long as the returned
 * descriptor stays open, and the slot index is kept process-wide for later readers.
 */
#include "core/platform/instance_slots.h"

#include "core/config/app_config.h"
#include "core/platform/path_provider.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <memory>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nalvo {

namespace {

// Strips every trailing separator, so a base of "/" becomes empty and the caller's "/NalvoChat"
// still gives "/NalvoChat", not "//NalvoChat".
QString withoutTrailingSeparators(QString path)
{
    while (!path.isEmpty() && (path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/'))))
        path.chop(1);
    return path;
}

// A missing variable and one of only blanks both come back empty, so callers need a single test.
QString envValue(const QHash<QString, QString>& environment, const char* name)
{
    return environment.value(QString::fromLatin1(name)).trimmed();
}

// Only an absolute base may hold the user's secrets: a relative one follows the current folder.
bool usableBase(const QString& base)
{
    return !base.isEmpty() && QDir::isAbsolutePath(QDir::fromNativeSeparators(base));
}

// -1 means no slot has been taken yet; atomic, so other threads may read it.
std::atomic<int>& takenSlotIndex()
{
    static std::atomic<int> index{-1};
    return index;
}

} // namespace

// With a relative LOCALAPPDATA "data" and USERPROFILE "/home/u/", the first is skipped and the
// result is "/home/u/AppData/Local/NalvoChat".
std::optional<QString> dataRootFrom(const QString& localAppData, const QString& userProfile, const QString& lastResort)
{
    const QString local = localAppData.trimmed();
    const QString profile = userProfile.trimmed();
    const QString fallback = lastResort.trimmed();
    QString base;
    if (usableBase(local))
        base = local;
    else if (usableBase(profile))
        base = withoutTrailingSeparators(profile) + QStringLiteral("/AppData/Local");
    else if (usableBase(fallback))
        base = fallback;
    else
        return std::nullopt;
    return withoutTrailingSeparators(base) + QStringLiteral("/NalvoChat");
}

// Values are not trimmed here; platformDataRoot passes them through envValue first.
std::optional<QString> xdgDataHomeFrom(const QString& xdgDataHome, const QString& home)
{
    if (usableBase(xdgDataHome))
        return xdgDataHome;
    if (usableBase(home))
        return withoutTrailingSeparators(home) + QStringLiteral("/.local/share");
    return std::nullopt;
}

QString NalvoWindowsPaths::instances() const
{
    return dataRoot + QStringLiteral("\\instances");
}

QString NalvoWindowsPaths::instance(int i) const
{
    return instances() + QLatin1Char('\\') + QString::number(i);
}

NalvoWindowsPaths NalvoWindowsPaths::fromEnvironment(const QHash<QString, QString>& environment,
                                                     const QString& systemTempPath)
{
    const QString local = envValue(environment, "LOCALAPPDATA");
    const QString profile = envValue(environment, "USERPROFILE");
    QString base;
    if (!local.isEmpty())
        base = local;
    else if (!profile.isEmpty())
        base = profile + QStringLiteral("\\AppData\\Local");
    else
        base = systemTempPath;
    return NalvoWindowsPaths{withoutTrailingSeparators(base) + QStringLiteral("\\NalvoChat")};
}

QString platformDataRoot(const QHash<QString, QString>& environment)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(NalvoWindowsPaths::fromEnvironment(environment, QDir::tempPath()).dataRoot);
#else
    // The same folder the token key's provider settles on: only absolute bases, never the
    // current folder or a shared temporary one.
    const auto lastResort = xdgDataHomeFrom(envValue(environment, "XDG_DATA_HOME"), envValue(environment, "HOME"));
    // An absent last resort is passed as an empty string, which usableBase refuses, so it counts
    // as no base.
    const auto root = dataRootFrom(envValue(environment, "LOCALAPPDATA"), envValue(environment, "USERPROFILE"),
                                   lastResort.value_or(QString()));
    if (!root)
        throw FileSystemError(
            QStringLiteral("没有可用的用户数据文件夹：LOCALAPPDATA、USERPROFILE、XDG_DATA_HOME 和 HOME "
                           "都不是绝对路径"),
            QString());
    return *root;
#endif
}

#ifndef Q_OS_WIN
InstanceSlot takeInstanceSlot(const QString& dataRoot)
{
    // Private folders, checked before anything is kept in them (_ensure refuses a symlink or
    // a folder of someone else's).
    NalvoWindowsPathProvider::_ensure(dataRoot);
    const QString instances = NalvoWindowsPathProvider::_ensure(dataRoot + QStringLiteral("/instances"));

    for (int i = 0; i < kInstanceSlotCount; ++i) {
        // The lock file sits beside the slot folder ("0.lock" next to "0"), so clearing the folder
        // leaves the lock alone.
        const QString lockPath = instances + QLatin1Char('/') + QString::number(i) + QStringLiteral(".lock");
        const QByteArray native = QFile::encodeName(lockPath);
        // Write access is required for a write lock. O_CLOEXEC matters because the lock belongs to
        // the open file description: a started program that inherited it would keep the slot taken
        // after this process ends. O_NOFOLLOW makes a symlink in the lock file's place an error.
        const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw FileSystemError(
                QStringLiteral("无法打开实例锁文件：%1").arg(QString::fromLocal8Bit(std::strerror(errno))), lockPath);
        // Zeroed because the open-file-description lock commands require l_pid to be 0.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        // A lock may cover bytes past the end of the file, so the empty lock file needs no
        // content.
        lock.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES)
                continue; // another holder
            throw FileSystemError(
                QStringLiteral("无法锁定实例锁文件：%1").arg(QString::fromLocal8Bit(std::strerror(error))), lockPath);
        }
        // The slot folder is made only once the lock is held. If that fails, closing the
        // descriptor gives the slot back before the error goes on.
        try {
            const QString folder = NalvoWindowsPathProvider::_ensure(instances + QLatin1Char('/') + QString::number(i));
            // The descriptor is a plain int that nothing closes automatically; closing it would
            // free the slot for another process.
            return InstanceSlot{i, folder, fd};
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    throw FileSystemError(QStringLiteral("没有可用的" NALVO_PRODUCT_NAME "实例槽位"), QString());
}
#endif

InstanceSlot _isolateWindowsInstanceStorage()
{
    QHash<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        environment.insert(key, system.value(key));
    InstanceSlot slot = takeInstanceSlot(platformDataRoot(environment));
    // The preference store reads its file through this provider, so it must be in place
    // before the store is loaded.
    installPathProvider(std::make_shared<NalvoWindowsPathProvider>(slot.folder));
    // Stored last, so a failure in an earlier step leaves the index at -1.
    takenSlotIndex().store(slot.index);
    return slot;
}

int takenInstanceSlot()
{
    // Turns the -1 of "none taken" into 0, so the answer 0 alone does not prove that slot 0 is
    // held.
    return std::max(0, takenSlotIndex().load());
}

} // namespace nalvo
