#pragma once

// A dbus-daemon of the test's own, as a session bus that listens in `folder` and activates only
// the services described in `folder`/services (none unless a test puts them there), so no
// service of the machine can answer in place of a test's stand-in.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace nalvo::test {

// Starts the daemon in `daemon`; its address, or empty when it did not start.
inline QByteArray startPrivateSessionBus(QProcess& daemon, const QString& folder)
{
    QDir().mkpath(folder + QStringLiteral("/services"));
    QFile config(folder + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                 "<listen>unix:dir="
                 + QFile::encodeName(folder) + "</listen><servicedir>" + QFile::encodeName(folder)
                 + "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\"/><allow "
                   "receive_sender=\"*\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
        return daemon.readLine().trimmed();
    return {};
}

} // namespace nalvo::test
