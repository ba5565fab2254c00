// Records `count` diagnostics events tagged with `tag`, then waits until they are written.
// Eight of these run at once in the log's test.
#include "core/platform/notification_diagnostics.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString tag = QString::fromLatin1(argv[1]);
    const int count = QString::fromLatin1(argv[2]).toInt();
    for (int i = 0; i < count; ++i)
        nalvo::NotificationDiagnostics::record(
            QStringLiteral("burst worker=%1 seq=%2 %3").arg(tag).arg(i).arg(QString(24, QLatin1Char('w'))));
    nalvo::NotificationDiagnostics::waitForPendingWrites();
    return 0;
}
