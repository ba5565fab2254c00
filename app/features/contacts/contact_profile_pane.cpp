/*
 * Shows the contacts tab's detail pane and builds the friend's card in it. ContactProfilePane
 * watches the contacts view, the selected friend and the friend list; on a change rebuild() picks
 * the page and keeps the present one when it already has the right type. ProfileCard builds its
 * child widgets from one friend record, and does so again when something it draws changes or the
 * palette does. A menu action runs as a coroutine that may outlive the card, so it reports its
 * result over the pane.
 */
#include "features/contacts/contact_profile_pane.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/utils/official_accounts.h"
#include "features/contacts/blocklist_page.h"
#include "features/contacts/contacts_state.h"
#include "widgets/buttons.h"
#include "widgets/contacts_colors.h"
#include "widgets/page_header.h"
#include "widgets/row_avatars.h"
#include "features/contacts/friend_actions.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/new_friends_page.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/empty_state.h"
#include "widgets/peer_status_badges.h"
#include "widgets/person_card_rules.h"
#include "widgets/popup_menu.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "core/theme/theme.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

namespace {
constexpr int kProfileMenuRowHeight = 40;
} // namespace

namespace contacts_detail {

// --- the account-number chip --------------------------------------------------------------------

TesmarIdChip::TesmarIdChip(QString tesmarId, QWidget* parent)
    : Tappable(parent), tint_(new Transition(this, kHoverFadeMs)), tesmarId_(std::move(tesmarId))
{
    // sizeHint() measures text(), so tesmarId_ must be set before this; the initialiser list has
    // done that.
    setFixedSize(sizeHint());
    setLabel(text());
    // Half the chip's height of 26, so the focus ring follows the round ends of the pill.
    setFocusRingRadius(13);
}

qreal TesmarIdChip::hoverTint() const
{
    return tint_->value();
}

QString TesmarIdChip::text() const
{
    return QStringLiteral(NALVO_PRODUCT_NAME "号 ") + tesmarId_;
}

QSize TesmarIdChip::sizeHint() const
{
    // The 42 extra pixels are 12 before the text, 24 for the copy icon and 6 to spare. A text 100
    // wide gives a chip 142 wide, in which paintEvent() leaves 106 for the text. Change the
    // numbers there and here together.
    return {QFontMetrics(themeFont(Theme::fontSmall)).horizontalAdvance(text()) + 24 + 18, 26};
}

void TesmarIdChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const ContactsColors c = ContactsColors::of(this);
    // One tint value mixes the text, icon and fill colours, so they fade in step.
    const QColor fg = tint_->mix(t.mutedText, c.brand);
    p.setPen(Qt::NoPen);
    p.setBrush(tint_->mix(t.surfaceAlt, c.softBrand));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(fg);
    p.setFont(themeFont(Theme::fontSmall));
    p.drawText(QRect(12, 0, width() - 12 - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The 14 px icon starts 24 px before the right edge, which leaves 10 px beside it; in the 26
    // px height it starts at y 6.
    paintIcon(p, IconKind::copy, QRectF(width() - 24, (height() - 14) / 2.0, 14, 14), fg);
}

void TesmarIdChip::enterEvent(QEnterEvent*)
{
    tint_->setTarget(1);
}

void TesmarIdChip::leaveEvent(QEvent*)
{
    tint_->setTarget(0);
}

// --- the info card ------------------------------------------------------------------------------

namespace {

class InfoCard final : public QWidget {
public:
    InfoCard(const Friend& f, QWidget* parent) : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 4, 16, 4);
        column->setSpacing(1); // room for the dividers painted between the rows
        const auto rows = personCardRows(f, PersonCard::contacts, QDateTime::currentDateTime());
        for (const auto& r : rows) {
            auto* line = new QWidget(this);
            line->setFixedHeight(44);
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            auto* label = new QLabel(line);
            label->setTextFormat(Qt::PlainText);
            label->setText(r.label);
            label->setFixedWidth(56);
            label->setForegroundRole(QPalette::PlaceholderText);
            auto* value = new QLabel(line);
            setOutsideText(value, r.value);
            value->setObjectName(QStringLiteral("value"));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (r.placeholder)
                value->setForegroundRole(QPalette::PlaceholderText);
            h->addWidget(label);
            h->addWidget(value, 1);
            column->addWidget(line);
            lines_.push_back(line);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor border = Theme::of(this).border;
        p.setPen(QPen(border, 1));
        // The half-pixel inset puts the 1 px pen on whole pixels. Without it antialiasing would
        // spread the line over two pixels and the widget's edge would cut off the outer half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // Written as i + 1 < size() because size() - 1 would wrap around to a huge number when
        // there are no rows. Three rows get two dividers.
        for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
            const QRect g = lines_[i]->geometry();
            // QRect::bottom() is the last pixel inside the row, so one below it is the layout's 1
            // px gap. A first row at y 4 with height 44 ends at 47, its divider is at 48 and the
            // next row starts at 49.
            p.fillRect(QRect(g.left(), g.bottom() + 1, g.width(), 1), border);
        }
    }

private:
    std::vector<QWidget*> lines_;
};

} // namespace

// --- the card -------------------------------------------------------------------------------------

ProfileCard::ProfileCard(ProviderContainer& providers, FriendPtr f, QWidget* parent)
    : QWidget(parent), providers_(providers), friend_(std::move(f))
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // build() uses layout() and friend_ without checking them, so the column must be installed
    // first and the card needs a friend from the start.
    build();
}

void ProfileCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Borders and icons are drawn in the theme's colours: built again under a new one.
    if (event->type() == QEvent::PaletteChange && layout() && friend_ && !rebuilding_) {
        // The flag keeps a palette change that arrives during build() from starting a second build
        // inside the first.
        rebuilding_ = true;
        build();
        rebuilding_ = false;
    }
}

namespace {

// Everything of a record that the card draws: two records alike here give the same card.
bool drawsTheSame(const Friend& a, const Friend& b)
{
    // The official flag is compared as a result of its own because it also depends on the
    // username, which is not compared directly; it decides about the badge and the menu.
    if (a.id != b.id || a.displayName() != b.displayName() || a.avatar != b.avatar || a.tesmarId != b.tesmarId
        || isOfficialAccount(a.tesmarId, a.id, a.username) != isOfficialAccount(b.tesmarId, b.id, b.username))
        return false;
    // One time for both records, so a row that depends on the clock cannot differ just because
    // time passed between the two calls.
    const QDateTime now = QDateTime::currentDateTime();
    return personCardRows(a, PersonCard::contacts, now) == personCardRows(b, PersonCard::contacts, now);
}

} // namespace

void ProfileCard::setFriend(FriendPtr f)
{
    // Background reloads hand over a new record for the same friend every time; building the
    // card again would close its open menu and reset its scroll and hover for nothing.
    const bool same = friend_ && f && drawsTheSame(*friend_, *f);
    // The new record is kept even when nothing is redrawn: shownFriend() then matches what the
    // pane handed over, and copying, chatting and the menu work with the latest data.
    friend_ = std::move(f);
    if (!same)
        build();
}

void ProfileCard::build()
{
    // Rebuilt from the record whenever it changes: every child goes, the menu too.
    QLayout* column = layout();
    // Taking an item out of the layout does not delete its widget, so the two are freed
    // separately. deleteLater() keeps a child alive until control is back in the event loop, in
    // case one of its own events or signals led here.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const Friend& f = *friend_;
    const bool official = isOfficialAccount(f.tesmarId, f.id, f.username);
    const QString name = f.displayName();

    auto* header = new PageHeader(name, this);
    title_ = header->titleLabel();
    // The old button and menu are about to be deleted, and an official account gets no new ones,
    // so for it both pointers stay null.
    menuButton_ = nullptr;
    menu_ = nullptr;
    if (!official) {
        menuButton_ = new QToolButton(header);
        menuButton_->setIcon(themeIcon(IconKind::more, Theme::of(this).mutedText, 20));
        menuButton_->setToolTip(QStringLiteral("更多"));
        menuButton_->setAccessibleName(QStringLiteral("更多"));
        menuButton_->setAutoRaise(true);
        // Kept with the card (not deleted on close) so it can open again.
        menu_ = makePopupMenu(menuButton_, kProfileMenuRowHeight);
        menu_->setAttribute(Qt::WA_DeleteOnClose, false);
        menu_->setObjectName(QStringLiteral("profileMenu"));
        addPopupMenuItem(menu_, QStringLiteral("delete"), IconKind::personRemove, QStringLiteral("删除好友"));
        addPopupMenuItem(menu_, QStringLiteral("block"), IconKind::block, QStringLiteral("拉黑"), true);
        // popup() returns at once, unlike exec(), so no nested event loop runs inside a card that
        // may be rebuilt while the menu is open. The menu opens at the button's lower left corner.
        connect(menuButton_, &QToolButton::clicked, this,
                [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
        // The entry's data string is what _onMenuAction() passes to friendActionOf(), so the entry
        // names and that function must agree.
        connect(menu_, &QMenu::triggered, this, [this](QAction* action) {
            detach(_onMenuAction(action->data().toString()), "contact profile: a menu action");
        });
        header->addTrailing(menuButton_);
    }
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    body_ = new QWidget(scroll);
    body_->setBackgroundRole(QPalette::Base);
    auto* outer = new QHBoxLayout(body_);
    auto* inner = new QWidget(body_);
    // With the stretches of 1, 10 and 1 the content takes ten twelfths of the width until it
    // reaches this limit, then the sides share the rest and centre it. Of 480 px to share it gets
    // 400; of 720 it gets 420 and each side 150.
    inner->setMaximumWidth(420);
    outer->addStretch(1);
    outer->addWidget(inner, 10);
    outer->addStretch(1);
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(0, 28, 0, 28);
    stack->setSpacing(12);

    auto* avatar = new Avatar(
        providers_, AvatarSpec{.url = f.avatar, .name = name, .radius = 40, .userId = f.id, .forceOfficial = official},
        inner);
    stack->addWidget(avatar, 0, Qt::AlignHCenter);

    auto* nameRow = new QHBoxLayout;
    nameRow->addStretch(1);
    name_ = new QLabel(inner);
    // QLabel guesses the format by default and could render markup in a name; plain text shows the
    // characters as they are.
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(themeFont(Theme::fontHeadline, QFont::DemiBold));
    // Cut at 360 px, short of the column's 420, to leave room for the badge beside a long name.
    name_->setText(elided(name_->font(), name, 360));
    nameRow->addWidget(name_);
    badge_ = nullptr;
    if (official) {
        badge_ = new OfficialBadge(inner);
        nameRow->addWidget(badge_);
    }
    nameRow->addStretch(1);
    stack->addLayout(nameRow);

    chip_ = nullptr;
    if (f.tesmarId && !f.tesmarId->isEmpty()) {
        chip_ = new TesmarIdChip(*f.tesmarId, inner);
        connect(chip_, &TesmarIdChip::clicked, this,
                [this] { detach(_copyTesmarId(), "contact profile: copying the account id"); });
        stack->addWidget(chip_, 0, Qt::AlignHCenter);
    }

    stack->addWidget(new PeerStatusBadges(providers_, f.id, Qt::AlignHCenter, inner));

    stack->addWidget(new InfoCard(f, inner));

    send_ = makeFilledButton(QStringLiteral("发送消息"), ButtonTone::accent, inner);
    send_->setIcon(themeIcon(IconKind::chat, Qt::white, 18));
    send_->setFixedSize(160, 42);
    connect(send_, &QPushButton::clicked, this, [this] { _openChat(); });
    stack->addWidget(send_, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // Called once the body has its layout, since a layout added afterwards can leave the body
    // invisible. The scroll area owns the body from here on.
    scroll->setWidget(body_);
    column->addWidget(scroll);
}

QCoro::Task<> ProfileCard::_copyTesmarId()
{
    // The number is copied without surrounding spaces, and one made only of spaces leaves the
    // clipboard alone.
    const QString number = friend_->tesmarId.value_or(QString()).trimmed();
    if (number.isEmpty())
        co_return;
    QGuiApplication::clipboard()->setText(number);
    if (QGuiApplication::clipboard()->text() != number)
        co_return; // the write did not take: nothing to report
    const QString copied = QStringLiteral("已复制" NALVO_PRODUCT_NAME "号");
    co_await showAppToast(this, copied);
}

void ProfileCard::_openChat()
{
    const Friend& f = *friend_;
    openChat(providers_, ChatKey{false, f.id}, ChatEntryHint{.title = f.displayName(), .avatar = f.avatar});
}

QCoro::Task<> ProfileCard::_onMenuAction(QString action)
{
    const FriendAction kind = friendActionOf(action);
    // A copy, because setFriend() may replace friend_ while the action is waiting; the id used
    // afterwards must be that of the friend the action was started for.
    const FriendPtr target = friend_;
    ProviderContainer& providers = providers_;
    // The action's own refresh replaces this card (the friend leaves the list), so what comes
    // after it is checked against, and shown over, the pane that holds the card.
    QPointer<QWidget> pane(parentWidget() ? parentWidget() : this);
    const std::optional<QString> failure =
        co_await confirmAndRunFriendAction(providers, this, pane, target->id, target->displayName(), kind);
    // The result has three cases: no value ends quietly, a null string means success, and any
    // other string is the reason of the failure.
    if (!failure || !pane)
        co_return;
    if (!failure->isNull()) {
        const QString text = friendActionFailedText(kind, *failure);
        co_await showAppError(pane, text);
        co_return;
    }
    // Clearing the selection makes the pane show its empty page when it is in the profile view.
    // From the wait on, only locals are used, because the card itself may already be destroyed.
    providers.set(selectedFriendProvider, FriendPtr());
    deselectPrivateChatWith(providers, target->id);
    const QString done = friendActionDoneText(kind);
    co_await showAppToast(pane, done);
}

} // namespace contacts_detail

using namespace contacts_detail;

ContactProfilePane::ContactProfilePane(ProviderContainer& providers, QWidget* parent)
    : QWidget(parent), providers_(providers)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The value passed in is ignored and rebuild() reads the providers afresh, so one callback
    // serves the three of them.
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, contactsViewProvider, again);
    providers_.watch(this, selectedFriendProvider, again);
    providers_.watch(this, friendsProvider, again);
}

// This name hides QWidget::show(), so showing the pane itself needs a call through QWidget.
void ContactProfilePane::show(QWidget* next)
{
    if (content_) {
        // The deletion waits for the event loop, so the old page leaves the layout and is hidden
        // now; otherwise both pages would share the pane until then.
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = next;
    layout_->addWidget(next);
    next->show();
}

void ContactProfilePane::rebuild()
{
    // The two special pages are tested first, so they win over a selected friend, whose selection
    // stays untouched meanwhile.
    const auto view = providers_.read(contactsViewProvider);
    if (view == ContactsView::newFriends) {
        if (!qobject_cast<NewFriendsPage*>(content_))
            show(new NewFriendsPage(providers_, this));
        return;
    }
    if (view == ContactsView::blocklist) {
        // BlocklistPage loads in its constructor, so keeping the present one avoids a new load
        // each time the selection or the friend list changes.
        if (!qobject_cast<BlocklistPage*>(content_))
            show(new BlocklistPage(providers_, this));
        return;
    }
    FriendPtr f = providers_.read(selectedFriendProvider);
    if (f) {
        const auto friends = providers_.read(friendsProvider);
        // The selected record may be older than the list, so the list's record with the same id
        // takes its place. An id that is no longer listed gives null and with it the empty page.
        // While the list has no value, the selected record is used as it is.
        if (const FriendList* list = friends.valuePtr()) {
            const QString id = f->id;
            auto it = std::find_if(list->begin(), list->end(), [&](const FriendPtr& x) { return x->id == id; });
            f = it != list->end() ? *it : nullptr;
        }
    }
    if (!f) {
        if (!qobject_cast<NalvoEmptyState*>(content_))
            show(new NalvoEmptyState(QStringLiteral("每一位朋友，都值得用心"),
                                     QStringLiteral("选择联系人，看看近况，再聊几句。"), false, this));
        return;
    }
    if (auto* card = qobject_cast<ProfileCard*>(content_)) {
        // Pointers are compared here, so an unchanged record costs nothing. A new record, even of
        // another friend, goes into the same card, and setFriend() decides whether to draw it
        // again.
        if (card->shownFriend() != f)
            card->setFriend(f);
        return;
    }
    show(new ProfileCard(providers_, f, this));
}

} // namespace nalvo
