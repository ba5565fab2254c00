// Start-up to the first frame: nalvo_chat (signed out, a fresh data folder) against a bare Qt
// Widgets program that opens one window of the size the client's first frame has. Runs are
// interleaved, offscreen, each timed from the process start to its first frame.
//
// The first frame is the first time the window's picture is flushed to the screen, which Qt
// reports on its painting log (qt.widgets.painting, "Flushing QRegion(x,y WxH) of ..."): this
// needs no hook in the client, so it times any build, also one without the test hooks. Both
// programs run with the same logging. A test-hook build also prints "first-frame" after the
// root view's first paint; that time is reported beside it.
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
    double flushMs = -1; // first flush of the window to the screen
    double hookMs = -1; // the hook's "first-frame" line (test-hook builds only)
    QSize size; // of that first flush
};

Start timeToFirstFrame(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       bool waitForHook)
{
    static const QRegularExpression flush(
        QStringLiteral(R"(qt\.widgets\.painting: Flushing QRegion\(\d+,\d+ (\d+)x(\d+)\))"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    Start s;
    QByteArray out, err;
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
        if (s.flushMs < 0) {
            const auto m = flush.match(QString::fromUtf8(err));
            if (m.hasMatch()) {
                s.flushMs = double(t.nsecsElapsed()) / 1e6;
                s.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            }
        }
        if (s.hookMs < 0 && out.contains("first-frame"))
            s.hookMs = double(t.nsecsElapsed()) / 1e6;
        if (s.flushMs >= 0 && (s.hookMs >= 0 || !waitForHook))
            break;
        // Painting logs pile up on the pipe otherwise; only the start of it matters.
        if (err.size() > (1 << 20))
            err = err.right(4096);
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
    auto clientEnv = [&](const QTemporaryDir& data) {
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("LOCALAPPDATA"), data.path()); // signed out, no slot taken yet
        if (hooks)
            env.insert(QStringLiteral("NALVO_TEST_FIRST_FRAME"), QStringLiteral("1"));
        return env;
    };

    // A first start, untimed: fills the disk caches and tells the size of the client's first frame.
    QSize size;
    {
        QTemporaryDir data;
        const Start s = timeToFirstFrame(QStringLiteral(NALVO_CHAT_EXE), {}, clientEnv(data), hooks);
        if (s.flushMs < 0) {
            std::fprintf(stderr, "the client showed no frame\n");
            return 1;
        }
        size = s.size;
    }
    std::printf("the client's first frame: %dx%d; the bare window opens at that size\n", size.width(), size.height());
    const QStringList bareArgs{QString::number(size.width()), QString::number(size.height())};

    std::vector<double> bare, client, clientHook;
    for (int i = 0; i < runs; ++i) {
        const Start b = timeToFirstFrame(QStringLiteral(NALVO_BARE_WINDOW_EXE), bareArgs, base, false);
        QTemporaryDir data;
        const Start c = timeToFirstFrame(QStringLiteral(NALVO_CHAT_EXE), {}, clientEnv(data), hooks);
        if (b.flushMs < 0 || c.flushMs < 0) {
            std::fprintf(stderr, "run %d: no first frame (bare %.1f, client %.1f)\n", i, b.flushMs, c.flushMs);
            return 1;
        }
        bare.push_back(b.flushMs);
        client.push_back(c.flushMs);
        if (c.hookMs >= 0)
            clientHook.push_back(c.hookMs);
        std::printf("run %d: bare %.1f ms, nalvo_chat %.1f ms (%dx%d)", i, b.flushMs, c.flushMs, c.size.width(),
                    c.size.height());
        if (c.hookMs >= 0)
            std::printf(", its hook's first-frame line %.1f ms", c.hookMs);
        std::printf("\n");
    }
    const double mb = median(bare), mc = median(client);
    const auto [minB, maxB] = std::minmax_element(bare.begin(), bare.end());
    const auto [minC, maxC] = std::minmax_element(client.begin(), client.end());
    std::printf(
        "bare window %.1f ms (%.1f–%.1f), nalvo_chat %.1f ms (%.1f–%.1f), medians' ratio %.2fx (goal: 1.5x or less)\n",
        mb, *minB, *maxB, mc, *minC, *maxC, mc / mb);
    if (!clientHook.empty())
        std::printf("by the hook's first-frame line: nalvo_chat %.1f ms, ratio %.2fx\n", median(clientHook),
                    median(clientHook) / mb);
    std::printf("%s\n", hooks ? "a test-hook build (its hook library loaded)" : "a build without the test hooks");
    return 0;
}
