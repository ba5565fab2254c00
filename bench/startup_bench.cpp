// Start-up to the first frame a user sees: nalvo_chat (signed out, a fresh data folder) until
// the first frame that shows its login page, against a bare Qt Widgets program that opens one
// window of that frame's size drawing one line of text. Runs are interleaved, offscreen, each
// timed from the process start to its frame.
//
// A frame is a flush of the window's picture to the screen, which Qt reports on its painting
// log (qt.widgets.painting, "Flushing QRegion(x,y WxH) of ..."), and what a frame holds shows
// on the same log as the widgets painted before it ("... of nalvo::LoginPage(...)"). The
// client's frame is the first flush after the login page was painted: its first flush is the
// empty root window, before the page exists. This needs no hook in the client, so it times any
// build, also one without the test hooks (the one users get: configure with
// -DNALVO_TEST_HOOKS=OFF for the figures). Both programs run with the same logging, and which
// of a pair starts first alternates run by run.
//   bench_startup [runs]        (default 9 runs of each)
// Goal: client / bare window <= 1.5 (medians).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Start {
    double flushMs = -1; // the first flush after the page was painted
    double firstFlushMs = -1; // the window's very first flush, whatever it showed
    QSize size; // of that frame
};

// Times the first frame that shows `page` (a widget class on Qt's painting log; empty: any
// first frame).
Start timeToFirstFrame(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const QString& page)
{
    static const QRegularExpression flush(
        QStringLiteral(R"(qt\.widgets\.painting: Flushing QRegion\(\d+,\d+ (\d+)x(\d+)\))"));
    const QByteArray pageMark = page.isEmpty() ? QByteArray() : " of " + page.toUtf8() + "(";
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    Start s;
    QByteArray err;
    qsizetype pageAt = pageMark.isEmpty() ? 0 : -1; // where the page's painting shows on the log
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(5);
        p.readAllStandardOutput();
        const qsizetype scanned = err.size();
        err += p.readAllStandardError();
        const double now = double(t.nsecsElapsed()) / 1e6;
        if (s.firstFlushMs < 0 && err.indexOf("Flushing", std::max<qsizetype>(0, scanned - 16)) >= 0)
            s.firstFlushMs = now;
        if (pageAt < 0)
            pageAt = err.indexOf(pageMark, std::max<qsizetype>(0, scanned - pageMark.size()));
        if (pageAt >= 0) {
            const auto m = flush.match(QString::fromUtf8(err.mid(pageAt)));
            if (m.hasMatch()) {
                s.flushMs = now;
                s.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
                break;
            }
        }
    }
    p.kill();
    p.waitForFinished(10000);
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? -1 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    base.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    const bool hooks = NALVO_BENCH_TEST_HOOKS;
    const QString page = QStringLiteral("nalvo::LoginPage");
    auto clientEnv = [&](const QTemporaryDir& data) {
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("LOCALAPPDATA"), data.path()); // signed out, no slot taken yet
        return env;
    };

    // A first start, untimed: fills the disk caches and tells the size of the client's first frame.
    QSize size;
    {
        QTemporaryDir data;
        const Start s = timeToFirstFrame(QStringLiteral(NALVO_CHAT_EXE), {}, clientEnv(data), page);
        if (s.flushMs < 0) {
            std::fprintf(stderr, "the client showed no frame with its login page\n");
            return 1;
        }
        size = s.size;
    }
    std::printf("the client's login frame: %dx%d; the bare window opens at that size\n", size.width(), size.height());
    const QStringList bareArgs{QString::number(size.width()), QString::number(size.height())};

    std::vector<double> bare, client, clientFirst, ratios;
    for (int i = 0; i < runs; ++i) {
        // Who starts first alternates: the second start of a pair finds the other's libraries
        // in the page cache just touched, and a load spike on a shared machine hits either.
        QTemporaryDir data;
        auto startBare = [&] {
            return timeToFirstFrame(QStringLiteral(NALVO_BARE_WINDOW_EXE), bareArgs, base, QString());
        };
        auto startClient = [&] { return timeToFirstFrame(QStringLiteral(NALVO_CHAT_EXE), {}, clientEnv(data), page); };
        Start b, c;
        if (i % 2) {
            c = startClient();
            b = startBare();
        } else {
            b = startBare();
            c = startClient();
        }
        if (b.flushMs < 0 || c.flushMs < 0) {
            std::fprintf(stderr, "run %d: no first frame (bare %.1f, client %.1f)\n", i, b.flushMs, c.flushMs);
            return 1;
        }
        bare.push_back(b.flushMs);
        client.push_back(c.flushMs);
        clientFirst.push_back(c.firstFlushMs);
        ratios.push_back(c.flushMs / b.flushMs);
        std::printf("run %d (%s first): bare %.1f ms, nalvo_chat %.1f ms to its login frame (%dx%d; first flush "
                    "%.1f ms), ratio %.2fx\n",
                    i, i % 2 ? "client" : "bare", b.flushMs, c.flushMs, c.size.width(), c.size.height(), c.firstFlushMs,
                    ratios.back());
    }
    const double mb = median(bare), mc = median(client), mr = median(ratios);
    const auto [minB, maxB] = std::minmax_element(bare.begin(), bare.end());
    const auto [minC, maxC] = std::minmax_element(client.begin(), client.end());
    const auto [minR, maxR] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("bare window %.1f ms (%.1f–%.1f), nalvo_chat's login frame %.1f ms (%.1f–%.1f; its empty first "
                "flush %.1f ms)\n",
                mb, *minB, *maxB, mc, *minC, *maxC, median(clientFirst));
    std::printf("login frame / bare window, same-run ratio: median %.2fx (%.2f–%.2f), medians' ratio %.2fx "
                "(goal: 1.5x or less): %s\n",
                mr, *minR, *maxR, mc / mb, mr <= 1.5 ? "met" : "not met");
    std::printf("%s\n", hooks ? "a test-hook build (its hook library loaded)" : "a build without the test hooks");
    return 0;
}
