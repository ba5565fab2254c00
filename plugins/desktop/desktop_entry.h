#pragma once

// The client as the freedesktop desktop sees it: one desktop-file id (the build's application
// id, also the window's class and the desktop-entry hint of its notifications), the desktop
// entry of that name that starts the client, and the client's icon in the hicolor theme.
// Qt Core only: the notifier plug-in makes sure of both at its set-up, and the build's own
// tool writes the same entry and icons for an install.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string_view>

namespace nalvo::desktop {

// An id that is a desktop-file id and a bus name at once, as the Desktop Entry specification
// asks of reverse-domain ids: two or more dot-separated elements of ASCII letters, digits,
// '_' and '-', none beginning with a digit, at most 255 characters. Our own rule on top: it
// does not end in ".desktop", which desktops and toolkits take for the file's extension.
constexpr bool isValidDesktopFileId(std::string_view id)
{
    if (id.empty() || id.size() > 255 || id.ends_with(".desktop"))
        return false;
    int elements = 1;
    bool atStart = true;
    for (const char c : id) {
        if (c == '.') {
            if (atStart)
                return false;
            ++elements;
            atStart = true;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && !atStart))
            return false;
        atStart = false;
    }
    return !atStart && elements >= 2;
}

// The hicolor sizes the icon is made at, in pixels.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// The icon of `size` pixels below an icon base folder (the bundle's data/icons, or a data
// folder's icons): <folder>/hicolor/<size>x<size>/apps/<id>.png.
QString iconPath(const QString& iconsFolder, const QString& id, int size);

struct Identity {
    QString id; // the desktop-file id, without ".desktop"
    QString name; // the name launchers show
    QString executable; // the absolute path of the program the entry starts
};

// One argument of an Exec line: quoted when it holds a reserved character, '%' doubled, and
// then escaped as every string value is (so a backslash ends up as four). GLib's launchers
// look the first argument up before they undo the doubling, so they refuse a program whose
// path holds a '%'; the format has no other way to write one.
QString execArgument(const QString& argument);

// Who writes an entry: an install (it stays until uninstalled), or a running client that found
// no entry of the id that starts a program (it gives way to any installed one).
enum class Origin { install, run };

// The entry's text (UTF-8, ending in a line feed), or empty when the id is not usable or the
// executable's path cannot stand in an entry (not absolute, or holding a control character).
QByteArray entryText(const Identity& identity, Origin origin = Origin::install);

// The folders the desktop looks in, each holding applications/ and icons/.
struct Places {
    QString dataHome; // $XDG_DATA_HOME when absolute, else ~/.local/share
    QStringList dataDirs; // the absolute entries of $XDG_DATA_DIRS, else /usr/local/share, /usr/share
    static Places fromEnvironment();
};

enum class Outcome {
    written, // the entry (and the icons) were written in the data home
    current, // the data home's entry is already this one
    installed, // an installed entry of ours starts a program of ours (this one or another)
    foreign, // another program's entry (or a link of the user's) has the id: left alone
    failed, // nothing could be written; `detail` says why
};

struct Result {
    Outcome outcome = Outcome::failed;
    QString detail;
};

// Makes sure that the desktop finds an entry for the id that starts a program: an installed
// entry of ours (in the data home or a data folder) whose program is there wins, whichever copy
// of the client it starts, and an entry an earlier run wrote in the data home that would hide it
// is taken away. Only when no installed entry can start a program does the data home get the
// entry of `identity.executable` (an existing file), marked as a run's, written atomically,
// together with the icons of `iconsFolder` in its hicolor theme; a run's entry for another copy
// is replaced. An entry of the id that this client did not write is never replaced, nor hidden
// by ours.
Result ensureEntry(const Identity& identity, const QString& iconsFolder, const Places& places);

} // namespace nalvo::desktop
