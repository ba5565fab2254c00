// The yardstick of the start-up benchmark: a bare Qt Widgets program that opens one window
// (360×500, or the size given as two arguments) drawing one line of text, and reports its
// first frame the way the client's test build does. The text makes it pay for the font
// database and the first shaping, as any window showing words does.

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace {

class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Sign in to continue"));
        if (reported_)
            return;
        reported_ = true;
        QTimer::singleShot(0, [] {
            std::fputs("first-frame\n", stdout);
            std::fflush(stdout);
        });
    }

private:
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("bare"));
    const int width = argc > 2 ? std::max(1, std::atoi(argv[1])) : 360;
    const int height = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    window.resize(width, height);
    window.show();
    return app.exec();
}
