// GoogleTest entry point shared by every native test: a Qt application on the offscreen
// platform, so that widgets, timers, sockets and coroutines all have their event loop.
#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing a test does may touch the real user's folders.
    static QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("NALVO_KEEP_HOME")) {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        qputenv("LOCALAPPDATA", (home.path() + "/AppData/Local").toUtf8());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
