// Start-up to the first frame of the login window: nalvo_chat (a test-hook build, signed out,
// fresh data folder) against a bare Qt Widgets program that opens one window. Runs are
// interleaved, offscreen; each is timed from the process start to its "first-frame" line.
//   bench_startup [runs]        (default 9 runs of each)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double timeToFirstFrame(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    double ms = -1;
    QByteArray out;
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        if (p.waitForReadyRead(100))
            out += p.readAllStandardOutput();
        if (out.contains("first-frame")) {
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    p.kill();
    p.waitForFinished(10000);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    std::vector<double> bare, client;
    for (int i = 0; i < runs; ++i) {
        const double b = timeToFirstFrame(QStringLiteral(NALVO_BARE_WINDOW_EXE), base);
        QTemporaryDir data;  // signed out, no slot taken yet: what a first start sees
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("LOCALAPPDATA"), data.path());
        env.insert(QStringLiteral("NALVO_TEST_FIRST_FRAME"), QStringLiteral("1"));
        const double c = timeToFirstFrame(QStringLiteral(NALVO_CHAT_EXE), env);
        if (b < 0 || c < 0) {
            std::fprintf(stderr, "run %d: no first frame (bare %.1f, client %.1f)\n", i, b, c);
            return 1;
        }
        bare.push_back(b);
        client.push_back(c);
        std::printf("run %d: bare %.1f ms, nalvo_chat %.1f ms\n", i, b, c);
    }
    const double mb = median(bare), mc = median(client);
    std::printf("median bare window %.1f ms, nalvo_chat %.1f ms, ratio %.2fx (goal <= 1.5x)\n", mb, mc, mc / mb);
    return 0;
}
