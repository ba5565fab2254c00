// nalvo_chat started as a process, with a test library as its data/app.so.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A copy of the launcher in a fresh folder, with `library` (if any) as data/app.so.
QString installLauncher(const QTemporaryDir& dir, const QString& library)
{
    const QString exe = dir.filePath(QStringLiteral("nalvo_chat"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(NALVO_CHAT_EXE), exe));
    if (!library.isEmpty()) {
        EXPECT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("data")));
        EXPECT_TRUE(QFile::copy(library, dir.filePath(QStringLiteral("data/app.so"))));
    }
    return exe;
}

struct Outcome {
    int exitCode = -1;
    QString out;
};

Outcome run(const QString& exe, const QStringList& args)
{
    QProcess p;
    // Started from elsewhere: the launcher must find its data folder by its own location.
    p.setWorkingDirectory(QDir::tempPath());
    p.start(exe, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    const bool finished = p.waitForFinished(60000);
    EXPECT_TRUE(finished) << "the launcher did not end";
    if (!finished)
        p.kill();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    Outcome o;
    o.exitCode = p.exitCode();
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    if (o.exitCode != 0)
        ADD_FAILURE() << p.readAllStandardError().toStdString();
    return o;
}

} // namespace

TEST(Launcher, RunsTheLibraryAndExitsZeroWhenItClosesTheWindow)
{
    QTemporaryDir dir;
    const QString exe = installLauncher(dir, QStringLiteral(NALVO_LAUNCHER_FIXTURE));
    const Outcome o = run(exe, {QStringLiteral("--gpu-mode=1"), QStringLiteral("two words")});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(o.out.contains(QStringLiteral("args:--gpu-mode=1|two words\n"))) << o.out.toStdString();
    // The plug-ins were registered before the first frame: the call made from the entry point
    // was answered by the window manager, not as unhandled.
    EXPECT_TRUE(o.out.contains(QStringLiteral("title:ok\n"))) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("close:ok\n"))) << o.out.toStdString();
}

TEST(Launcher, ExitsOneWithoutTheLibrary)
{
    QTemporaryDir dir;
    const QString exe = installLauncher(dir, QString());
    QProcess p;
    p.start(exe, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
}

TEST(Launcher, BuildTreeHoldsTheApplicationLibraryBesideTheLauncher)
{
    const QString beside = QFileInfo(QStringLiteral(NALVO_CHAT_EXE)).absolutePath() + QStringLiteral("/data/app.so");
    EXPECT_EQ(QFileInfo(beside).canonicalFilePath(), QFileInfo(QStringLiteral(NALVO_APP_SO)).canonicalFilePath());
}

// What only later features need is opened when they first need it, not loaded (and relocated)
// with the application at every start: token sealing's libcrypto, the Secret Service's
// libsecret.
TEST(Launcher, StartLoadsNoLibraryThatOnlyLaterFeaturesNeed)
{
    for (const QString& binary : {QStringLiteral(NALVO_APP_SO), QStringLiteral(NALVO_CHAT_EXE)}) {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {binary});
        ASSERT_TRUE(ldd.waitForFinished(30000));
        const QString loaded = QString::fromUtf8(ldd.readAllStandardOutput());
        ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core"))) << loaded.toStdString();
        for (const char* later : {"libcrypto.so", "libssl.so", "libsecret-1.so"})
            EXPECT_FALSE(loaded.contains(QLatin1String(later))) << binary.toStdString() << " loads " << later;
    }
}
