// The message actions: the context menu, the selection bar, the forward picker, the re-add
// prompt and the image viewer, each over a plain stand-in of the chat view.

#include "scene_registry.h"

#include "../unit/chat/fake_chat_backend.h"

#include "core/network/api_endpoints.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/actions/forwarding.h"
#include "features/chat/actions/image_viewer.h"
#include "features/chat/actions/message_menu.h"
#include "features/chat/actions/re_add_friend.h"
#include "features/chat/actions/re_add_note.h"
#include "features/chat/actions/selection_bar.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "widgets/image_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace nalvo::screens {

namespace {

// The chat view as far as the actions see it.
class SceneHost final : public ChatViewHost {
public:
    // Keeps a reference and a plain pointer, so the container and the view must both outlive the
    // host.
    SceneHost(ProviderContainer& c, QWidget* view) : c_(c), view_(view) {}
    ProviderContainer& providers() override { return c_; }
    QWidget* hostWidget() override { return view_; }
    const ChatViewArgs& args() const override { return args_; }
    void setReplyTo(MessagePtr) override {}
    void scrollToBottom() override {}
    void jumpToMessage(const QString&) override {}
    // A fixed answer with an empty list of ids to go with it: the selection scene sets the count
    // on the bar directly.
    bool selecting() const override { return true; }
    std::vector<QString> selectedIds() const override { return {}; }
    void startSelection(const QString&) override {}
    void toggleSelect(const QString&) override {}
    void exitSelect() override {}
    void setSelection(std::vector<QString>) override {}
    void openHistorySearch() override {}
    void openProfile(const QString&, const QString&, const std::optional<QString>&) override {}

private:
    ProviderContainer& c_;
    QWidget* view_;
    // The same id and name as the first conversation in withConversations, so header, picker and
    // dialog speak of one peer.
    ChatViewArgs args_{QStringLiteral("u2"), QStringLiteral("Alice 🌸"), false, {}};
};

// The chat view as the actions open over it: the header with the peer's name, a few bubbles
// with their words (a picture among them) and the compose strip. Empty shapes behind a dialog
// or the viewer's barrier read as broken controls, not as the chat.
class Backdrop final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Reads the theme and the size on each paint, so nothing has to be rebuilt when either
    // changes.
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        p.fillRect(rect(), t.pageBackground);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRect(0, 0, width(), 56), t.surface);
        p.fillRect(QRect(0, 56, width(), 1), t.border);
        QFont title = font();
        title.setPixelSize(16);
        title.setWeight(QFont::DemiBold);
        p.setFont(title);
        p.setPen(t.text);
        p.drawText(QRect(24, 0, width() - 48, 56), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Alice 🌸"));

        QFont body = font();
        body.setPixelSize(14);
        p.setFont(body);
        const QFontMetrics fm(body);
        // The width is the text plus 14 pixels on each side. Own bubbles are placed from the right
        // edge: at a width of 900, words 100 wide give a box of 128 starting at 748. The width is
        // measured with the body font, so the painter must still have that font set when it draws.
        const auto bubble = [&](int y, const QString& words, bool mine) {
            const int w = fm.horizontalAdvance(words) + 28;
            const QRectF box(mine ? width() - 24 - w : 24, y, w, 40);
            p.setPen(Qt::NoPen);
            p.setBrush(mine ? t.accent : t.surface);
            p.drawRoundedRect(box, 12, 12);
            p.setPen(mine ? t.onAccent : t.text);
            p.drawText(box, Qt::AlignCenter, words);
        };
        bubble(80, QStringLiteral("周末去爬山吗？"), false);
        bubble(132, QStringLiteral("好呀，几点出发"), true);
        bubble(184, QStringLiteral("早上八点，山脚见"), false);
        // A picture message: a warm sky over a hill.
        const QRectF picture(24, 236, 180, 120);
        // The gradient runs in widget coordinates from the picture's top to its bottom, so it is
        // built from the same rectangle.
        QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
        sky.setColorAt(0, QColor(0xFF, 0xB3, 0x6B));
        sky.setColorAt(1, QColor(0x6C, 0x8E, 0xBF));
        p.setPen(Qt::NoPen);
        p.setBrush(sky);
        p.drawRoundedRect(picture, 12, 12);
        bubble(372, QStringLiteral("这张是上次拍的"), false);

        // Anchored to the bottom and painted last, so in a low scene it covers the bubbles: at a
        // height of 200 it starts at 136 and hides most of the second one.
        const QRect compose(0, height() - 64, width(), 64);
        p.fillRect(compose, t.surface);
        p.fillRect(QRect(0, compose.top(), width(), 1), t.border);
        p.setPen(t.mutedText);
        p.drawText(compose.adjusted(24, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("输入消息…"));
    }
};

// Holds what must outlive a scene function, which returns while dialogs and tasks still use it. A
// shared pointer to void still destroys the object by its real type.
struct Kept {
    std::vector<std::shared_ptr<void>> things;
    std::vector<std::unique_ptr<SceneHost>> hosts;
};
// Never deleted on purpose, so no host or backend is torn down in an uncertain order while the
// program exits.
Kept& kept()
{
    static auto* k = new Kept;
    return *k;
}

// The vector may move its elements as it grows, but each host sits on the heap, so pointers given
// out earlier stay valid.
SceneHost* hostFor(SceneContext& ctx, QWidget* view)
{
    kept().hosts.push_back(std::make_unique<SceneHost>(ctx.providers(), view));
    return kept().hosts.back().get();
}

// Times count back from a fixed instant, so order and age do not follow the real clock: 5 minutes
// is 300'000 ms earlier. Both name fields get the same text, for private chats and groups alike.
Json entry(const std::string& id, bool isGroup, const std::string& name, std::int64_t minutesAgo,
           const std::string& avatar = {})
{
    const std::int64_t ms = 1'765'000'000'000 - minutesAgo * 60'000;
    Json j{{"id", id},
           {"chatType", isGroup ? "group" : "private"},
           {"target", {{"id", id}, {"nickname", name}, {"name", name}}},
           {"unreadCount", 0},
           {"readThrough", 0},
           {"lastMessage", "…"},
           {"lastMessageTime", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}};
    // Without an avatar the key is left out entirely, not sent as an empty string.
    if (!avatar.empty())
        j["target"]["avatar"] = avatar;
    return j;
}

// Call this before anything else asks the context for its container. The overrides have to be in
// place when the conversations are first loaded, or they would not come from the fake backend.
void withConversations(SceneContext& ctx)
{
    auto facade = std::make_shared<chattest::BackendFacade>(ctx.time());
    facade->backend->delay = std::chrono::milliseconds(0);
    facade->backend->conversations = {
        entry("u2", false, "Alice 🌸", 5, demoImageUrl(QColor(0xFF6FC2C2), QColor(0xFF3B82F6)).toStdString()),
        entry("g1", true, "周末徒步群", 12),
        entry("u3", false, "王小明", 60, demoImageUrl(QColor(0xFFF59E0B), QColor(0xFFDC2626)).toStdString()),
        entry("u4", false, "设计评审", 180),
        entry("g2", true, "产品讨论组", 60 * 26),
        entry("u5", false, "陈一一", 60 * 24 * 3),
        entry("u6", false, "Bob with a rather long name that does not fit in one line of the picker", 60 * 24 * 40),
    };
    ctx.addOverride(messageApiProvider.overrideWithValue(std::make_shared<MessageApi>(facade->client, ctx.time())));
    ctx.addOverride(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
    // The API object is given only the client, so the facade around it is kept alive here.
    kept().things.push_back(facade);
    auto& providers = ctx.providers();
    (void)providers.notifier(conversationsProvider);
    // Real time limits the wait to 1.5 seconds, while the scene's own clock moves 5 ms per round
    // so that delays measured on it can pass. If the data is still missing by then, the scene
    // simply goes on without it.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500 && !providers.read(conversationsProvider).isData()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ctx.time().advance(std::chrono::milliseconds(5));
    }
}

QByteArray landscapePng()
{
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 420);
    sky.setColorAt(0, QColor(0xFF7DD3FC));
    sky.setColorAt(1, QColor(0xFFFDE68A));
    // A new QImage has undefined pixels, so the sky has to cover all of it before anything else is
    // drawn.
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFF97316));
    p.drawEllipse(QPointF(470, 130), 48, 48);
    p.setBrush(QColor(0xFF0F766E));
    QPolygonF hills;
    // Starts and ends in the bottom corners, so the closed shape fills everything below the ridge.
    hills << QPointF(0, 420) << QPointF(0, 300) << QPointF(160, 200) << QPointF(300, 310) << QPointF(420, 240)
          << QPointF(640, 330) << QPointF(640, 420);
    p.drawPolygon(hills);
    // Painting has to be finished before the image is encoded.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

NALVO_SCENE("chat_message_menu", 640, 420)
{
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    // Taken from the scene's clock, so the ages below are exactly 30 seconds and 10 minutes in
    // every run.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(ctx.time().nowMs());
    Message own;
    own.id = QStringLiteral("m1");
    own.senderId = QStringLiteral("u1");
    own.createdAt = now.addSecs(-30);
    Message image;
    image.id = QStringLiteral("m2");
    image.senderId = QStringLiteral("u2");
    image.type = MessageType::image;
    image.mediaUrl = QStringLiteral("https://cdn.example/a.png");
    image.createdAt = now.addSecs(-600);
    int x = 60;
    // The two messages differ in sender, age and type, so the two menus show different sets of
    // entries side by side.
    for (const Message* m : {&own, &image}) {
        // The menus as children, so the picture holds them (a popup is a window of its own).
        QMenu* menu = makeMessageMenu(messageMenuEntries(*m, QStringLiteral("u1"), now), w);
        // Changing the window flags hides a widget, so the menu is moved and shown only
        // afterwards.
        menu->setWindowFlags(Qt::Widget);
        menu->move(x, 60);
        menu->show();
        // Highlights one entry to show the hover state. The index counts separators too, and this
        // menu must keep at least four actions.
        if (m == &own)
            menu->setActiveAction(menu->actions().at(3));
        x += 260;
    }
    return w;
}

NALVO_SCENE("chat_selection_bar", 760, 200)
{
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The stretch takes the free height and pushes both bars to the bottom edge.
    column->addStretch(1);
    SceneHost* host = hostFor(ctx, w);
    // Two bars over one host show the empty state and a count of three in the same picture.
    auto* none = makeSelectionBar(*host, w);
    none->setSelectedCount(0);
    auto* three = makeSelectionBar(*host, w);
    three->setSelectedCount(3);
    column->addWidget(none);
    column->addWidget(three);
    return w;
}

NALVO_SCENE("chat_forward_picker", 900, 640)
{
    // Comes first because hostFor below already asks for the container.
    withConversations(ctx);
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    // The picker's task is started and not awaited, so the host has to stay alive after this
    // function returns; hostFor sees to that.
    SceneHost* host = hostFor(ctx, w);
    std::vector<MessagePtr> none;
    (void)_forwardMessages(*host, none);
    return w;
}

NALVO_SCENE("chat_readd_dialog", 900, 640)
{
    // Overridden before hostFor asks for the container, with a fixed text so the dialog looks the
    // same in each run.
    ctx.addOverride(reAddNoteProvider.overrideWithValue(QStringLiteral("我是小澜")));
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    SceneHost* host = hostFor(ctx, w);
    (void)_reAddFriend(*host);
    return w;
}

NALVO_SCENE("chat_image_viewer", 900, 640)
{
    const QString url = QStringLiteral("https://cdn.example/uploads/landscape.png?X-Amz-Signature=abc");
    // The picture is stored under the key of this very address before the viewer opens, so it can
    // come from the cache without a request to the host.
    ctx.providers().read(imageLoaderProvider)->storeFile(stableImageCacheKey(url), landscapePng());
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    _openImageViewer(ctx.providers(), w, url);
    return w;
}

NALVO_SCENE("chat_image_viewer_failed", 900, 640)
{
    auto* w = new Backdrop;
    applyTheme(w, ctx.dark());
    // Nothing normally listens on port 1 of the loopback address, so loading fails without
    // reaching any outside host.
    _openImageViewer(ctx.providers(), w, QStringLiteral("https://127.0.0.1:1/missing.png"));
    return w;
}

} // namespace nalvo::screens
