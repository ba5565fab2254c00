// The conversation list scrolled the way a user scrolls it: one wheel notch per step, each step
// delivered to the viewport and the resulting frame drawn by the event loop (offscreen). Every
// fifth row has a real avatar picture (decoded PNGs), titles and last messages carry colour
// emoji. Each step is timed by the wall clock and by the main thread's CPU time.
//
// Two passes per size: the first scroll right after the list appears (as after sign-in: no
// row painted yet, no avatar fetched, every text still to shape), from the top down; then,
// once what the first pass started has settled, the warm scroll back over the same rows.
// The anchor, interleaved step by step in the same run (who goes first alternates): a bare
// QListView of the same rows whose trivial delegate draws the same texts (name, time, last
// message) with elidedText and drawText, keeping nothing; its turn delivers only its own
// window's events (the client's avatar arrivals are the client's). Before either list appears the fonts
// are opened by one untimed window of plain text, as the login page has opened them.
// Sizes: 1,000 and 10,000 conversations; the warm per-step cost must stay flat.
//   bench_conversation_list [notches]      (default: at most 1,500 notches per pass)
// Goal: p95 of a step <= 4 ms, first scroll and warm.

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
    std::vector<double> wall, cpu;
};

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

// One list in its window, scrolled by wheel notches.
struct Side {
    QWidget window;
    QListView* view = nullptr;
    Figures first, warm;
    // The anchor delivers only its own window's events in its turn: the event loop it would
    // otherwise run would take in the client's avatar arrivals and time them as its own.
    bool ownEventsOnly = false;

    bool atEnd(bool down) const
    {
        const QScrollBar* bar = view->verticalScrollBar();
        return down ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum();
    }
    // One wheel notch, the frame it causes drawn, timed into f.
    void notch(bool down, Figures& f)
    {
        QWidget* viewport = view->viewport();
        const QPointF pos(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        QApplication::sendEvent(viewport, &wheel);
        if (ownEventsOnly) {
            // The anchor's turn: its own frame, not the client's avatar arrivals.
            QApplication::sendPostedEvents(&window, 0);
            for (QObject* o : window.findChildren<QObject*>())
                QApplication::sendPostedEvents(o, 0);
            QApplication::sendPostedEvents(&window, 0);
        } else {
            QApplication::processEvents();
        }
        f.wall.push_back(double(t.nsecsElapsed()) / 1e6);
        f.cpu.push_back(threadCpuMs() - cpu0);
    }
};

// Both lists notch by notch in the same direction, alternating which goes first, until both
// reached the end or the notches are spent.
void interleave(Side& client, Side& bare, bool down, int notches, Figures Side::*pass)
{
    for (int i = 0; i < notches; ++i) {
        const bool clientDone = client.atEnd(down), bareDone = bare.atEnd(down);
        if (clientDone && bareDone)
            break;
        Side* order[2] = {&client, &bare};
        if (i % 2)
            std::swap(order[0], order[1]);
        for (Side* s : order)
            if (!s->atEnd(down))
                s->notch(down, s->*pass);
    }
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void print(const char* what, const Figures& f, const Figures& anchor)
{
    const double p95 = quantile(f.cpu, 0.95);
    std::printf("  %-12s %5zu notches: thread CPU median %.3f ms, p95 %.3f ms (goal: 4 ms or less: %s); wall median "
                "%.3f ms, p95 %.3f ms (goal: 4 ms or less: %s), max %.3f ms\n",
                what, f.cpu.size(), quantile(f.cpu, 0.5), p95, p95 <= 4 ? "met" : "not met", quantile(f.wall, 0.5),
                quantile(f.wall, 0.95), quantile(f.wall, 0.95) <= 4 ? "met" : "not met", quantile(f.wall, 1.0));
    std::printf("  %-12s %5zu notches: thread CPU median %.3f ms, p95 %.3f ms; wall median %.3f ms, p95 %.3f ms\n",
                "  bare list", anchor.cpu.size(), quantile(anchor.cpu, 0.5), quantile(anchor.cpu, 0.95),
                quantile(anchor.wall, 0.5), quantile(anchor.wall, 0.95));
    std::printf("  %-12s ratio to the bare list: CPU p95 %.2fx, median %.2fx; wall p95 %.2fx\n", "",
                quantile(f.cpu, 0.95) / std::max(1e-6, quantile(anchor.cpu, 0.95)),
                quantile(f.cpu, 0.5) / std::max(1e-6, quantile(anchor.cpu, 0.5)),
                quantile(f.wall, 0.95) / std::max(1e-6, quantile(anchor.wall, 0.95)));
}

// Opens the fonts the lists use (and the fallback for Chinese) the way the login page's
// first frame does, with no emoji and none of the rows' texts.
void openFonts()
{
    QImage img(300, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (const QFont& f : {themeFont(Theme::fontBody, QFont::DemiBold), themeFont(13), themeFont(12)}) {
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("登录 Sign in 0123456789"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    const int notches = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1500;
    openFonts();

    double firstP95 = 0, warmP95At1000 = 0;
    for (int rows : {1000, 10000}) {
        const std::vector<ConversationPtr> list = conversations(rows);
        // A container of its own per size: no avatar of the last size is decoded already.
        QTemporaryDir dir;
        ImageLoaderOptions images;
        images.cacheDir = dir.filePath(QStringLiteral("images"));
        ProviderContainer providers({
            imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
            officialUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("u7")}),
            avatarOfficialIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("u7")}),
            groupMemberAvatarsProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<MemberBrief>> {
                co_return std::vector<MemberBrief>{};
            }),
        });
        Side client, bare;
        ConversationTileDelegate* delegate = nullptr;
        {
            applyTheme(&client.window, false);
            client.window.resize(300, 716);
            auto* view = new ConversationListView(&client.window);
            client.view = view;
            view->setGeometry(client.window.rect());
            auto* model = new ConversationListModel(view);
            auto* avatars = new AvatarPainter(
                providers, [view] { view->viewport()->update(); }, view);
            view->setModel(model);
            delegate = new ConversationTileDelegate(model, avatars, view);
            view->setItemDelegate(delegate);
            model->setConversations(list);
        }
        {
            applyTheme(&bare.window, false);
            bare.window.resize(300, 716);
            auto* view = new QListView(&bare.window);
            bare.view = view;
            bare.ownEventsOnly = true;
            view->setGeometry(bare.window.rect());
            // Scrolled the way the client's list scrolls.
            view->setVerticalScrollMode(client.view->verticalScrollMode());
            view->setUniformItemSizes(true);
            view->setFrameShape(QFrame::NoFrame);
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* model = new ConversationListModel(view);
            view->setModel(model);
            view->setItemDelegate(new BareDelegate(model, view));
            model->setConversations(list);
        }
        // The lists appear; their first frames are not timed (the first page's cost is
        // another figure), the first scroll right after is.
        client.window.show();
        bare.window.show();
        QApplication::processEvents();
        QApplication::processEvents();
        const int lines = client.view->verticalScrollBar()->singleStep();
        bare.view->verticalScrollBar()->setSingleStep(lines);
        interleave(client, bare, true, notches, &Side::first);
        // What the first pass started (avatar fetches) comes in; then back up over the same rows.
        settle(1500);
        interleave(client, bare, false, notches, &Side::warm);
        std::printf("conversation list, %d rows (%d px a notch; %d row texts made in all, %d kept; resident %ld KiB)\n",
                    rows, client.view->verticalScrollBar()->singleStep() * QApplication::wheelScrollLines(),
                    delegate->texts().made(), delegate->texts().size(), rssKb());
        print(rows == 1000 ? "first scroll" : "first scroll*", client.first, bare.first);
        print("warm", client.warm, bare.warm);
        if (rows == 1000) {
            firstP95 = quantile(client.first.cpu, 0.95);
            warmP95At1000 = quantile(client.warm.cpu, 0.95);
        } else {
            std::printf("  (* its glyphs were drawn by the 1,000-row lists already)\n");
            std::printf("  warm, 10,000 against 1,000 rows: CPU p95 %.2fx (flat: about 1)\n",
                        quantile(client.warm.cpu, 0.95) / warmP95At1000);
        }
    }
    std::printf("conversation list of 1,000, p95 of a wheel step in thread CPU: first scroll %.3f ms (goal: 4 ms or "
                "less: %s), warm %.3f ms (goal: 4 ms or less: %s)\n",
                firstP95, firstP95 <= 4 ? "met" : "not met", warmP95At1000, warmP95At1000 <= 4 ? "met" : "not met");
    return 0;
}
