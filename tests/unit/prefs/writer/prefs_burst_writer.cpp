// Helper of the preference store's crash test: writes states of the store as fast as it can
// until it is killed. Every state holds "seq" and a large "payload" made only of that number,
// so that a reader can tell a whole state from a torn one. After each payload write is on
// disk it prints the number on standard output.
#include "libs/prefs/preference_store.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

QString payload(qint64 n)
{
    const QString unit = QString::number(n) + QLatin1Char(';');
    // Large enough that writing the file takes a while, so that kills land inside writes.
    return unit.repeated(1'000'000 / unit.size());
}

QCoro::Task<> burst(nalvo::PreferenceStore& store)
{
    qint64 n = store.getInt(QStringLiteral("seq")).value_or(0);
    for (;;) {
        ++n;
        // Not awaited: the next change joins whichever write comes next.
        (void)store.setInt(QStringLiteral("seq"), n);
        const QString key = QStringLiteral("payload");
        co_await store.setString(key, payload(n));
        std::printf("%lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    nalvo::PreferenceStore store(QString::fromLocal8Bit(argv[1]));
    store.load();
    (void)burst(store);
    return app.exec();
}
