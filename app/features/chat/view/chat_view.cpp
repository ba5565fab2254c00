/*
 * Builds the screen of one open chat and keeps it in step with the chat controller's state.
 * Changes go one way: a controller listener calls syncState, which picks a body page through
 * applyState, refreshes the notice under the header, decides whether to follow the newest message
 * and then looks for a pending jump. Scrolling, retrying and jumping call back into the
 * controller, whose new state returns by the same path. Selection and the info panel are kept here
 * and pushed out to the list, the bars and the header. Coroutines and deferred callbacks hold a
 * QPointer to the view, because it can be destroyed while they wait.
 */
#include "features/chat/view/chat_view.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/official_accounts.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/message_list_view.h"
#include "features/groups/groups_controller.h"
#include "features/shell/link_state.h"
#include "libs/async/time_source.h"
#include "widgets/accessibility.h"
#include "widgets/app_logo.h"
#include "widgets/buttons.h"
#include "widgets/focus_ring.h"
#include "features/contacts/official_ids.h"
#include "widgets/peer_status_badges.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "libs/async/detach.h"

#include <QApplication>
#include <algorithm>
#include <vector>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

using namespace std::chrono_literals;
using chatview_detail::MessageListView;

namespace {
// The width a panel that states none of its own gets.
constexpr int kInfoPanelWidth = 340;
} // namespace

namespace chatview_detail {

namespace {

// A small spinner on the chat's clock.
class BodySpinner final : public QWidget {
public:
    // The clock is held by reference, so it has to outlive the spinner.
    BodySpinner(TimeSource& time, QWidget* parent) : QWidget(parent), time_(time) {}

protected:
    // The timer exists just while the page is shown, so a chat that has finished loading causes no
    // more repaints.
    void showEvent(QShowEvent*) override
    {
        // A tick merely asks for a repaint. The angle comes from the clock in paintEvent, so late
        // or dropped ticks make the motion coarser but do not slow it down.
        tick_ = time_.every(50ms, [this] { update(); });
    }
    void hideEvent(QHideEvent*) override { tick_.reset(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), ChatBubbleColors::of(this).background);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24);
        p.setPen(QPen(ChatBubbleColors::of(this).mineBubble, 2.5, Qt::SolidLine, Qt::RoundCap));
        const qint64 ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(time_.monotonic().time_since_epoch()).count();
        // One turn takes a second, and Qt counts in sixteenths of a degree, anticlockwise when
        // positive. At 250 ms into the second the start is -(250 * 360 / 1000) * 16 = -1440, a
        // quarter turn clockwise. The arc itself spans 270 degrees.
        p.drawArc(box, -int((ms % 1000) * 360 / 1000) * 16, 270 * 16);
    }

private:
    TimeSource& time_;
    std::unique_ptr<Timer> tick_;
};

// A page on the chat background.
class BodyPage final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), ChatBubbleColors::of(this).background);
    }
};

// Escape that nothing inside a panel took closes the panel.
class EscapeCloses final : public QObject {
public:
    EscapeCloses(QObject* parent, std::function<void()> close) : QObject(parent), close_(std::move(close)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter sits on the panel itself, so it sees an Escape that the focused child left
        // unaccepted and Qt then passed up to its parent.
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        const auto close = close_; // closing deletes the panel, and this with it
        // Queued on the application object, not on this filter: the close runs after the key event
        // has been delivered, and still runs if the filter is gone by then.
        QMetaObject::invokeMethod(qApp, close, Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void()> close_;
};

class MarkView final : public QWidget {
public:
    MarkView(ChatMark mark, int size, QWidget* parent) : QWidget(parent), mark_(mark) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintChatMark(p, mark_, QRectF(rect()), Theme::of(this).mutedText);
    }

private:
    ChatMark mark_;
};

} // namespace

// The 60-pixel header: title, badges or "群聊", and the info button. To assistive tools it is
// the chat's heading: named by whose chat it is, described by "群聊" or the peer's status.
class ChatHeader final : public QWidget, public AccessibleSource {
public:
    // The official mark and the status badges are made for a private chat alone. In a group both
    // pointers stay null, which is why they are tested before use elsewhere in the class.
    ChatHeader(ProviderContainer& providers, const ChatViewArgs& args, QWidget* parent)
        : QWidget(parent), args_(args), info_(new QToolButton(this))
    {
        ensureAccessibility();
        setFixedHeight(60);
        info_->setObjectName(QStringLiteral("chatInfoButton"));
        info_->setToolTip(QStringLiteral("聊天信息"));
        info_->setAccessibleName(QStringLiteral("聊天信息"));
        info_->setAutoRaise(true);
        info_->setFixedSize(36, 36);
        info_->setCursor(Qt::PointingHandCursor);
        pressOnReturn(info_);
        setInfoOpen(false);
        if (!args.isGroup) {
            official_ = new OfficialBadge(this);
            official_->hide();
            badges_ = new PeerStatusBadges(providers, args.targetId, Qt::AlignLeft, this);
            // The id is captured once. That holds because ChatView::setChatArgs refuses arguments
            // for another target. The mark takes room from the title, so a change of its
            // visibility needs a new layout.
            providers.watch(this, officialUserIdsProvider, [this, id = args.targetId](const QSet<QString>& ids) {
                official_->setVisible(ids.contains(id) || isOfficialUserId(id));
                relayout();
            });
        }
    }

    QToolButton* infoButton() const { return info_; }
    const QString& title() const { return args_.title; }
    // Expects the same chat with a new title or avatar, since the badges stay bound to the first
    // target id. The layout is redone because titleWidth_ depends on the title's text.
    void setArgs(const ChatViewArgs& args)
    {
        const bool renamed = args.title != args_.title;
        args_ = args;
        relayout();
        if (renamed && QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    // What the header reads as: the title, and "群聊" or the status pills shown.
    QString spokenTitle() const { return outsideText(args_.title); }
    // Reads the badges as they stand at the moment of the call, joining label and value pairs with
    // a Chinese comma. Hidden badges and those without a value are left out.
    QString spokenStatus() const
    {
        if (args_.isGroup)
            return QStringLiteral("群聊");
        QStringList parts;
        if (official_ && !official_->isHidden())
            parts << official_->accessibleName();
        if (badges_)
            for (const StatusBadge* badge : {badges_->locationBadge(), badges_->statusBadge()})
                if (badge && !badge->isHidden() && !badge->value().isEmpty())
                    parts << badge->label() + QStringLiteral("：") + badge->value();
        // An official mark without an accessible name would otherwise leave a stray separator in
        // the joined text.
        parts.removeAll(QString());
        return parts.join(QStringLiteral("，"));
    }

    QAccessibleInterface* makeAccessible() override;
    // Changes the look of the button and nothing else; ChatView::setInfoOpen opens the panel and
    // calls this to match.
    void setInfoOpen(bool open)
    {
        info_->setIcon(themeIcon(IconKind::more, open ? QColor::fromRgba(kAccent) : QColor::fromRgba(0xFF8E8E93), 22));
        info_->setIconSize(QSize(22, 22));
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const Theme& theme = Theme::of(this);
        p.fillRect(rect(), theme.surface);
        p.fillRect(QRect(0, height() - 1, width(), 1), theme.border);
        const QFont title = themeFont(Theme::fontTitle, QFont::DemiBold);
        p.setFont(title);
        p.setPen(theme.text);
        // A group has a second line at y 34, so its title moves up to 10. Alone in the 60-pixel
        // header the title is centred, at (60 - 24) / 2 = 18.
        const int top = args_.isGroup ? 10 : (height() - 24) / 2;
        p.drawText(QRect(20, top, titleWidth_, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   elidedOneLine(QFontMetrics(title), args_.title, titleWidth_));
        if (args_.isGroup) {
            p.setFont(themeFont(Theme::fontSmall));
            p.setPen(theme.mutedText);
            p.drawText(QRect(20, 34, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("群聊"));
        }
    }

private:
    // Places the children and sets titleWidth_, which paintEvent uses both to clip and to elide
    // the title. Whatever alters the title, the width or the official mark has to end up here, or
    // the title is drawn with a stale width.
    void relayout()
    {
        // In a header 400 wide the 36-pixel button lands at x 348, and the title and badges must
        // end by 336.
        info_->move(width() - 16 - info_->width(), (height() - info_->height()) / 2);
        const int right = info_->x() - 12;
        const QFontMetrics fm(themeFont(Theme::fontTitle, QFont::DemiBold));
        const int natural = fm.horizontalAdvance(outsideText(args_.title)) + 2; // what is drawn, bounded
        int x = 20;
        if (args_.isGroup) {
            titleWidth_ = std::max(0, std::min(natural, right - x));
            update();
            return;
        }
        // The title first, as wide as it needs up to the free width (less the official mark,
        // which stays whole); what is left goes to the status badges, scaled down to fit.
        // isHidden, not isVisible: the header lays itself out before it is first shown.
        const bool official = official_ && !official_->isHidden();
        const int officialWidth = official ? official_->sizeHint().width() + 8 : 0;
        // With that right edge of 336 and an official mark 40 wide, a long title gets 336 - 20 -
        // 48 = 268 pixels. The mark then sits at 296 and ends exactly at 336, so the badges below
        // are left with a width of 0.
        titleWidth_ = std::max(0, std::min(natural, right - x - officialWidth));
        x += titleWidth_ + 8;
        if (official) {
            const QSize s = official_->sizeHint();
            official_->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
            x += s.width() + 8;
        }
        if (badges_) {
            const int w = std::max(0, right - x);
            // The badges may want more height when squeezed. They get at least 20 pixels and at
            // most 52 in the 60-pixel header.
            const int h = std::min(height() - 8, std::max(20, badges_->heightForWidth(w)));
            badges_->setGeometry(x, (height() - h) / 2, w, h);
        }
        update();
    }

    ChatViewArgs args_;
    QToolButton* info_;
    OfficialBadge* official_ = nullptr;
    PeerStatusBadges* badges_ = nullptr;
    // Worked out by relayout and read by paintEvent; 0 until the first layout, so no title is
    // drawn before it.
    int titleWidth_ = 0;
};

namespace {

// Asks the header for its texts on each query and stores none, so a rename or a changed status
// needs no update here.
class ChatHeaderAccessible final : public QAccessibleWidget {
public:
    explicit ChatHeaderAccessible(ChatHeader* header) : QAccessibleWidget(header, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* header = static_cast<const ChatHeader*>(widget());
        if (t == QAccessible::Name)
            return header->spokenTitle();
        if (t == QAccessible::Description)
            return header->spokenStatus();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

// Defined after ChatHeaderAccessible because it needs that complete type, which in turn needs the
// complete header.
QAccessibleInterface* ChatHeader::makeAccessible()
{
    return new ChatHeaderAccessible(this);
}

} // namespace chatview_detail

using chatview_detail::ChatHeader;

// The order matters: the child widgets are made first, then the watchers and listeners that write
// to them, and syncState comes last to show the state the controller already has.
ChatView::ChatView(ProviderContainer& providers, ChatViewArgs args, QWidget* parent)
    : QWidget(parent), providers_(providers), args_(std::move(args))
{
    setObjectName(QStringLiteral("chatView"));
    setAcceptDrops(true);
    // Kept as a shared pointer, so a jump that is still waiting can hold the controller after the
    // view is gone.
    controller_ = providers_.notifier(chatControllerProvider(key()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new ChatHeader(providers_, args_, this);
    column->addWidget(header_);
    connect(header_->infoButton(), &QToolButton::clicked, this, [this] { setInfoOpen(!showInfo_); });

    // While the link is down, and until the reload after it has caught up, what the list holds
    // may lack the newest messages: the chat says so under its header.
    behindNotice_ = new QLabel(this);
    behindNotice_->setObjectName(QStringLiteral("chatBehindNotice"));
    behindNotice_->setTextFormat(Qt::PlainText);
    behindNotice_->setAlignment(Qt::AlignCenter);
    behindNotice_->setContentsMargins(12, 6, 12, 6);
    behindNotice_->setAutoFillBackground(true);
    {
        // The palette is computed once from the theme in force here; the tint is the warning
        // colour at 16 percent opacity.
        QPalette pal = behindNotice_->palette();
        const Theme& theme = Theme::of(this);
        QColor tint = theme.warning;
        tint.setAlphaF(0.16);
        pal.setColor(QPalette::Window, tint);
        pal.setColor(QPalette::WindowText, theme.text);
        behindNotice_->setPalette(pal);
    }
    behindNotice_->hide();
    column->addWidget(behindNotice_);

    body_ = new QStackedWidget(this);
    // The order in which pages are added is their index. applyState and bodyState use the bare
    // numbers 0 to 3, so a page inserted or moved here must be changed there too.
    body_->addWidget(new chatview_detail::BodySpinner(clock(), body_)); // 0 loading
    {
        auto* empty = new chatview_detail::BodyPage(body_); // 1 empty
        auto* l = new QVBoxLayout(empty);
        auto* text = new QLabel(QStringLiteral("暂无消息，发送第一条消息吧"), empty);
        text->setObjectName(QStringLiteral("chatEmptyText"));
        text->setAlignment(Qt::AlignCenter);
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, Theme::of(this).mutedText);
        text->setPalette(pal);
        l->addWidget(text);
        body_->addWidget(empty);
    }
    {
        auto* error = new chatview_detail::BodyPage(body_); // 2 error
        auto* l = new QVBoxLayout(error);
        l->addStretch(1);
        auto* icon = new chatview_detail::MarkView(chatview_detail::ChatMark::offlineCloud, 44, error);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = new QLabel(QStringLiteral("聊天记录加载失败"), error);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        auto* retry = new QPushButton(QStringLiteral("重试"), error);
        retry->setObjectName(QStringLiteral("chatRetryButton"));
        retry->setFlat(true);
        retry->setCursor(Qt::PointingHandCursor);
        QPixmap refresh(40, 40);
        refresh.fill(Qt::transparent);
        {
            QPainter p(&refresh);
            chatview_detail::paintChatMark(p, chatview_detail::ChatMark::refresh, QRectF(0, 0, 40, 40),
                                           QColor::fromRgba(chatview_detail::kAccent));
        }
        // Set after painting, so the mark could be drawn in plain 40-pixel coordinates. With a
        // ratio of 2 the pixmap then counts as a 20-pixel icon that stays sharp on dense screens.
        refresh.setDevicePixelRatio(2);
        retry->setIcon(QIcon(refresh));
        QPalette pal = retry->palette();
        pal.setColor(QPalette::ButtonText, QColor::fromRgba(chatview_detail::kAccent));
        retry->setPalette(pal);
        connect(retry, &QPushButton::clicked, this,
                [this] { detach(controller_->retryLoad(), "chat: retrying the first load"); });
        l->addWidget(retry, 0, Qt::AlignHCenter);
        l->addStretch(1);
        body_->addWidget(error);
    }
    list_ = new MessageListView(*this, clock(), body_);
    // The list paints every pixel of its viewport, its background first: neither the scroll
    // area's fill of the viewport nor this view's background below it is needed on a scroll.
    list_->viewport()->setAutoFillBackground(false);
    list_->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    body_->addWidget(list_); // 3 list
    column->addWidget(body_, 1);
    connect(list_, &MessageListView::offsetChanged, this, [this](int offset) { onScroll(offset); });

    bottom_ = new QWidget(this);
    auto* bottomLayout = new QVBoxLayout(bottom_);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    // Both the factory and its result may be null; the view then works without a compose area, and
    // later uses of compose_ test for it.
    if (const ComposeAreaFactory factory = providers_.read(composeAreaFactoryProvider))
        compose_ = factory(*this, bottom_);
    if (compose_)
        bottomLayout->addWidget(compose_);
    column->addWidget(bottom_);

    // Who is looking, and for a group its members.
    providers_.watch(this, authControllerProvider, [this](const AuthState& auth) {
        // Starts from an empty viewer, so when nobody is signed in the list is given default
        // values and not the previous user's.
        chatview_detail::ListViewer viewer;
        if (auth.user) {
            viewer.currentUserId = auth.user->id;
            viewer.myAvatar = auth.user->avatar;
            viewer.myName = auth.user->displayName();
        }
        list_->setViewer(viewer);
    });
    if (args_.isGroup) {
        providers_.watch(this, groupMembersProvider(args_.targetId),
                         [this](const AsyncValue<std::vector<GroupMember>>& v) {
                             // The map is built anew and replaces the old one each time. A result
                             // that carries no value, such as one still loading, therefore leaves
                             // the list with no members.
                             QHash<QString, GroupMember> members;
                             if (const auto* list = v.valuePtr())
                                 for (const GroupMember& m : *list)
                                     members.insert(m.id, m);
                             list_->setMembers(std::move(members));
                         });
    }
    // The subscriptions live in subs_, so the destructor can end them before the rest of the view
    // is taken down.
    subs_.push_back(
        providers_.listen(chatControllerProvider(key()),
                          [this](const ChatState* previous, const ChatState& next) { onState(previous, next); }));
    subs_.push_back(providers_.listen(
        pendingJumpProvider,
        [this](const std::optional<PendingJump>*, const std::optional<PendingJump>&) { takeUpPendingJump(); }));
    try {
        // Read at once, so that the syncState call below already shows the right notice if the
        // chat is opened while the link is down.
        linkDown_ = providers_.read(linkStateProvider) == LinkState::down;
        providers_.watch(this, linkStateProvider, [this](const LinkState& link) {
            linkDown_ = link == LinkState::down;
            showBehind();
        });
    } catch (...) {
        // No link to speak of (signed out): nothing to say about it.
    }
    // Shows what the controller holds already, so a chat loaded earlier appears without waiting
    // for its next change.
    syncState();

    // The controller hears that its chat is on screen once the first frame is out.
    QPointer<ChatView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->controller_->onVisible();
    });
}

// Takes a new title or avatar for the same chat. Equal values return early, which spares the list
// a refresh and an open info panel its rebuild.
void ChatView::setChatArgs(const ChatViewArgs& args)
{
    if (args.targetId != args_.targetId || args.isGroup != args_.isGroup)
        return; // another chat gets a view of its own
    if (args.title == args_.title && args.avatar == args_.avatar)
        return;
    args_ = args;
    header_->setArgs(args_);
    list_->chatChanged();
    if (showInfo_) {
        // The panel was made with the old title and avatar.
        setInfoOpen(false);
        setInfoOpen(true);
    }
}

QString ChatView::headerTitle() const
{
    return header_->title();
}

// The listeners go first, so that a state change made by onHidden cannot call into a view that is
// being destroyed.
ChatView::~ChatView()
{
    subs_.clear();
    if (controller_)
        controller_->onHidden();
}

TimeSource& ChatView::clock() const
{
    return providers_.read(serviceSettingsProvider).clock();
}

// Turns the page index set by applyState into a name. The numbers follow the order of the
// addWidget calls in the constructor.
QString ChatView::bodyState() const
{
    switch (body_->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("empty");
    case 2:
        return QStringLiteral("error");
    default:
        return QStringLiteral("list");
    }
}

QString ChatView::behindText() const
{
    // Asks whether the label would show within this view, so the answer is right even before the
    // view itself is on screen. The label keeps its last text when hidden, so the text alone would
    // not tell.
    return behindNotice_->isVisibleTo(this) ? behindNotice_->text() : QString();
}

// Called when either the link or the chat state changes. The reasons are tried in order: a lost
// link wins, then a service that does not answer, then an ordinary catch-up. When none applies the
// old text stays in the label, but the label is hidden.
void ChatView::showBehind()
{
    const bool behind = shown_ && shown_->behind;
    if (linkDown_)
        behindNotice_->setText(QStringLiteral("连接已断开，这里的消息可能不是最新的"));
    else if (behind && shown_->newestUnread) // the link is up, but the service does not answer
        behindNotice_->setText(QStringLiteral("服务暂时无法访问，这里的消息可能不是最新的"));
    else if (behind)
        behindNotice_->setText(QStringLiteral("正在同步断线期间的消息…"));
    behindNotice_->setVisible(linkDown_ || behind);
}

// Messages take precedence over loading and error, so a chat that has something to show keeps its
// list during a reload or after a failed one. The spinner and error pages appear just for an empty
// chat.
void ChatView::applyState(const ChatState& state)
{
    list_->setState(state);
    if (!state.messages.empty())
        body_->setCurrentIndex(3);
    else if (state.loading)
        body_->setCurrentIndex(0);
    else if (state.error)
        body_->setCurrentIndex(2);
    else
        body_->setCurrentIndex(1);
}

// The arguments are ignored, because syncState compares the controller's latest state with shown_
// itself.
void ChatView::onState(const ChatState*, const ChatState&)
{
    syncState();
}

void ChatView::syncState()
{
    // The controller's latest state against the one on screen; listeners may run after a
    // jump already took it.
    const auto current = controller_->sharedState();
    // Compares pointers, not contents: the same state object means there is nothing to do. This
    // makes repeated calls cheap, for instance when a listener runs after a jump has already
    // synced.
    if (current == shown_)
        return;
    const auto previous = shown_;
    auto lastId = [](const ChatState* s) -> std::optional<QString> {
        if (!s || s->messages.empty())
            return std::nullopt;
        return s->messages.back()->id;
    };
    const auto before = lastId(previous.get());
    const auto after = lastId(current.get());
    // Measured before applyState, because new rows can change the list's extent and position.
    // Offset 0 is the newest end.
    const bool nearBottom = list_->offset() < 100;
    applyState(*current);
    shown_ = current;
    showBehind();
    // Compares the last message's id, so older messages added at the front do not move the list.
    // From offset 900 an incoming message leaves the reader in place, from offset 40 it scrolls
    // down, and an own message with a "temp_" id scrolls down from anywhere. The first messages to
    // appear also start at the bottom.
    if (before != after) {
        const MessagePtr newest = current->messages.empty() ? nullptr : current->messages.back();
        const bool ownUnsent = newest && newest->isMine && newest->id.startsWith(QLatin1String("temp_"));
        if (!before || nearBottom || ownUnsent)
            scrollToBottom();
    }
    // A jump may have been waiting for loading to end, so each new state gives it another chance.
    takeUpPendingJump();
}

// The largest offset is the oldest end. With a maximum of 5000, older messages are requested from
// 4700 on, before the reader reaches the edge. A list with 300 pixels or less to scroll asks on
// any offset change.
void ChatView::onScroll(int offset)
{
    if (offset >= list_->maxOffset() - 300)
        detach(controller_->loadOlder(), "chat: loading older messages");
}

void ChatView::scrollToBottom()
{
    list_->setOffset(0);
}

void ChatView::setReplyTo(MessagePtr message)
{
    // Always passed on: the compose area clears its own copy when its reply bar is closed or
    // the reply is sent, so a repeat of the last target is not a no-op.
    replyTo_ = std::move(message);
    if (compose_)
        compose_->setReplyTo(replyTo_);
}

// --- Selection --------------------------------------------------------------------------------

void ChatView::startSelection(const QString& messageId)
{
    selecting_ = true;
    // Replaces an earlier selection, so the mode starts with exactly this one message.
    selected_ = {messageId};
    selectionChanged();
}

// Ids stay in the order they were picked. Taking out the last one leaves selection mode on with a
// count of 0; exitSelect is what ends it.
void ChatView::toggleSelect(const QString& messageId)
{
    const auto it = std::find(selected_.begin(), selected_.end(), messageId);
    if (it != selected_.end())
        selected_.erase(it);
    else
        selected_.push_back(messageId);
    selectionChanged();
}

void ChatView::exitSelect()
{
    selecting_ = false;
    selected_.clear();
    selectionChanged();
}

// Repeats are dropped and the first place is kept: a, b, a becomes a, b. The mode itself is
// untouched, so this does not start a selection.
void ChatView::setSelection(std::vector<QString> messageIds)
{
    selected_.clear();
    for (auto& id : messageIds)
        if (std::find(selected_.begin(), selected_.end(), id) == selected_.end())
            selected_.push_back(std::move(id));
    selectionChanged();
}

// Brings the list and the bottom area into line with selecting_ and selected_. Each method that
// changes either of them must call it.
void ChatView::selectionChanged()
{
    list_->setSelection(selecting_, QSet<QString>(selected_.begin(), selected_.end()));
    if (selecting_) {
        // Made on the first change of a selection and then reused, so later toggles just update
        // its count. It may stay null when no maker is supplied.
        if (!selectionBar_) {
            const MessageActions actions = providers_.read(messageActionsProvider);
            if (actions.createSelectionBar)
                selectionBar_ = actions.createSelectionBar(*this, bottom_);
            if (selectionBar_)
                bottom_->layout()->addWidget(selectionBar_);
        }
        if (compose_)
            compose_->hide();
        if (selectionBar_) {
            selectionBar_->show();
            selectionBar_->setSelectedCount(int(selected_.size()));
        }
    } else {
        if (selectionBar_) {
            selectionBar_->hide();
            // Deletion is deferred because the call may come from one of the bar's own buttons.
            // Hiding it first removes it from view at once, and the null pointer makes the next
            // selection build a fresh bar.
            selectionBar_->deleteLater();
            selectionBar_ = nullptr;
        }
        if (compose_)
            compose_->show();
    }
}

// --- Panels -----------------------------------------------------------------------------------

void ChatView::openHistorySearch()
{
    // The panel makers are plain function slots and may be empty, in which case the request does
    // nothing.
    const ChatPanels panels = providers_.read(chatPanelsProvider);
    if (panels.openHistorySearch)
        panels.openHistorySearch(*this);
}

void ChatView::openProfile(const QString& userId, const QString& title, const std::optional<QString>& avatar)
{
    const ChatPanels panels = providers_.read(chatPanelsProvider);
    if (panels.openProfile)
        panels.openProfile(*this, userId, title, avatar);
}

// Opening builds a new panel and closing discards it, so no panel state is carried over;
// setChatArgs relies on this to pick up a new title. Calls that match the current state return at
// once.
void ChatView::setInfoOpen(bool open)
{
    if (open == showInfo_)
        return;
    showInfo_ = open;
    header_->setInfoOpen(open);
    // Must be asked before the panel is hidden, since hiding a widget that has the focus makes Qt
    // move the focus elsewhere.
    if (!open) {
        // The keyboard was in the panel: it goes back to the button that opens it.
        const bool hadFocus = infoPanel_ && infoPanel_->isAncestorOf(QApplication::focusWidget());
        if (infoPanel_) {
            infoPanel_->hide();
            // Deferred, because the close often starts in the panel's own collapse callback, whose
            // code is still running inside the panel.
            infoPanel_->deleteLater();
        }
        infoPanel_ = nullptr;
        if (hadFocus)
            header_->infoButton()->setFocus(Qt::OtherFocusReason);
        return;
    }
    const ChatPanels panels = providers_.read(chatPanelsProvider);
    if (!panels.createInfoPanel)
        return;
    QPointer<ChatView> self(this);
    InfoPanelCallbacks callbacks;
    // Each callback goes through the QPointer, so a panel action that arrives after the view is
    // gone does nothing.
    callbacks.onCollapse = [self] {
        if (self)
            self->setInfoOpen(false);
    };
    callbacks.onClearChat = [self] {
        if (self)
            detach(self->providers_.notifier(chatControllerProvider(self->key()))->clear(), "chat: clearing the chat");
    };
    // In a group this callback stays empty, because the target id there names a group and not a
    // user.
    if (!args_.isGroup)
        callbacks.onOpenProfile = [self] {
            if (self)
                self->openProfile(self->args_.targetId, self->args_.title, self->args_.avatar);
        };
    callbacks.onOpenSearch = [self] {
        if (self)
            self->openHistorySearch();
    };
    infoPanel_ = panels.createInfoPanel(*this, std::move(callbacks), this);
    if (infoPanel_) {
        // The filter is a child of the panel and is deleted with it, so closing needs no removal
        // step.
        infoPanel_->installEventFilter(new chatview_detail::EscapeCloses(infoPanel_, [self] {
            if (self)
                self->setInfoOpen(false);
        }));
        // Placed before it is shown, so it does not appear first at a default position.
        placeInfoPanel();
        infoPanel_->show();
        infoPanel_->raise();
        // The keyboard goes into the panel that just opened, on its first control.
        focusFirstTabStop(infoPanel_, Qt::TabFocusReason);
    }
}

// The panel lies over the view outside any layout, so its geometry is set by hand on opening and
// on each resize. In a view 1000 wide a 340-pixel panel starts at x 660; in a view 300 wide it is
// given the full 300 from x 0.
void ChatView::placeInfoPanel()
{
    if (!infoPanel_)
        return;
    // The panel's own width (the real one is fixed at 340), not its layout's size hint: a
    // hint wider or narrower than that width put the panel off the right edge by the
    // difference, as setGeometry keeps the left edge and clamps the width.
    const QSize hint =
        infoPanel_->sizeHint().expandedTo(infoPanel_->minimumSize()).boundedTo(infoPanel_->maximumSize());
    // A widget without a layout hints -1, which the minimum size raises to 0 if none was set; such
    // a panel gets the default width.
    const int w = std::min(width(), hint.width() > 0 ? hint.width() : kInfoPanelWidth);
    infoPanel_->setGeometry(width() - w, 0, w, height());
    // Whatever the panel's limits made of it, its right edge is the view's.
    infoPanel_->move(width() - infoPanel_->width(), 0);
}

// A child that does not handle Tab passes it up through its parents, so the key arrives here from
// inside the panel. Focus outside the panel, or a panel with nothing to stop at, keeps Qt's normal
// order.
bool ChatView::focusNextPrevChild(bool next)
{
    QWidget* focused = QApplication::focusWidget();
    if (!infoPanel_ || !focused || !infoPanel_->isAncestorOf(focused))
        return QWidget::focusNextPrevChild(next);
    std::vector<QWidget*> stops;
    // The focus chain runs from the panel through its children, so the first widget outside it
    // ends the walk.
    for (QWidget* w = infoPanel_->nextInFocusChain(); w && w != infoPanel_; w = w->nextInFocusChain()) {
        if (!infoPanel_->isAncestorOf(w))
            break;
        // Keeps what Tab could really land on: widgets that accept it, are shown and enabled, and
        // do not hand their focus to another widget.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(infoPanel_) && w->isEnabled()
            && std::find(stops.begin(), stops.end(), w) == stops.end())
            stops.push_back(w);
    }
    if (stops.empty())
        return QWidget::focusNextPrevChild(next);
    auto at = std::find(stops.begin(), stops.end(), focused);
    // A focused widget that is not a stop itself counts as being at the first one.
    std::ptrdiff_t i = at == stops.end() ? 0 : at - stops.begin();
    const auto n = std::ptrdiff_t(stops.size());
    // Adding n before the second remainder keeps the index from going negative. With three stops,
    // Tab from 2 gives 0, and Shift+Tab from 0 gives (-1 + 3) % 3 = 2.
    i = ((next ? i + 1 : i - 1) % n + n) % n;
    stops[std::size_t(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ChatView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeInfoPanel();
}

void ChatView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ChatBubbleColors::of(this).background);
}

void ChatView::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags without URLs, such as plain text, are not accepted here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ChatView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ChatView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    if (compose_)
        compose_->addDroppedFiles(event->mimeData()->urls());
}

// --- Jumps ------------------------------------------------------------------------------------

void ChatView::jumpToMessage(const QString& messageId)
{
    // Starts the jump and returns at once; a caller that must wait for it awaits _jumpToMessage
    // instead.
    detach(_jumpToMessage(messageId), "chat: jumping to a message");
}

// Loads the message if needed, scrolls to it and marks it for a moment. The id is taken by value,
// because the coroutine can outlive the caller's string.
QCoro::Task<> ChatView::_jumpToMessage(QString id)
{
    QPointer<ChatView> self(this);
    // The local copy keeps the controller alive during the wait even if the view is closed
    // meanwhile; after the wait the view has to be tested again.
    auto controller = controller_;
    co_await controller->ensureMessageLoaded(id);
    if (!self)
        co_return;
    // Lay out what the controller holds now, whether or not its listeners have run yet.
    syncState();
    // None means the list has no such row even after loading; the highlight is then cleared and a
    // toast tells the user.
    const std::optional<int> target = list_->offsetToReveal(id, 0.4);
    if (target)
        list_->animateToReveal(id, 0.4, 300ms);
    highlightId_ = target ? std::optional<QString>(id) : std::nullopt;
    list_->setHighlight(highlightId_);
    if (!target) {
        // Ends the countdown of an earlier jump, whose highlight has just been cleared.
        highlightTimer_.reset();
        const QString text = QStringLiteral("原消息尚未加载或已被移除");
        co_await showAppToast(this, text);
        co_return;
    }
    // Assigning the new timer discards the one before it, so a second jump within 1.4 seconds gets
    // its full time. The id is still compared, so that a callback clears no highlight but its own.
    highlightTimer_ = clock().singleShot(1400ms, [self, id] {
        if (self && self->highlightId_ == id) {
            self->highlightId_.reset();
            self->list_->setHighlight(std::nullopt);
        }
    });
}

// Takes a jump requested elsewhere if it names this chat, by both id and kind. It is called from
// the jump listener and after each new state, so it must put up with repeated calls.
void ChatView::takeUpPendingJump()
{
    const std::optional<PendingJump> jump = providers_.read(pendingJumpProvider);
    if (!jump || pendingJumpRunning_ || jump->targetId != args_.targetId || jump->isGroup != args_.isGroup)
        return;
    // Nothing is lost by returning here: the request stays in the provider, and the state that
    // ends loading brings syncState back to this point.
    if (controller_->state().loading)
        return;
    // Set before the deferred start, so that states arriving in between do not schedule the same
    // jump twice.
    pendingJumpRunning_ = true;
    QPointer<ChatView> self(this);
    const PendingJump copy = *jump;
    // Started from the event loop, since this method runs inside listeners and the jump itself
    // writes to the provider they listen to.
    QTimer::singleShot(0, this, [self, copy] {
        if (self)
            detach(self->_handlePendingJump(copy), "chat: taking up a pending jump");
    });
}

QCoro::Task<> ChatView::_handlePendingJump(PendingJump jump)
{
    QPointer<ChatView> self(this);
    auto controller = controller_;
    TimeSource& time = clock();
    try {
        // Cleared before the first wait, so the request is consumed once even if the load fails.
        // The listener this triggers finds no jump and returns.
        providers_.set(pendingJumpProvider, std::optional<PendingJump>());
        co_await controller->ensureMessageLoaded(jump.messageId, jump.message);
        if (self) {
            // The view can be closed during the load or during this pause, so it is tested after
            // each of them.
            co_await sleepFor(time, 150ms);
            if (self)
                co_await _jumpToMessage(jump.messageId);
        }
    } catch (...) {
        // A jump that cannot be made leaves the chat where it is.
    }
    // Reached after success and failure alike, so a jump that could not be made does not block
    // later ones.
    if (self)
        pendingJumpRunning_ = false;
}

} // namespace nalvo
