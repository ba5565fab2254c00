#include "plugins/desktop/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>

#include <sys/stat.h>

namespace nalvo::desktop {

namespace {

// The key that marks an entry as one this client wrote (for its id).
const QString kOwnerKey = QStringLiteral("X-Nalvo-Id");
// Present (as "run") in an entry a running client wrote rather than an install.
const QString kOriginKey = QStringLiteral("X-Nalvo-Origin");

// An entry or icon is a few kilobytes; anything far larger at that path is not ours.
constexpr qint64 kMaxRead = 4 << 20;

bool reservedInExec(QChar c)
{
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// A string value: backslash and the line breaks escaped; a leading space kept as "\s".
QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

// The keys of the [Desktop Entry] group (the first value of each, unescaped; localised keys
// kept with their locale).
std::map<QString, QString> mainGroup(const QByteArray& text)
{
    std::map<QString, QString> keys;
    bool inMain = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inMain || eq <= 0)
            continue;
        keys.emplace(line.left(eq).trimmed(), unescapeValue(line.mid(eq + 1).trimmed()));
    }
    return keys;
}

struct Found {
    bool exists = false;
    bool regular = false; // a regular file, not a link
    QByteArray content;
};

Found look(const QString& path)
{
    Found f;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return f;
    f.exists = true;
    f.regular = S_ISREG(st.st_mode);
    // Only a regular file is read (a link's target too): opening a pipe would wait for a writer.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRead)
        return f;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        f.content = file.read(kMaxRead);
    return f;
}

bool ours(const std::map<QString, QString>& keys, const QString& id)
{
    const auto it = keys.find(kOwnerKey);
    return it != keys.end() && it->second == id;
}

bool writtenByRun(const std::map<QString, QString>& keys)
{
    const auto it = keys.find(kOriginKey);
    return it != keys.end() && it->second == QLatin1String("run");
}

// The program an entry starts is there to start.
bool startsSomething(const std::map<QString, QString>& keys)
{
    const auto it = keys.find(QStringLiteral("TryExec"));
    if (it == keys.end())
        return false;
    const QFileInfo program(it->second);
    return program.isAbsolute() && program.isFile() && program.isExecutable();
}

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so a
// reader sees the old file or the new one. A link (or anything not a regular file) at the
// path is left as it is.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString& error)
{
    const Found existing = look(path);
    if (existing.exists && (!existing.regular || existing.content == bytes))
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot make the folder of ") + path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// The icons of the bundle, copied into the data home's hicolor theme where they differ. A
// size the bundle lacks is left out; only a failed write fails.
bool copyIcons(const QString& id, const QString& iconsFolder, const QString& dataHome, QString& error)
{
    for (const int size : kIconSizes) {
        QFile source(iconPath(iconsFolder, id, size));
        if (!source.open(QIODevice::ReadOnly) || source.size() > kMaxRead)
            continue;
        if (!writeAtomically(iconPath(dataHome + QStringLiteral("/icons"), id, size), source.readAll(), error))
            return false;
    }
    return true;
}

} // namespace

QString iconPath(const QString& iconsFolder, const QString& id, int size)
{
    return QStringLiteral("%1/hicolor/%2x%2/apps/%3.png").arg(iconsFolder).arg(size).arg(id);
}

QString execArgument(const QString& argument)
{
    bool quote = argument.isEmpty();
    QString inner;
    for (const QChar c : argument) {
        if (c == QLatin1Char('%')) {
            inner += QStringLiteral("%%");
            continue;
        }
        if (reservedInExec(c))
            quote = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        inner += c;
    }
    // Unquoted, none of the characters that needed a backslash is present.
    return escapeValue(quote ? QLatin1Char('"') + inner + QLatin1Char('"') : inner);
}

QByteArray entryText(const Identity& identity, Origin origin)
{
    const QByteArray id = identity.id.toUtf8();
    if (!isValidDesktopFileId(std::string_view(id.constData(), std::size_t(id.size()))) || identity.name.isEmpty())
        return {};
    const QString& exe = identity.executable;
    if (!QDir::isAbsolutePath(exe))
        return {};
    for (const QChar c : exe + identity.name) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    // Version 1.4 of the Desktop Entry format: all this entry needs, and the newest that the
    // validator of Debian 12 accepts.
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.4\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "TryExec=%3\n"
                       "Icon=%4\n"
                       "Terminal=false\n"
                       "Categories=Network;InstantMessaging;Chat;\n"
                       "StartupWMClass=%4\n"
                       "%5=%4\n")
            .arg(escapeValue(identity.name), execArgument(exe), escapeValue(exe), identity.id, kOwnerKey);
    if (origin == Origin::run)
        return (text + kOriginKey + QStringLiteral("=run\n")).toUtf8();
    return text.toUtf8();
}

Places Places::fromEnvironment()
{
    Places p;
    const QString home = qEnvironmentVariable("HOME");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(dataHome))
        p.dataHome = QDir::cleanPath(dataHome);
    else if (QDir::isAbsolutePath(home))
        p.dataHome = QDir::cleanPath(home + QStringLiteral("/.local/share"));
    for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            p.dataDirs << QDir::cleanPath(dir);
    }
    if (p.dataDirs.isEmpty())
        p.dataDirs = QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return p;
}

Result ensureEntry(const Identity& identity, const QString& iconsFolder, const Places& places)
{
    const QByteArray wanted = QFileInfo(identity.executable).isFile() ? entryText(identity, Origin::run) : QByteArray();
    if (wanted.isEmpty())
        return {Outcome::failed, QStringLiteral("no desktop entry can start ") + identity.executable};
    if (places.dataHome.isEmpty())
        return {Outcome::failed, QStringLiteral("no data folder (neither XDG_DATA_HOME nor HOME)")};
    const QString fileName = QStringLiteral("/applications/") + identity.id + QStringLiteral(".desktop");
    const QString userEntry = places.dataHome + fileName;

    const Found mine = look(userEntry);
    bool runsEntry = false; // the data home holds an entry an earlier run wrote
    if (mine.exists) {
        // The user's own arrangement (a link) or another program's file: not ours to change.
        const auto keys = mainGroup(mine.content);
        if (!mine.regular || !ours(keys, identity.id))
            return {Outcome::foreign, userEntry};
        runsEntry = writtenByRun(keys);
        // An install into the data home (~/.local) serves the id as long as its program is there.
        if (!runsEntry && startsSomething(keys))
            return {Outcome::installed, userEntry};
    }
    // The desktop takes the first entry of the id in the data folders' order after the data
    // home's: an installed one of ours that starts a program wins over any run's.
    for (const QString& dir : places.dataDirs) {
        const Found installed = look(dir + fileName);
        if (!installed.exists)
            continue;
        const auto keys = mainGroup(installed.content);
        if (!ours(keys, identity.id)) {
            if (mine.exists)
                break; // ours in the data home is found first already
            return {Outcome::foreign, dir + fileName}; // ours would hide it
        }
        if (!startsSomething(keys))
            break; // an install whose program is gone: the data home's entry takes over
        if (runsEntry && !QFile::remove(userEntry))
            return {Outcome::failed, userEntry + QStringLiteral(": cannot be removed")};
        return {Outcome::installed, dir + fileName};
    }

    QString error;
    if (!copyIcons(identity.id, iconsFolder, places.dataHome, error) || !writeAtomically(userEntry, wanted, error))
        return {Outcome::failed, error};
    return {mine.content == wanted ? Outcome::current : Outcome::written, userEntry};
}

} // namespace nalvo::desktop
