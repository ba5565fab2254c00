#pragma once

// Instance slots: up to 64 copies of the client run side by side for one user, each holding
// one numbered lock file for its whole life and keeping its preferences, caches and temporary
// files in the slot's own folder.

#include <QHash>
#include <QString>

#include <optional>

namespace nalvo {

// The per-user data folder in its Windows form (backslashes), as the runner and the
// notification log also find it.
struct NalvoWindowsPaths {
    QString dataRoot;

    QString instances() const; // <data root>\instances
    QString instance(int i) const; // <data root>\instances\<i>

    // LOCALAPPDATA, else USERPROFILE\AppData\Local, else the system temporary folder (each
    // trimmed; missing counts as blank), without its trailing separators, then \NalvoChat.
    // Pure: no file is touched.
    static NalvoWindowsPaths fromEnvironment(const QHash<QString, QString>& environment, const QString& systemTempPath);
};

// The per-user data folder for these environment values: LOCALAPPDATA, else USERPROFILE's
// AppData/Local, else `lastResort`, each trimmed and without trailing separators, followed by
// "NalvoChat". A base that is not an absolute path is skipped (it would resolve against the
// current folder); none when no absolute base is left.
std::optional<QString> dataRootFrom(const QString& localAppData, const QString& userProfile, const QString& lastResort);
// The XDG base of per-user data: XDG_DATA_HOME when it is absolute (a relative one is ignored,
// as the XDG rules ask), else HOME's .local/share when HOME is absolute; none otherwise.
std::optional<QString> xdgDataHomeFrom(const QString& xdgDataHome, const QString& home);

inline constexpr int kInstanceSlotCount = 64;

struct InstanceSlot {
    int index = -1;
    QString folder; // <data root>/instances/<index>, private, existing
    int lockFd = -1; // kept open (and locked) for the process's life
};

// The data root of this platform with '/' separators: the Windows form on Windows; elsewhere
// LOCALAPPDATA when it is set (so tests and side-by-side setups can point it anywhere), else
// the XDG data home, followed by /NalvoChat.
QString platformDataRoot(const QHash<QString, QString>& environment);

// Takes the lowest free slot under `dataRoot` (created private, with `instances`). The lock is
// an exclusive open-file-description lock on the lock file's first byte, taken without
// waiting, so one process may hold several and closing some other descriptor of the same file
// drops nothing. Only "held by another" moves on to the next slot; every other failure, and
// all 64 held ("没有可用的澜珀聊天实例槽位", empty path), throws FileSystemError.
InstanceSlot takeInstanceSlot(const QString& dataRoot);

// Start-up's slot step: reads the environment, takes a slot and installs the slot folder's
// path provider, through which the preference store finds its file. Throws what stopped it.
InstanceSlot _isolateWindowsInstanceStorage();
// The index of the slot start-up's slot step took in this process; 0 before it took one.
int takenInstanceSlot();

} // namespace nalvo
