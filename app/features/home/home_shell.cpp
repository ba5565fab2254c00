#include "features/home/home_shell.h"

#include "core/config/app_config.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/unsent_store.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/search_view.h"
#include "features/home/home_session.h"
#include "features/home/shell_rules.h"
#include "features/shell/link_state_badge.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/empty_state.h"
#include "widgets/dialog_host.h"
#include "widgets/outside_text.h"
#include "widgets/text_fields.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace nalvo {

namespace home_detail {

namespace {

constexpr int kTitleBarHeight = 44;
constexpr int kRailWidth = 64;
constexpr int kListWidth = 300;
constexpr int kBorder = 4;

// A pair of panes: the list at its own width, the detail taking the rest.
QWidget* paneRow(QWidget* list, QWidget* detail, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    list->setParent(row);
    detail->setParent(row);
    list->setFixedWidth(kListWidth);
    h->addWidget(list);
    h->addWidget(detail, 1);
    return row;
}

QColor badgeRed(const QWidget*)
{
    return QColor(kBadgeRed);
}

void paintCountPill(QPainter& p, const QPointF& topRight, const QString& text, const QWidget* w)
{
    QFont f = themeFont(10, QFont::DemiBold);
    const qreal width = qMax<qreal>(16, QFontMetrics(f).horizontalAdvance(text) + 8);
    const QRectF pill(topRight.x() - width, topRight.y(), width, 16);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::of(w).surface, 1.5));
    p.setBrush(badgeRed(w));
    p.drawRoundedRect(pill, 8, 8);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, text);
    p.restore();
}

} // namespace

RailTab clampTab(RailTab tab)
{
    return RailTab(std::clamp(int(tab), 0, kRailTabCount - 1));
}

QPolygonF noticeTail(const QSizeF& box)
{
    const qreal w = box.width();
    const qreal h = box.height();
    return QPolygonF({QPointF(w, 0), QPointF(0, 0.42 * h), QPointF(w, 0.78 * h)});
}

// --- Caption buttons ------------------------------------------------------------------------

CaptionButton::CaptionButton(IconKind icon, QString tooltip, bool danger, QWidget* parent)
    : Tappable(parent), icon_(icon), danger_(danger)
{
    setFixedSize(46, kTitleBarHeight);
    setToolTip(tooltip); // own text
    setLabel(tooltip);
    setFocusRingRadius(4);
    setCursor(Qt::ArrowCursor);
}

void CaptionButton::setIcon(IconKind icon)
{
    icon_ = icon;
    update();
}

void CaptionButton::setActive(bool active)
{
    active_ = active;
    update();
}

void CaptionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Theme& t = Theme::of(this);
    QColor colour = t.mutedText;
    if (hover_ && danger_) {
        p.fillRect(rect(), QColor(0xFFE81123));
        colour = Qt::white;
    } else if (hover_) {
        p.fillRect(rect(), t.surfaceAlt);
        colour = t.text;
    }
    if (active_)
        colour = t.accent;
    paintIcon(p, icon_, QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), colour);
}

void CaptionButton::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void CaptionButton::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

// --- Drag area -------------------------------------------------------------------------------

DragArea::DragArea(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setMinimumHeight(kTitleBarHeight);
}

void DragArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    detachStarted([&] { return providers_.read(windowManagerProvider)->startDragging(); },
                  "title bar: moving the window");
}

void DragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        detach(toggleMaximised(), "title bar: maximising or restoring the window");
}

QCoro::Task<> DragArea::toggleMaximised()
{
    try {
        auto wm = providers_.read(windowManagerProvider);
        const bool maximised = co_await wm->isMaximized();
        if (maximised)
            co_await wm->restore();
        else
            co_await wm->maximize();
    } catch (...) {
        logCaught("title bar: maximising or restoring the window");
    }
}

// --- Notice pill -------------------------------------------------------------------------------

NoticePill::NoticePill(ProviderContainer& providers, ShellNotice notice, QWidget* parent)
    : Tappable(parent), providers_(providers), notice_(std::move(notice))
{
    setObjectName(QStringLiteral("noticePill"));
    setLabel(notice_.title);
    setFocusRingRadius(13);
    connect(this, &Tappable::tapped, this, [this] {
        try {
            providers_.read(openShellNoticeProvider)(providers_, notice_);
        } catch (...) {
            logCaught("title bar: opening a notice");
        }
    });
    avatar_ =
        new Avatar(providers_,
                   AvatarSpec{.url = notice_.avatar,
                              .name = notice_.title,
                              .radius = 13,
                              .isGroup = notice_.isGroup,
                              .groupId = notice_.isGroup ? std::optional<QString>(notice_.targetId) : std::nullopt,
                              .userId = notice_.isGroup ? std::nullopt : std::optional<QString>(notice_.targetId)},
                   this);
    avatar_->setCircular(true);
    avatar_->move(0, 4);
    avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(34);
    setFixedWidth(sizeHint().width());
}

QSize NoticePill::sizeHint() const
{
    const QFont bold = themeFont(13, QFont::DemiBold);
    const QFont normal = themeFont(13);
    const int text = QFontMetrics(bold).horizontalAdvance(notice_.title)
        + QFontMetrics(normal).horizontalAdvance(QStringLiteral("   ") + notice_.body);
    return {qMin(420, 26 + 8 + 24 + text), 34};
}

void NoticePill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour of the user's own chat bubbles, with their text colour, darker under the pointer.
    const ChatBubbleColors& bubbles = ChatBubbleColors::of(this);
    QColor fill = bubbles.mineBubble;
    if (hover_)
        fill = fill.darker(110);
    const QRectF bubble(26 + 6, 4, width() - 32, 26);
    QPolygonF tail = noticeTail(QSizeF(6, 14));
    tail.translate(bubble.left() - 6 + 0.5, bubble.top() + 6);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPolygon(tail);
    p.drawRoundedRect(bubble, 13, 13);
    const QRect textBox = bubble.toRect().adjusted(12, 0, -12, 0);
    const QFont bold = themeFont(13, QFont::DemiBold);
    const QFont normal = themeFont(13);
    const QString title = elidedOneLine(QFontMetrics(bold), notice_.title, textBox.width());
    p.setFont(bold);
    p.setPen(bubbles.mineText);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, title);
    const int used = QFontMetrics(bold).horizontalAdvance(title);
    const int rest = textBox.width() - used;
    if (rest > 0) {
        p.setFont(normal);
        p.drawText(textBox.adjusted(used, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   elidedOneLine(QFontMetrics(normal), QStringLiteral("   ") + notice_.body, rest));
    }
}

void NoticePill::setOpacity(qreal opacity)
{
    opacity = qBound(0.0, opacity, 1.0);
    if (opacity == opacity_)
        return;
    opacity_ = opacity;
    // An effect only while fading: at rest the pill paints straight to the title bar.
    if (opacity_ >= 1.0) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity_);
}

void NoticePill::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void NoticePill::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

// --- Title bar ---------------------------------------------------------------------------------

TitleBar::TitleBar(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(kTitleBarHeight);
    setProperty(kToastAlwaysClearanceProperty, kTitleBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new AppLogo(24, this));
    row->addSpacing(8);
    auto* title = new QLabel(QStringLiteral(NALVO_PRODUCT_NAME), this);
    title->setFont(themeFont(Theme::fontBody, QFont::DemiBold));
    row->addWidget(title);
    row->addSpacing(10);
    row->addWidget(new LinkStateBadge(providers_, this), 0, Qt::AlignVCenter); // shown while the link is down
    drag_ = new DragArea(providers_, this);
    row->addSpacing(8);
    row->addWidget(drag_, 1);
    pin_ = new CaptionButton(IconKind::pin, QStringLiteral("置顶"), false, this);
    minimize_ = new CaptionButton(IconKind::minimize, QStringLiteral("最小化"), false, this);
    maximize_ = new CaptionButton(IconKind::maximize, QStringLiteral("最大化"), false, this);
    close_ = new CaptionButton(IconKind::close, QStringLiteral("关闭"), true, this);
    for (auto* b : {pin_, minimize_, maximize_, close_})
        row->addWidget(b);

    connect(pin_, &CaptionButton::tapped, this, [this] { detach(toggleAlwaysOnTop(), "title bar: always-on-top"); });
    connect(minimize_, &CaptionButton::tapped, this, [this] {
        detachStarted([&] { return providers_.read(windowManagerProvider)->minimize(); },
                      "title bar: minimising the window");
    });
    connect(maximize_, &CaptionButton::tapped, this,
            [this] { detach(toggleMaximise(), "title bar: maximising or restoring the window"); });
    connect(close_, &CaptionButton::tapped, this, [this] {
        detachStarted([&] { return providers_.read(windowManagerProvider)->close(); }, "title bar: closing the window");
    });
    // What is listed when the bar is built is simply there; changes from now on move.
    showNotices(providers_.read(shellNoticesProvider), false);
    providers_.watch(this, shellNoticesProvider, [this](const std::vector<ShellNotice>& n) { showNotices(n); });
    // The pin is this title bar's flag; the next title bar starts unpinned, so the window must
    // not stay on top past the page (the login page has no button to undo it).
    onPageEnd(this, this, [this] {
        if (!alwaysOnTop_)
            return;
        alwaysOnTop_ = false;
        detachStarted([&] { return providers_.read(windowManagerProvider)->setAlwaysOnTop(false); },
                      "title bar: ending always-on-top");
    });
}

QCoro::Task<> TitleBar::toggleAlwaysOnTop()
{
    QPointer<TitleBar> self(this);
    alwaysOnTop_ = !alwaysOnTop_;
    pin_->setIcon(alwaysOnTop_ ? IconKind::pinFilled : IconKind::pin);
    pin_->setActive(alwaysOnTop_);
    const bool wanted = alwaysOnTop_;
    try {
        auto wm = providers_.read(windowManagerProvider);
        co_await wm->setAlwaysOnTop(wanted);
    } catch (...) {
        logCaught("title bar: always-on-top");
    }
}

QCoro::Task<> TitleBar::toggleMaximise()
{
    QPointer<TitleBar> self(this);
    try {
        auto wm = providers_.read(windowManagerProvider);
        const bool maximised = co_await wm->isMaximized();
        if (maximised) {
            co_await wm->restore();
            if (!self)
                co_return;
            maximised_ = false;
        } else {
            co_await wm->maximize();
            if (!self)
                co_return;
            maximised_ = true;
        }
        maximize_->setIcon(maximised_ ? IconKind::restore : IconKind::maximize);
        maximize_->setToolTip(maximised_ ? QStringLiteral("还原") : QStringLiteral("最大化"));
        maximize_->setAccessibleName(maximize_->toolTip());
    } catch (...) {
        logCaught("title bar: maximising or restoring the window");
    }
}

void TitleBar::showNotices(const std::vector<ShellNotice>& notices, bool animate)
{
    const ShellNotice* newest = notices.empty() ? nullptr : &notices.back();
    if (pill_ && newest && pill_->notice().id == newest->id)
        return;
    if (!pill_ && !newest)
        return;
    // The old pill leaves (fading and sliding up) while the new one enters (fading in and
    // sliding up into place); a third change cuts the earlier leaver short.
    if (leaving_)
        leaving_->deleteLater();
    leaving_ = pill_;
    if (leaving_)
        leaving_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_ = nullptr;
    if (newest) {
        pill_ = new NoticePill(providers_, *newest, this);
        pill_->setOpacity(0.0);
        pill_->show();
    }
    if (animate) {
        startMotion();
        return;
    }
    motionDone_ = 1.0;
    placePill();
}

QPoint TitleBar::pillHome(const NoticePill* pill) const
{
    const QRect area = drag_->geometry();
    return QPoint(area.center().x() - pill->width() / 2, (height() - pill->height()) / 2);
}

void TitleBar::startMotion()
{
    motionStart_ = providers_.read(serviceSettingsProvider).clock().monotonic();
    motionDone_ = 0.0;
    placePill();
    if (!motion_ || !motion_->active())
        motion_ = providers_.read(serviceSettingsProvider).clock().every(std::chrono::milliseconds(16), [this] {
            stepMotion();
        });
}

void TitleBar::stepMotion()
{
    const auto elapsed = providers_.read(serviceSettingsProvider).clock().monotonic() - motionStart_;
    const qreal t = qBound(0.0, std::chrono::duration<qreal, std::milli>(elapsed).count() / kNoticeMotion.count(), 1.0);
    motionDone_ = 1.0 - (1.0 - t) * (1.0 - t); // eases out
    placePill();
    if (t < 1.0)
        return;
    if (leaving_)
        leaving_->deleteLater();
    leaving_ = nullptr;
    if (motion_)
        motion_->cancel();
}

void TitleBar::placePill()
{
    const qreal k = motionDone_;
    if (pill_) {
        pill_->move(pillHome(pill_) + QPoint(0, qRound((1.0 - k) * kNoticeSlide)));
        pill_->setOpacity(k);
    }
    if (leaving_) {
        leaving_->move(pillHome(leaving_) - QPoint(0, qRound(k * kNoticeSlide)));
        leaving_->setOpacity(1.0 - k);
        if (k >= 1.0)
            leaving_->hide();
    }
}

void TitleBar::resizeEvent(QResizeEvent*)
{
    placePill();
}

void TitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Theme& t = Theme::of(this);
    p.fillRect(rect(), t.surface);
    p.fillRect(QRect(0, height() - 1, width(), 1), t.border);
}

// --- Rail -------------------------------------------------------------------------------------

RailIcon::RailIcon(QString label, IconKind icon, QWidget* parent)
    : Tappable(parent), label_(std::move(label)), icon_(icon)
{
    setFixedSize(kRailWidth, 56);
    setToolTip(label_); // own text
    setLabel(label_);
    updateAccessible();
}

void RailIcon::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    // The open page's item reads as chosen.
    setAccessibleSelected(selected);
    updateAccessible();
    update();
}

void RailIcon::setBadgeCount(std::int64_t count)
{
    if (badge_ == count)
        return;
    badge_ = count;
    updateAccessible();
    update();
}

QString RailIcon::badgeText() const
{
    return countBadgeText(badge_);
}

void RailIcon::updateAccessible()
{
    setAccessibleDescription(badge_ >= 1 ? QString::number(badge_) + QStringLiteral(" 条未读") : QString());
}

void RailIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const QRectF square(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40);
    if (selected_ || hover_) {
        QColor tint = t.accent;
        tint.setAlphaF(selected_ ? 0.14 : 0.07);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(square, 10, 10);
    }
    paintIcon(p, icon_, QRectF(square.center().x() - 11, square.center().y() - 11, 22, 22),
              selected_ ? t.accent : t.mutedText);
    const QString text = badgeText();
    if (!text.isEmpty())
        paintCountPill(p, QPointF(square.right() + 6, square.top() - 4), text, this);
}

void RailIcon::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void RailIcon::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

RailMenuButton::RailMenuButton(QWidget* parent) : Tappable(parent)
{
    setFixedSize(kRailWidth, 56);
    setLabel(QStringLiteral("设置"));
    setToolTip(QStringLiteral("设置"));
}

void RailMenuButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const QRectF square(width() / 2.0 - 20, height() / 2.0 - 20, 40, 40);
    if (hover_) {
        QColor tint = t.accent;
        tint.setAlphaF(0.07);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(square, 10, 10);
    }
    paintIcon(p, IconKind::settings, QRectF(square.center().x() - 11, square.center().y() - 11, 22, 22), t.mutedText);
}

void RailMenuButton::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void RailMenuButton::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

SideRail::SideRail(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("sideRail"));
    setFixedWidth(kRailWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 14, 0, 12);
    col->setSpacing(4);
    avatar_ = new Avatar(providers_, AvatarSpec{.radius = 19}, this);
    col->addWidget(avatar_, 0, Qt::AlignHCenter);
    auto* divider = new QWidget(this);
    divider->setFixedSize(28, 1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, Theme::of(parent).border);
    divider->setPalette(pal);
    col->addSpacing(8);
    col->addWidget(divider, 0, Qt::AlignHCenter);
    col->addSpacing(8);
    items_[int(RailTab::messages)] = new RailIcon(QStringLiteral("消息"), IconKind::messages, this);
    items_[int(RailTab::contacts)] = new RailIcon(QStringLiteral("通讯录"), IconKind::contacts, this);
    items_[int(RailTab::groups)] = new RailIcon(QStringLiteral("群聊"), IconKind::groups, this);
    for (auto* item : items_)
        col->addWidget(item);
    col->addStretch(1);
    settings_ = new RailMenuButton(this);
    col->addWidget(settings_);

    connect(item(RailTab::messages), &RailIcon::tapped, this,
            [this] { providers_.set(railTabProvider, RailTab::messages); });
    connect(item(RailTab::contacts), &RailIcon::tapped, this, [this] {
        providers_.set(railTabProvider, RailTab::contacts);
        detachStarted([&] { return providers_.notifier(friendRequestsProvider)->refresh(); },
                      "rail: refreshing the friend requests");
    });
    connect(item(RailTab::groups), &RailIcon::tapped, this,
            [this] { providers_.set(railTabProvider, RailTab::groups); });
    connect(settings_, &RailMenuButton::tapped, this, [this] {
        try {
            providers_.read(settingsDialogOpenerProvider)(providers_, this);
        } catch (...) {
            logCaught("rail: opening the settings");
        }
    });

    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, authControllerProvider, again);
    providers_.watch(this, railTabProvider, again);
    providers_.watch(this, conversationsProvider, again);
    providers_.watch(this, friendPendingCountProvider, again);
    rebuild();
}

void SideRail::rebuild()
{
    const AuthState auth = providers_.read(authControllerProvider);
    AvatarSpec spec{.url = auth.user ? auth.user->avatar : std::nullopt,
                    .name = auth.user ? auth.user->displayName() : QString(),
                    .radius = 19};
    if (avatar_->spec().url != spec.url || avatar_->spec().name != spec.name)
        avatar_->setSpec(spec);
    const RailTab tab = providers_.read(railTabProvider);
    for (int i = 0; i < kRailTabCount; ++i)
        items_[i]->setSelected(tab == RailTab(i));
    std::int64_t unread = 0;
    if (const ConversationList* list = providers_.read(conversationsProvider).valuePtr())
        unread = unreadTotal(*list);
    item(RailTab::messages)->setBadgeCount(unread);
    int pending = 0;
    try {
        pending = providers_.read(friendPendingCountProvider);
    } catch (...) {
        // No count while the requests cannot be read: the badge shows none.
    }
    item(RailTab::contacts)->setBadgeCount(pending);
    item(RailTab::groups)->setBadgeCount(0);
}

void SideRail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const Theme& t = Theme::of(this);
    p.fillRect(rect(), t.pageBackground);
    p.fillRect(QRect(width() - 1, 0, 1, height()), t.border);
}

// --- Chat pane -------------------------------------------------------------------------------

ChatPane::ChatPane(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("chatPane"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    empty_ =
        new NalvoEmptyState(QStringLiteral("让联系，自然一点"),
                            QStringLiteral("选一个朋友，聊聊今天的小事。\n每一份心意，都在澜珀相遇。"), false, this);
    col->addWidget(empty_);
    providers_.watch(this, selectedConversationProvider, [this](const auto&) { rebuild(); });
    rebuild();
}

void ChatPane::rebuild()
{
    const ConversationPtr selected = providers_.read(selectedConversationProvider);
    if (!selected) {
        if (view_)
            view_->deleteLater();
        view_ = nullptr;
        key_.reset();
        empty_->show();
        return;
    }
    const ChatKey key{selected->isGroup, selected->targetId};
    const ChatViewArgs args{.targetId = selected->targetId,
                            .title = selected->title ? *selected->title : selected->targetId,
                            .isGroup = selected->isGroup,
                            .avatar = selected->avatar};
    if (view_ && key_ == key) {
        // The same chat: its view and state stay, with the title and avatar of now.
        if (auto* receiver = dynamic_cast<ChatArgsReceiver*>(view_.data()))
            receiver->setChatArgs(args);
        return;
    }
    if (view_) {
        // Out of the layout at once: until it is deleted it would share the pane's height
        // with the new view.
        layout()->removeWidget(view_);
        view_->hide();
        view_->deleteLater();
    }
    key_ = key;
    try {
        view_ = providers_.read(chatViewFactoryProvider)(providers_, args, this);
    } catch (...) {
        view_ = nullptr;
    }
    if (view_) {
        view_->setProperty("chatKey",
                           QString::fromLatin1(key.isGroup ? "true" : "false") + QLatin1Char('_') + key.targetId);
        layout()->addWidget(view_);
        view_->show();
        // A chat just opened is written in: the keyboard goes to its compose box, wherever it
        // was (the list row that opened it, a search result).
        for (QWidget* w : view_->findChildren<QWidget*>()) // the compose area has no meta-object of its own
            if (auto* compose = dynamic_cast<ComposeArea*>(w)) {
                compose->focusInput();
                break;
            }
    }
    empty_->setVisible(!view_);
}

void ChatPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).surface);
}

// --- Resize borders ------------------------------------------------------------------------------

ResizeBorder::ResizeBorder(ProviderContainer& providers, Qt::Edges edges, QWidget* parent)
    : QWidget(parent), providers_(providers), edges_(edges)
{
    const bool horizontal = edges == Qt::TopEdge || edges == Qt::BottomEdge;
    const bool vertical = edges == Qt::LeftEdge || edges == Qt::RightEdge;
    if (horizontal)
        setCursor(Qt::SizeVerCursor);
    else if (vertical)
        setCursor(Qt::SizeHorCursor);
    else if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        setCursor(Qt::SizeFDiagCursor);
    else
        setCursor(Qt::SizeBDiagCursor);
}

void ResizeBorder::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    detachStarted([&] { return providers_.read(windowManagerProvider)->startResizing(edges_); },
                  "window border: resizing the window");
}

} // namespace home_detail

// --- The shell ----------------------------------------------------------------------------------

using namespace home_detail;

HomeShell::HomeShell(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("homeShell"));
    // The signed-in account's page: what is opened from it ends with it.
    markPage(this);
    // Toasts stay under the title bar and the panes' headers (the open chat's name).
    setProperty(kToastClearanceProperty, kTitleBarHeight + kPaneSearchBarHeight);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    title_ = new TitleBar(providers_, this);
    col->addWidget(title_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail_ = new SideRail(providers_, this);
    row->addWidget(rail_);
    main_ = new QStackedWidget(this);
    row->addWidget(main_, 1);
    col->addLayout(row, 1);

    list_ = new ConversationListPane(providers_, main_);
    chat_ = new ChatPane(providers_, main_);
    auto* messages = panes_[int(RailTab::messages)];
    auto* contacts = panes_[int(RailTab::contacts)];
    auto* groups = panes_[int(RailTab::groups)];
    messages[0] = list_;
    messages[1] = chat_;
    const ShellPanes factories = providers_.read(shellPanesProvider);
    contacts[0] = factories.contactsList(providers_, main_);
    contacts[1] = factories.contactProfile(providers_, main_);
    groups[0] = factories.groupsList(providers_, main_);
    groups[1] = factories.groupPlaceholder(providers_, main_);
    for (auto& pair : panes_)
        main_->addWidget(paneRow(pair[0], pair[1], main_));

    providers_.watch(this, railTabProvider, [this](RailTab tab) { main_->setCurrentIndex(int(clampTab(tab))); });
    main_->setCurrentIndex(int(clampTab(providers_.read(railTabProvider))));
    // Signed in, the keyboard starts in the search field above the conversations.
    setPageStartFocus(this, list_->searchField());

    for (Qt::Edges e : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                        Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                        Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge})
        borders_.push_back(new ResizeBorder(providers_, e, this));

    // The session's work (chat warm-up, taskbar badge) runs while this page is up. It ends at
    // once with the page rather than a loop turn later, so no list arriving meanwhile
    // reaches it.
    session_ = providers_.listen(homeSessionProvider, [](const bool*, const bool&) {});
    tellOfUnsent();
    onPageEnd(this, this, [this] {
        session_.close();
        providers_.invalidate(homeSessionProvider);
    });
}

HomeShell::~HomeShell() = default;

void HomeShell::tellOfUnsent()
{
    std::size_t count = 0;
    try {
        count = providers_.read(unsentStoreProvider)->all().size();
    } catch (...) {
        logCaught("home: counting the unsent messages");
    }
    if (count == 0)
        return;
    // Once the page is up: the toast stands over it.
    QPointer<HomeShell> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, count] {
            if (self)
                detach(showAppToast(self, QStringLiteral("有 %1 条消息上次未发出，已放回原来的聊天，可重发").arg(count),
                                    ToastOptions{.duration = std::chrono::seconds(5)}),
                       "home: telling of the unsent messages");
        },
        Qt::QueuedConnection);
}

void HomeShell::resizeEvent(QResizeEvent*)
{
    placeBorders();
}

void HomeShell::placeBorders()
{
    const int w = width();
    const int h = height();
    for (ResizeBorder* b : borders_) {
        const Qt::Edges e = b->edges();
        const int x = e & Qt::LeftEdge ? 0 : (e & Qt::RightEdge ? w - kBorder : kBorder);
        const int y = e & Qt::TopEdge ? 0 : (e & Qt::BottomEdge ? h - kBorder : kBorder);
        const int bw = (e & (Qt::LeftEdge | Qt::RightEdge)) ? kBorder : w - 2 * kBorder;
        const int bh = (e & (Qt::TopEdge | Qt::BottomEdge)) ? kBorder : h - 2 * kBorder;
        b->setGeometry(x, y, bw, bh);
        b->raise();
    }
}

} // namespace nalvo
