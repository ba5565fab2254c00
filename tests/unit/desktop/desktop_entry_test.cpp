// The desktop entry and icons of the client's desktop-file id, checked by the desktop's own
// tools: desktop-file-validate on what was written, and GLib's launcher (gio launch) starting
// the program the entry names, at a path full of characters the Exec line must quote.

#include "plugins/desktop/desktop_entry.h"
#include "support/coro.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace nalvo;
using desktop::Outcome;

namespace {

const QString kId = QStringLiteral("chat.nalvo.TestClient");
const QString kName = QStringLiteral("澜珀聊天");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A program that writes the path it was started as into `marker`.
QString makeProgram(const QString& path, const QString& marker)
{
    const QByteArray script = "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(marker) + "'\n";
    EXPECT_TRUE(write(path, script));
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

// The tool's output and exit code.
std::pair<int, QString> run(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No session bus: the launcher must not reach any desktop service of the machine.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {-1, program + QStringLiteral(" did not start")};
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        places.dataHome = dir.filePath(QStringLiteral("home"));
        places.dataDirs = {dir.filePath(QStringLiteral("local")), dir.filePath(QStringLiteral("system"))};
        bundleIcons = dir.filePath(QStringLiteral("bundle/icons"));
        for (const int size : {16, 48, 128})
            ASSERT_TRUE(write(desktop::iconPath(bundleIcons, kId, size), "png of " + QByteArray::number(size)));
        exe = makeProgram(dir.filePath(QStringLiteral("nalvo_chat")), dir.filePath(QStringLiteral("ran")));
    }
    QString userEntry() const { return places.dataHome + QStringLiteral("/applications/") + kId + ".desktop"; }
    QString entryIn(int dataDir) const
    {
        return places.dataDirs[dataDir] + QStringLiteral("/applications/") + kId + ".desktop";
    }
    // As an install writes it, and as a running client writes it.
    QByteArray entryFor(const QString& program) const { return desktop::entryText({kId, kName, program}); }
    QByteArray runEntryFor(const QString& program) const
    {
        return desktop::entryText({kId, kName, program}, desktop::Origin::run);
    }
    desktop::Result ensure() const { return desktop::ensureEntry({kId, kName, exe}, bundleIcons, places); }

    QTemporaryDir dir;
    desktop::Places places;
    QString bundleIcons;
    QString exe;
};

TEST(DesktopFileId, IsAReverseDomainNameThatIsNoFileName)
{
    const std::pair<const char*, bool> cases[] = {
        {"chat.nalvo.NalvoChat", true},
        {"org.example.my_app-2", true},
        {"a.b", true},
        {"chat.nalvo.desktop", false},
        {"NalvoChat", false},
        {"a..b", false},
        {".a.b", false},
        {"a.b.", false},
        {"a.2b", false},
        {"a.b c", false},
        {"a.b/c", false},
        {"a.b\xc3\xa9", false},
    };
    for (const auto& [id, valid] : cases)
        EXPECT_EQ(desktop::isValidDesktopFileId(id), valid) << id;
    EXPECT_FALSE(desktop::isValidDesktopFileId(std::string(250, 'a') + ".bcdef"));
}

// Spaces, quotes, the shell's specials and a backslash: the entry still validates, and the
// desktop's launcher starts exactly that program. A percent sign is doubled as the format
// asks; GLib's launcher looks the Exec's first word up before it undoes that, so such a path
// is only validated.
TEST_F(DesktopEntryTest, AnAwkwardPathValidatesAndStartsThatProgram)
{
    exe = makeProgram(dir.filePath(QStringLiteral("100% sure/nalvo_chat")), QStringLiteral("/dev/null"));
    ASSERT_EQ(ensure().outcome, Outcome::written);
    EXPECT_TRUE(
        readAll(userEntry()).contains("Exec=\"" + QFile::encodeName(dir.path()) + "/100%% sure/nalvo_chat\"\n"));
    EXPECT_EQ(run(QStringLiteral("desktop-file-validate"), {userEntry()}), std::make_pair(0, QString()));

    const QString folder = dir.filePath(QStringLiteral("it's a \"test\" $HOME `x` ;(1) \\n ~ & 聊天"));
    const QString marker = dir.filePath(QStringLiteral("started"));
    exe = makeProgram(folder + QStringLiteral("/nalvo chat"), marker);

    ASSERT_EQ(ensure().outcome, Outcome::written);
    const auto [status, messages] = run(QStringLiteral("desktop-file-validate"), {userEntry()});
    EXPECT_EQ(status, 0) << messages.toStdString();
    EXPECT_EQ(messages, QString()) << "no warnings or hints either";

    const auto [launched, output] = run(QStringLiteral("gio"), {QStringLiteral("launch"), userEntry()});
    EXPECT_EQ(launched, 0) << output.toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(marker); }));
    ASSERT_TRUE(test::spinUntil([&] { return !readAll(marker).isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(readAll(marker)), exe);

    const QByteArray text = readAll(userEntry());
    for (const char* line : {"Type=Application\n", "Name=澜珀聊天\n", "Icon=chat.nalvo.TestClient\n",
                             "StartupWMClass=chat.nalvo.TestClient\n", "Terminal=false\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
}

// The entry the desktop finds first (the data home's, then each data folder's in order)
// decides: ours for this program stays, ours for another is replaced in the data home, and one
// that is not ours is neither replaced nor hidden.
TEST_F(DesktopEntryTest, TheEntryTheDesktopFindsFirstDecides)
{
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n";
    const QString elsewhere = makeProgram(dir.filePath(QStringLiteral("old/nalvo_chat")), QStringLiteral("/dev/null"));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Outcome outcome;
        bool userEntryIsOurs; // afterwards the data home holds our entry for this program
    };
    const QString gone = dir.filePath(QStringLiteral("gone/nalvo_chat"));
    const Case cases[] = {
        {"none anywhere", [] {}, Outcome::written, true},
        {"a run's for another program", [&] { write(userEntry(), runEntryFor(elsewhere)); }, Outcome::written, true},
        {"a run's already", [&] { write(userEntry(), runEntryFor(exe)); }, Outcome::current, true},
        // An install into the data home (a prefix of ~/.local) starts the installed copy.
        {"installed in the data home for another program", [&] { write(userEntry(), entryFor(elsewhere)); },
         Outcome::installed, false},
        {"installed in the data home, its program gone", [&] { write(userEntry(), entryFor(gone)); }, Outcome::written,
         true},
        {"another program's", [&] { write(userEntry(), foreign); }, Outcome::foreign, false},
        {"a link of the user's",
         [&] {
             write(dir.filePath(QStringLiteral("mine.desktop")), entryFor(exe));
             QDir().mkpath(QFileInfo(userEntry()).absolutePath());
             QFile::link(dir.filePath(QStringLiteral("mine.desktop")), userEntry());
         },
         Outcome::foreign, false},
        {"installed for this program", [&] { write(entryIn(1), entryFor(exe)); }, Outcome::installed, false},
        {"installed for another copy", [&] { write(entryIn(0), entryFor(elsewhere)); }, Outcome::installed, false},
        {"installed, its program gone", [&] { write(entryIn(0), entryFor(gone)); }, Outcome::written, true},
        {"installed, not ours", [&] { write(entryIn(1), foreign); }, Outcome::foreign, false},
        {"the first data folder's wins",
         [&] {
             write(entryIn(0), foreign);
             write(entryIn(1), entryFor(exe));
         },
         Outcome::foreign, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& d : {places.dataHome, places.dataDirs[0], places.dataDirs[1]})
            QDir(d).removeRecursively();
        c.arrange();
        const QByteArray before = readAll(userEntry());
        const QDateTime modified = QFileInfo(userEntry()).lastModified();

        const desktop::Result r = ensure();
        EXPECT_EQ(r.outcome, c.outcome) << r.detail.toStdString();
        const QString userIcon = desktop::iconPath(places.dataHome + QStringLiteral("/icons"), kId, 48);
        if (c.userEntryIsOurs) {
            EXPECT_EQ(readAll(userEntry()), runEntryFor(exe));
            EXPECT_EQ(readAll(userIcon), QByteArray("png of 48"));
            EXPECT_FALSE(QFile::exists(desktop::iconPath(places.dataHome + QStringLiteral("/icons"), kId, 256)))
                << "a size the bundle lacks is not made up";
        } else {
            EXPECT_EQ(readAll(userEntry()), before) << "left as it was";
            EXPECT_FALSE(QFile::exists(userIcon));
        }
        if (c.outcome == Outcome::current) {
            EXPECT_EQ(QFileInfo(userEntry()).lastModified(), modified) << "not even rewritten";
        }
        if (QString(c.what) == QLatin1String("a link of the user's")) {
            EXPECT_TRUE(QFileInfo(userEntry()).isSymLink());
        }
        // Nothing half-written is left behind.
        const QStringList left = QDir(places.dataHome + QStringLiteral("/applications")).entryList(QDir::Files);
        EXPECT_LE(left.size(), 1) << left.join(' ').toStdString();
    }
}

// A pipe where an entry goes is no entry of ours: looked at, never opened (that would wait
// for a writer), and left where it is.
// Another build run once must not keep the id from the installed client: an entry a run wrote
// that would hide an installed one goes, and the desktop's own launcher then starts the install.
TEST_F(DesktopEntryTest, AnInstalledEntryWinsOverARunsEntry)
{
    const QString installedExe =
        makeProgram(dir.filePath(QStringLiteral("prefix with space/nalvo_chat")), dir.filePath(QStringLiteral("ran")));
    ASSERT_TRUE(write(entryIn(1), entryFor(installedExe)));
    ASSERT_TRUE(write(userEntry(), runEntryFor(exe))); // what this build wrote before the install
    const desktop::Result r = ensure();
    EXPECT_EQ(r.outcome, Outcome::installed) << r.detail.toStdString();
    EXPECT_FALSE(QFile::exists(userEntry()));
    EXPECT_EQ(ensure().outcome, Outcome::installed) << "and it stays so at the next start";
    EXPECT_FALSE(QFile::exists(userEntry()));
}

TEST_F(DesktopEntryTest, APipeInAnEntrysPlaceIsLeftAloneWithoutWaiting)
{
    for (const QString& path : {userEntry(), entryIn(0)}) {
        SCOPED_TRACE(path.toStdString());
        QDir(places.dataHome).removeRecursively();
        QDir(places.dataDirs[0]).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        EXPECT_EQ(ensure().outcome, Outcome::foreign);
        EXPECT_FALSE(QFileInfo(userEntry()).isFile());
    }
}

TEST_F(DesktopEntryTest, WhatCannotBeWrittenFailsAndWritesNothing)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a line break in the program's path",
         [&] { exe = makeProgram(dir.filePath(QStringLiteral("a\nb")), QStringLiteral("/dev/null")); }},
        {"no such program", [&] { exe = dir.filePath(QStringLiteral("missing")); }},
        {"no data home", [&] { places.dataHome.clear(); }},
        {"a file where the applications folder goes",
         [&] { write(places.dataHome + QStringLiteral("/applications"), "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        const desktop::Result r = ensure();
        EXPECT_EQ(r.outcome, Outcome::failed);
        EXPECT_FALSE(r.detail.isEmpty());
        EXPECT_FALSE(QFileInfo(userEntry()).isFile());
    }
}

} // namespace
