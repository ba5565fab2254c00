// The conversation list scrolled the way a user scrolls it: one wheel notch per step, each step
// delivered to the viewport and the resulting frame drawn by the event loop (offscreen). Every
// fifth row has a real avatar picture (decoded PNGs), titles and last messages carry colour
// emoji. Each step is timed by the wall clock and by the main thread's CPU time.
//
// The anchor, in the same run: a bare QListView of the same rows whose delegate draws the same
// texts (name, time, last message) with plain drawText, scrolled by the same wheel notches.
// Sizes: 1,000 and 10,000 conversations; the per-step cost must stay flat.
//   bench_conversation_list [notches]      (default: 1,500 notches per run)
// Goal: p95 of a step <= 4 ms.

#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "widgets/widget_sources.h"
#include "features/home/conversation_list_pane.h"
#include "libs/reactive/provider_container.h"
#include "widgets/avatar.h"
#include "widgets/image_cache.h"
#include "features/contacts/official_ids.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

using namespace nalvo;
using namespace nalvo::home_detail;

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A photo-like avatar: noise over a gradient, so that it neither compresses to nothing nor
// decodes for free.
QString avatarUrl(int seed)
{
    std::mt19937 rng(seed);
    QImage img(160, 160, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x + seed * 37) % 256, (y * 2 + seed * 11) % 256, int(rng() % 64) + 96));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

std::vector<ConversationPtr> conversations(int count)
{
    std::vector<QString> avatars;
    for (int i = 0; i < 24; ++i)
        avatars.push_back(avatarUrl(i));
    std::vector<ConversationPtr> list;
    const QDateTime base = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        Conversation c;
        c.id = QStringLiteral("c%1").arg(i);
        c.targetId = QStringLiteral("u%1").arg(i);
        c.isGroup = i % 5 == 2;
        c.title = i % 3 ? QStringLiteral("联系人 %1 🌟").arg(i)
                        : QStringLiteral("A rather long conversation title number %1").arg(i);
        c.lastMessage = QStringLiteral("最后一条消息 %1 😀 with some more text to elide at the end").arg(i);
        c.unreadCount = i % 7 == 0 ? i : 0;
        c.isPinned = i < 3;
        c.isMuted = i % 11 == 0;
        c.updatedAt = base.addSecs(-qint64(i) * 600);
        if (i % 5 == 0)
            c.avatar = avatars[std::size_t(i / 5) % avatars.size()];
        list.push_back(std::make_shared<const Conversation>(c));
    }
    return list;
}

// The anchor's delegate: the same three texts, elided and drawn, nothing kept.
class BareDelegate final : public QStyledItemDelegate {
public:
    explicit BareDelegate(const ConversationListModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model)
    {
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Conversation& c = *model_->at(index.row());
        const QRect r = option.rect;
        p->setFont(nameFont_);
        const QString time = formatListTime(c.updatedAt);
        p->drawText(QRect(r.right() - 60, r.top() + 14, 46, 20), Qt::AlignRight | Qt::AlignVCenter, time);
        const QString name =
            QFontMetrics(nameFont_).elidedText(c.title.value_or(QString()), Qt::ElideRight, r.width() - 140);
        p->drawText(QRect(r.left() + 70, r.top() + 14, r.width() - 140, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
        p->setFont(lastFont_);
        const QString last =
            QFontMetrics(lastFont_).elidedText(c.lastMessage.value_or(QString()), Qt::ElideRight, r.width() - 100);
        p->drawText(QRect(r.left() + 70, r.top() + 38, r.width() - 100, 20), Qt::AlignLeft | Qt::AlignVCenter, last);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {300, kTileHeight}; }

private:
    const ConversationListModel* model_;
    QFont nameFont_ = themeFont(Theme::fontBody, QFont::DemiBold);
    QFont lastFont_ = themeFont(13);
};

struct Figures {
    double wallMedian = 0, wallP95 = 0, wallMax = 0, cpuMedian = 0, cpuP95 = 0;
    int steps = 0;
};

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// One wheel notch down (up once the end is reached), the frame it causes drawn.
void notch(QWidget* viewport, bool down)
{
    const QPointF pos(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QApplication::processEvents();
}

Figures scroll(ConversationListView* view, int notches)
{
    QScrollBar* bar = view->verticalScrollBar();
    std::vector<double> wall, cpu;
    bool down = true;
    for (int i = 0; i < notches; ++i) {
        if (bar->value() >= bar->maximum())
            down = false;
        else if (bar->value() <= bar->minimum())
            down = true;
        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        notch(view->viewport(), down);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpu0);
    }
    Figures f;
    f.steps = notches;
    f.wallMedian = quantile(wall, 0.5);
    f.wallP95 = quantile(wall, 0.95);
    f.wallMax = quantile(wall, 1.0);
    f.cpuMedian = quantile(cpu, 0.5);
    f.cpuP95 = quantile(cpu, 0.95);
    return f;
}

void settle(ConversationListView* view)
{
    // Every row twice, so that each avatar has been fetched and decoded and each row painted
    // once: the steady state of a list the user has looked through.
    QScrollBar* bar = view->verticalScrollBar();
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v <= bar->maximum(); v += view->viewport()->height()) {
            bar->setValue(v);
            QApplication::processEvents();
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bar->setValue(0);
    QApplication::processEvents();
}

void print(const char* what, int rows, const Figures& f)
{
    std::printf("%-22s %6d rows, %d notches: wall median %.3f ms, p95 %.3f ms, max %.3f ms; thread CPU median %.3f ms, "
                "p95 %.3f ms\n",
                what, rows, f.steps, f.wallMedian, f.wallP95, f.wallMax, f.cpuMedian, f.cpuP95);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    const int notches = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1500;

    QTemporaryDir dir;
    ImageLoaderOptions images;
    images.cacheDir = dir.filePath(QStringLiteral("images"));
    ProviderContainer providers({
        imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
        officialUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("u7")}),
        avatarOfficialIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("u7")}),
        groupMemberAvatarsProvider.overrideWith(
            [](Ref, const QString&) -> QCoro::Task<std::vector<MemberBrief>> { co_return std::vector<MemberBrief>{}; }),
    });

    double p95At1000 = 0, bareP95 = 0, cpuP95At1000 = 0;
    // The first list made in a process pays for warming the font engine's and the glyphs'
    // caches: a short untimed run first, so that both sizes start alike.
    for (int rows : {0, 1000, 10000}) {
        const bool warmUp = rows == 0;
        if (warmUp)
            rows = 1000;
        const std::vector<ConversationPtr> list = conversations(rows);
        Figures client, bare;
        {
            QWidget window;
            applyTheme(&window, false);
            window.resize(300, 716);
            auto* view = new ConversationListView(&window);
            view->setGeometry(window.rect());
            auto* model = new ConversationListModel(view);
            auto* avatars = new AvatarPainter(
                providers, [view] { view->viewport()->update(); }, view);
            view->setModel(model);
            auto* delegate = new ConversationTileDelegate(model, avatars, view);
            view->setItemDelegate(delegate);
            model->setConversations(list);
            window.show();
            QApplication::processEvents();
            settle(view);
            client = scroll(view, warmUp ? 100 : notches);
            if (!warmUp)
                std::printf("(%d row texts made in all, %d kept; resident %ld KiB)\n", delegate->texts().made(),
                            delegate->texts().size(), rssKb());
        }
        {
            QWidget window;
            applyTheme(&window, false);
            window.resize(300, 716);
            auto* view = new ConversationListView(&window);
            view->setGeometry(window.rect());
            auto* model = new ConversationListModel(view);
            view->setModel(model);
            view->setItemDelegate(new BareDelegate(model, view));
            model->setConversations(list);
            window.show();
            QApplication::processEvents();
            bare = scroll(view, warmUp ? 100 : notches);
        }
        if (warmUp)
            continue;
        print("conversation list", rows, client);
        print("bare list (anchor)", rows, bare);
        std::printf("  ratio to the anchor: wall p95 %.2fx, thread CPU median %.2fx\n", client.wallP95 / bare.wallP95,
                    client.cpuMedian / std::max(1e-6, bare.cpuMedian));
        if (rows == 1000) {
            p95At1000 = client.wallP95;
            cpuP95At1000 = client.cpuP95;
            bareP95 = bare.wallP95;
        } else {
            std::printf("  10,000 against 1,000 rows: p95 %.2fx (flat: about 1)\n", client.wallP95 / p95At1000);
        }
    }
    std::printf("conversation list p95 per wheel step: wall %.3f ms, thread CPU %.3f ms (goal: 4 ms or less; bare list "
                "wall %.3f ms)\n",
                p95At1000, cpuP95At1000, bareP95);
    return 0;
}
