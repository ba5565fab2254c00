#pragma once

// The application's own three-tone chime for new messages: synthesised once into
// nalvo_chime_v1.wav in the instance's temporary folder and played asynchronously; when
// anything about the file fails, the system's own alert sound plays instead.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nalvo {

// How a sound reaches the speakers. Both start playback and return at once.
class ChimePlayer {
public:
    virtual ~ChimePlayer() = default;
    // True when playback of the file started.
    virtual bool playFile(const QString& path) = 0;
    // The system's alert sound; false when even that could not start.
    virtual bool playSystemFallback() = 0;
};

// The platform's player: PlaySound on Windows (the file, then the "SystemAsterisk" alias).
// Elsewhere the first existing program of `programs` that has an output (paplay: a sound
// server; aplay: an ALSA playback device; any other program: always) is started with the file
// as its only argument (a fixed argument list, never a shell), its output sent to the null
// device; the fallback is the desktop's beep.
class SystemChimePlayer final : public ChimePlayer {
public:
    static QStringList defaultPrograms(); // /usr/bin/paplay, /usr/bin/aplay
    explicit SystemChimePlayer(QStringList programs = defaultPrograms());
    bool playFile(const QString& path) override;
    bool playSystemFallback() override;

private:
    QStringList programs_;
};

class NotificationSound {
public:
    // True when a sound started (the chime, or the fallback); false only when even the
    // fallback failed. Never throws.
    static QCoro::Task<bool> play();

    // Tests: the player (null restores the system one) and a fresh process state.
    static void setPlayer(std::shared_ptr<ChimePlayer> player);
    static void resetForTests();

private:
    // The chime's path once it is on disk. None while another call is creating it (that
    // caller plays the fallback). Throws when the folder or the file cannot be had.
    static QCoro::Task<std::optional<QString>> _ensureWav();
    static bool _playFile(const QString& path);
    static bool _playSystemFallback();
};

} // namespace nalvo
