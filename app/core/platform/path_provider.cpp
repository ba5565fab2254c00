/*
 * Hands out an instance's folders and keeps the process-wide provider that the rest of the program
 * asks for them. The path getters go through _ensure on each call, so a folder deleted while
 * running is made again. Installing and fetching the provider share one mutex.
 */
#include "core/platform/path_provider.h"

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include "libs/fsutil/private_dir.h"
#endif

#include <mutex>

namespace nalvo {

namespace {

std::mutex& providerMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<const PathProvider>& providerSlot()
{
    static std::shared_ptr<const PathProvider> slot;
    return slot;
}

} // namespace

// The base class is initialised before path_, so the text is built from path before it is moved
// away.
FileSystemError::FileSystemError(const QString& message, QString path)
    : std::runtime_error((message + QStringLiteral(": ") + path).toStdString()), path_(std::move(path))
{
}

QString PathProvider::standardPath(QStandardPaths::StandardLocation location) const
{
    return QStandardPaths::writableLocation(location);
}

NalvoWindowsPathProvider::NalvoWindowsPathProvider(QString root) : root_(std::move(root))
{
}

QString NalvoWindowsPathProvider::getApplicationSupportPath() const
{
    return _ensure(root_);
}

QString NalvoWindowsPathProvider::getTemporaryPath() const
{
    return _ensure(root_ + QStringLiteral("/temp"));
}

QString NalvoWindowsPathProvider::preferenceFilePath() const
{
    return _ensure(root_) + QLatin1Char('/') + QLatin1String(kPreferenceFileName);
}

QString NalvoWindowsPathProvider::_ensure(const QString& path)
{
    // Refused up front, so an empty path never reaches the folder-making calls.
    if (path.isEmpty())
        throw FileSystemError(QStringLiteral("no folder given"), path);
#ifdef _WIN32
    if (!QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("cannot create the folder"), path);
#else
    const auto made = fs::ensurePrivateDir(QFile::encodeName(path).toStdString());
    if (!made.ok)
        throw FileSystemError(QString::fromStdString(made.error), path);
#endif
    return path;
}

void installPathProvider(std::shared_ptr<const PathProvider> provider)
{
    const std::lock_guard lock(providerMutex());
    // The old provider is released here under the lock unless someone still holds it.
    providerSlot() = std::move(provider);
}

std::shared_ptr<const PathProvider> installedPathProvider()
{
    const std::lock_guard lock(providerMutex());
    // Returns a shared copy, so a caller's provider stays alive even if another is installed
    // meanwhile.
    return providerSlot();
}

} // namespace nalvo
