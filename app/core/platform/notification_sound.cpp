#include "core/platform/notification_sound.h"

#include "core/platform/path_provider.h"
#include "win32/sound/chime_wav.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace nalvo {

namespace {

struct SoundState {
    std::optional<QString> cachedPath;
    bool writing = false;
    std::shared_ptr<ChimePlayer> player;
};

SoundState& state()
{
    static SoundState s;
    return s;
}

ChimePlayer& player()
{
    auto& s = state();
    if (!s.player)
        s.player = std::make_shared<SystemChimePlayer>();
    return *s.player;
}

// True when `path` already holds this build's chime: the exact size and header. Anything
// else (a file cut short by a crash or a full disk, an older chime) is written anew.
bool holdsChime(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(static_cast<qint64>(win32::kWavHeaderSize));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                              static_cast<std::size_t>(head.size()));
    return win32::isChimeWav(bytes, static_cast<std::uint64_t>(f.size()));
}

// Runs on a worker. The bytes go to a temporary file in the same folder that is renamed over
// the chime only once complete, so no reader ever finds half a file.
void writeChimeIfMissing(const QString& path)
{
    if (holdsChime(path))
        return;
    const auto wav = win32::buildChimeWav();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create the chime file");
    const auto size = static_cast<qint64>(wav.size());
    if (out.write(reinterpret_cast<const char*>(wav.data()), size) != size || !out.commit())
        throw std::runtime_error("cannot write the chime file");
}

#ifndef _WIN32
// Whether the player has something to play to. paplay needs a sound server (PULSE_SERVER, or
// the server's socket in the runtime folder; PipeWire serves the same socket); aplay needs an
// ALSA playback device. Without one the player only complains on the console and plays
// nothing, so it is not started and the fallback sounds instead. Other players are trusted.
bool hasOutputFor(const QString& program)
{
    const QString name = QFileInfo(program).fileName();
    if (name == QLatin1String("paplay")) {
        if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            return true;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
    }
    if (name == QLatin1String("aplay")) {
        const QStringList pcm = QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*p")}, QDir::System);
        return !pcm.isEmpty();
    }
    return true;
}
#endif

} // namespace

QStringList SystemChimePlayer::defaultPrograms()
{
    return {QStringLiteral("/usr/bin/paplay"), QStringLiteral("/usr/bin/aplay")};
}

SystemChimePlayer::SystemChimePlayer(QStringList programs) : programs_(std::move(programs))
{
}

bool SystemChimePlayer::playFile(const QString& path)
{
#ifdef _WIN32
    return win32::playSoundFile(QDir::toNativeSeparators(path).toStdWString());
#else
    for (const QString& program : programs_) {
        const QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable() || !hasOutputFor(program))
            continue;
        // The path is absolute (it starts with "/"), so no player reads it as an option. What
        // the player says goes nowhere: the console is the application's own.
        QProcess process;
        process.setProgram(program);
        process.setArguments({QFileInfo(path).absoluteFilePath()});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    }
    return false;
#endif
}

bool SystemChimePlayer::playSystemFallback()
{
#ifdef _WIN32
    return win32::playSystemAsterisk();
#else
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    QApplication::beep();
    return true;
#endif
}

void NotificationSound::setPlayer(std::shared_ptr<ChimePlayer> player)
{
    state().player = std::move(player);
}

void NotificationSound::resetForTests()
{
    state().cachedPath.reset();
    state().writing = false;
}

QCoro::Task<std::optional<QString>> NotificationSound::_ensureWav()
{
    auto& s = state();
    if (s.cachedPath)
        co_return std::optional<QString>(*s.cachedPath);
    if (s.writing)
        co_return std::nullopt;
    s.writing = true;
    try {
        const auto provider = installedPathProvider();
        if (!provider)
            throw FileSystemError(QStringLiteral("no path provider installed"), QString());
        const QString path = provider->getTemporaryPath() + QLatin1Char('/') + QLatin1String(win32::kChimeFileName);
        QFuture<void> written = QtConcurrent::run(writeChimeIfMissing, path);
        // Through a watcher, which reports even a write finished already on a later loop turn:
        // a second call made meanwhile always finds the flag set.
        QFutureWatcher<void> watcher;
        watcher.setFuture(written);
        co_await qCoro(&watcher, &QFutureWatcher<void>::finished);
        written.waitForFinished(); // rethrows the worker's failure
        s.cachedPath = path;
        s.writing = false;
        co_return std::optional<QString>(path);
    } catch (...) {
        s.writing = false;
        throw;
    }
}

bool NotificationSound::_playFile(const QString& path)
{
    return player().playFile(path);
}

bool NotificationSound::_playSystemFallback()
{
    try {
        return player().playSystemFallback();
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> NotificationSound::play()
{
    try {
        const std::optional<QString> path = co_await _ensureWav();
        if (path && _playFile(*path))
            co_return true;
    } catch (...) {
        // Any failure to get or play the chime: the system sound instead.
    }
    co_return _playSystemFallback();
}

} // namespace nalvo
