/*
 * Shows a person's profile card and runs what it offers: messaging, editing the remark, copying
 * the account id, deleting and blocking. openProfileCard creates the dialog, whose constructor
 * builds the widgets, fills them from the cached friend or the caller's values, and then starts a
 * load that fills them again. profileTexts merges those sources into one ProfileTexts, show()
 * writes it to the widgets, and the click handlers read the same texts_. Coroutines that touch the
 * dialog again after a wait first check a QPointer, because the card can be closed meanwhile.
 */
#include "features/chat/panels/chat_panels.h"
#include "features/chat/panels/panel_widgets.h"
#include "widgets/contacts_colors.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/official_accounts.h"
#include "data/api/friend_api.h"
#include "widgets/buttons.h"
#include "widgets/row_avatars.h"
#include "features/contacts/friend_actions.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/character_limit.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "widgets/person_card_rules.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

namespace chat_panels_detail {

namespace {

// The layout margins of 24 on each side leave 320 - 48 = 272 for content; show() subtracts the
// same 48 when it shortens texts.
constexpr int kCardWidth = 320;
constexpr int kRemarkMax = 20;

QLabel* lineLabel(QWidget* parent, int pixelSize = Theme::fontBody, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(parent);
    // QLabel guesses the format by default, so a name containing tags would be rendered as rich
    // text without this.
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(pixelSize, weight));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Treats an empty or whitespace-only text as absent; a text with content comes back untrimmed.
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

// Picks the first usable source for each text: the friend, then the caller's name and avatar, then
// the user id. With f null, userId "u1" and no name, both displayName and tesmarId become "u1".
ProfileTexts profileTexts(const Friend* f, const QString& userId, const std::optional<QString>& name,
                          const std::optional<QString>& avatar, const std::optional<QString>& remarkOverride,
                          const QDateTime& now)
{
    ProfileTexts t;
    // The override is put on a copy, so the friend that f points to stays unchanged. Without f, a
    // Friend holding just the id still gives personCardRows something to work from.
    Friend person = f ? *f : Friend{.id = userId};
    if (remarkOverride)
        person.remark = remarkOverride;
    t.displayName = f ? f->displayName() : name.value_or(userId);
    // A friend with a blank avatar falls back to the avatar the caller passed, which may itself be
    // missing.
    t.avatar = f && nonBlank(f->avatar) ? f->avatar : avatar;
    t.tesmarId = f && f->tesmarId && !f->tesmarId->isEmpty() ? *f->tesmarId : userId;
    t.official = isOfficialAccount(f ? f->tesmarId : std::nullopt, userId, f ? f->username : std::nullopt);
    t.remark = person.remark;
    t.rows = personCardRows(person, PersonCard::chatProfile, now);
    return t;
}

// --- the info row -------------------------------------------------------------------------------

DialogInfoRow::DialogInfoRow(const QString& label, const QString& placeholder, bool tappable, QWidget* parent)
    : Tappable(parent), label_(label), placeholder_(placeholder), tappable_(tappable)
{
    setFixedHeight(44);
    setLabel(label);
    setFocusRingRadius(4);
    // A row that is not tappable leaves the Tab order and shows the plain arrow; paintEvent also
    // leaves out its chevron.
    if (!tappable_) {
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    setValue(std::nullopt);
}

// A missing, empty or whitespace-only value shows the placeholder and clears the tooltip. The
// tooltip otherwise holds the full value, since paintEvent may shorten it.
void DialogInfoRow::setValue(const std::optional<QString>& value)
{
    const QString v = value.value_or(QString()).trimmed();
    placeholderShown_ = v.isEmpty();
    shown_ = placeholderShown_ ? placeholder_ : v;
    setOutsideToolTip(this, placeholderShown_ ? QString() : v);
    update();
}

// Unlike setValue, this takes the row's own word on whether its value is a placeholder. The label
// goes both to label_, which paintEvent draws, and to the Tappable base, so the two stay the same.
void DialogInfoRow::setRow(const PersonCardRow& row)
{
    label_ = row.label;
    setLabel(label_);
    placeholderShown_ = row.placeholder;
    shown_ = row.value;
    setOutsideToolTip(this, placeholderShown_ ? QString() : shown_);
    update();
}

void DialogInfoRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    // The row draws its top border in its first pixel, so the texts below start at y 1 and are one
    // pixel less high than the row.
    p.fillRect(QRect(0, 0, width(), 1), t.border);
    const QFont font = themeFont(Theme::fontBody);
    p.setFont(font);
    const QFontMetrics fm(font);
    const int labelWidth = fm.horizontalAdvance(label_);
    p.setPen(t.text);
    p.drawText(QRect(0, 1, labelWidth, height() - 1), Qt::AlignVCenter | Qt::AlignLeft, label_);
    int right = width();
    if (tappable_) {
        paintIcon(p, IconKind::chevronRight, QRectF(width() - 16, (height() - 16) / 2.0, 16, 16), t.mutedText);
        // The chevron takes 16 and leaves a gap of 4. In a tappable row 272 wide, right becomes
        // 252; a label 30 wide puts left at 46, so the value is shortened to 206.
        right -= 20;
    }
    const int left = labelWidth + 16;
    QColor valueColor = placeholderShown_ ? t.mutedText : t.text;
    if (placeholderShown_)
        valueColor.setAlphaF(0.7);
    p.setPen(valueColor);
    p.drawText(QRect(left, 1, right - left, height() - 1), Qt::AlignVCenter | Qt::AlignRight,
               elidedOneLine(fm, shown_, right - left));
}

// --- the card -----------------------------------------------------------------------------------

ProfileDialog::ProfileDialog(ProviderContainer& providers, QString userId, std::optional<QString> name,
                             std::optional<QString> avatar, QWidget* parent)
    : DialogPanel(parent), providers_(providers), userId_(std::move(userId)), givenName_(std::move(name)),
      givenAvatar_(std::move(avatar))
{
    // build() has to come first, because show() writes to the widgets it creates. A cache miss
    // leaves card_ null, which show() accepts, and the load starts after a cache hit too, so a
    // cached friend is also refreshed.
    build();
    const std::optional<FriendPtr> cached = _cachedFriend();
    card_ = cached ? *cached : nullptr;
    show(card_.get());
    detach(_load(), "profile: loading the friend");
}

// Creates and connects the widgets once and leaves the person's texts to show(). The handlers read
// texts_ at the moment of the click, so they use what the last show() computed.
void ProfileDialog::build()
{
    setFixedWidth(kCardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(8);
    const Theme& t = Theme::of(this);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    more_ = new QToolButton(this);
    more_->setAutoRaise(true);
    more_->setToolTip(QStringLiteral("更多"));
    more_->setAccessibleName(QStringLiteral("更多"));
    more_->setCursor(Qt::PointingHandCursor);
    top->addWidget(more_);
    column->addLayout(top);

    avatar_ = new Avatar(providers_, this);
    // The corners come to 0.6 * 36 = 21.6, where 36 is the radius show() gives this avatar; the
    // two have to change together.
    auto* avatarButton =
        tappableFrame(avatar_, QStringLiteral("查看头像"), 0.6 * 36 /* the avatar's corners */, [this] {
            AvatarSpec spec{.url = texts_.avatar, .name = texts_.displayName, .radius = 120, .userId = userId_};
            detach(showAvatarPreview(providers_, this, spec), "profile: previewing the avatar");
        });
    column->addWidget(avatarButton, 0, Qt::AlignHCenter);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addStretch(1);
    name_ = lineLabel(this, Theme::fontHeadline - 2, QFont::DemiBold);
    nameRow->addWidget(name_);
    badge_ = new OfficialBadge(this);
    nameRow->addWidget(badge_);
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    auto* accountRow = new QHBoxLayout;
    accountRow->setSpacing(4);
    accountRow->addStretch(1);
    account_ = lineLabel(this, Theme::fontSmall + 1);
    account_->setForegroundRole(QPalette::PlaceholderText);
    accountRow->addWidget(account_);
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setIconSize(QSize(14, 14));
    copy_->setToolTip(QStringLiteral("复制"));
    copy_->setAccessibleName(QStringLiteral("复制" NALVO_PRODUCT_NAME "号"));
    copy_->setCursor(Qt::PointingHandCursor);
    connect(copy_, &QToolButton::clicked, this, [this] { detach(_copyTesmarId(), "profile: copying the account id"); });
    accountRow->addWidget(copy_);
    accountRow->addStretch(1);
    column->addLayout(accountRow);

    location_ = lineLabel(this, Theme::fontSmall + 1);
    location_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(location_);
    lastSeen_ = lineLabel(this, Theme::fontSmall + 1);
    lastSeen_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(lastSeen_);
    column->addSpacing(8);

    // The two rows take their labels and texts from the person card's rows (show()).
    remark_ = new DialogInfoRow(QString(), QString(), true, this);
    // The coroutine gets its own copy of the remark, as _load() can replace texts_ while the
    // remark panel is open.
    connect(remark_, &DialogInfoRow::clicked, this, [this] {
        QString current = texts_.remark.value_or(QString());
        detach(_editRemark(current), "profile: editing the remark");
    });
    column->addWidget(remark_);
    signature_ = new DialogInfoRow(QString(), QString(), false, this);
    column->addWidget(signature_);
    column->addSpacing(12);

    send_ = makeFilledButton(QStringLiteral("发送消息"), ButtonTone::accent, this);
    send_->setFixedHeight(40);
    connect(send_, &QPushButton::clicked, this, [this] { _openChat(texts_.displayName, texts_.avatar); });
    column->addWidget(send_);

    auto* menu = new QMenu(more_);
    menu->setStyleSheet(QStringLiteral("QMenu::item{padding:10px 20px 10px 12px;}QMenu::icon{padding-left:12px;}"));
    // The value is stored as the action's data and is what friendActionOf later receives, so it
    // must stay a word that function knows; the label is only shown. The lambda captures locals by
    // reference and must not be kept beyond build().
    auto profileMenuItem = [&](const char* value, IconKind icon, const char* label, bool danger) {
        const QColor color = danger ? QColor::fromRgba(kDangerRed) : t.text;
        QAction* action = menu->addAction(themeIcon(icon, color, 18), QString::fromUtf8(label));
        action->setData(QString::fromUtf8(value));
        return action;
    };
    profileMenuItem("delete", IconKind::personRemove, "删除好友", false);
    profileMenuItem("block", IconKind::block, "拉黑", true);
    // popup() returns at once; the choice arrives later through the menu's triggered signal.
    connect(more_, &QToolButton::clicked, this,
            [this, menu] { menu->popup(more_->mapToGlobal(QPoint(0, more_->height()))); });
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        detach(_onMenuAction(action->data().toString(), texts_.displayName), "profile: a menu action");
    });
}

// Fills the widgets from f, which may be null; it does not make the dialog visible as QWidget's
// show() would. Each call computes texts_ afresh, so it can be repeated after a load or a new
// remark.
void ProfileDialog::show(const Friend* f)
{
    texts_ = profileTexts(f, userId_, givenName_, givenAvatar_, remarkOverride_, QDateTime::currentDateTime());
    const Theme& t = Theme::of(this);
    more_->setIcon(themeIcon(IconKind::more, t.mutedText, 20));
    copy_->setIcon(themeIcon(IconKind::copy, t.mutedText, 14));
    avatar_->setSpec(AvatarSpec{.url = texts_.avatar,
                                .name = texts_.displayName,
                                .radius = 36,
                                .userId = userId_,
                                .forceOfficial = texts_.official});
    // The name gets 272 pixels, or 212 when the official badge beside it needs its 60. The tooltip
    // keeps the whole name.
    name_->setText(elided(name_->font(), texts_.displayName, kCardWidth - 48 - (texts_.official ? 60 : 0)));
    setOutsideToolTip(name_, texts_.displayName);
    badge_->setVisible(texts_.official);
    account_->setText(
        elided(account_->font(), QStringLiteral(NALVO_PRODUCT_NAME "号：") + texts_.tesmarId, kCardWidth - 48 - 30));
    // Rows are matched to widgets by field, so their order does not matter; a field missing from
    // the rows leaves its widget with the text it had.
    for (const PersonCardRow& row : texts_.rows) {
        switch (row.field) {
        case PersonCardField::city:
            location_->setText(row.label + QStringLiteral("：") + row.value);
            break;
        case PersonCardField::lastSeen:
            lastSeen_->setText(row.label + QStringLiteral("：") + row.value);
            break;
        case PersonCardField::remark:
            remark_->setRow(row);
            break;
        case PersonCardField::signature:
            signature_->setRow(row);
            break;
        case PersonCardField::nickname:
            break; // not a row of this card
        }
    }
}

// Searches the friends provider's present value. A list that has no value yet and a list without
// this id both give nullopt. The returned pointer shares ownership, so the card keeps its friend
// even if the list is replaced.
std::optional<FriendPtr> ProfileDialog::_cachedFriend() const
{
    const auto friends = providers_.read(friendsProvider);
    const FriendList* list = friends.valuePtr();
    if (!list)
        return std::nullopt;
    for (const FriendPtr& f : *list)
        if (f->id == userId_)
            return f;
    return std::nullopt;
}

QCoro::Task<> ProfileDialog::_load()
{
    QPointer self(this);
    const auto api = providers_.read(friendApiProvider);
    // The id is copied into the coroutine's frame, so the request does not depend on a member of a
    // dialog that may be deleted while it runs.
    const QString id = userId_;
    FriendPtr loaded;
    try {
        loaded = std::make_shared<const Friend>(co_await api->detail(id));
    } catch (...) {
        // Not reported: the card keeps what it shows.
    }
    if (!self)
        co_return;
    // Set after a failed load as well: it says that the attempt is over, not that a friend was
    // found.
    loadDone_ = true;
    if (loaded) {
        // card_ takes ownership before show() gets the raw pointer, and it is kept for later calls
        // such as the one after a remark is saved.
        card_ = loaded;
        show(card_.get());
    }
}

// Copies the bare id from texts_, without the label's prefix or shortening. For a person without a
// tesmarId this is the user id, as profileTexts decides.
QCoro::Task<> ProfileDialog::_copyTesmarId()
{
    QPointer self(this);
    const QString number = texts_.tesmarId;
    QGuiApplication::clipboard()->setText(number);
    const QString copied = QStringLiteral("已复制");
    co_await showAppToast(this, copied);
}

void ProfileDialog::_openChat(const QString& displayName, const std::optional<QString>& avatarUrl)
{
    ProviderContainer& providers = providers_;
    const QString id = userId_;
    reject();
    // The false in the key marks a chat with one person rather than a group; the title and avatar
    // go along as a hint for the new chat.
    openChat(providers, ChatKey{false, id}, ChatEntryHint{.title = displayName, .avatar = avatarUrl});
}

// Asks for a remark, saves it, then updates the card and the conversation list in that order. The
// list is touched only after the service has accepted the remark.
QCoro::Task<> ProfileDialog::_editRemark(QString current)
{
    QPointer self(this);
    auto* panel = new home_detail::RemarkPanel(current, this);
    limitCharacters(panel->field(), kRemarkMax);
    panel->field()->setFixedWidth(300);
    const std::optional<QString> text = co_await showDialog<QString>(this, panel);
    // Without a result from the panel nothing is sent. An empty text is a result and goes on to
    // setRemark like any other.
    if (!text || !self)
        co_return;
    const auto api = providers_.read(friendApiProvider);
    const QString id = userId_;
    const QString remark = *text;
    QString failure;
    try {
        co_await api->setRemark(id, remark);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the message is only stored here and
        // shown after the block.
        failure = friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    // A null string means success. isEmpty() would also take a failure with an empty but non-null
    // message for success.
    if (!failure.isNull()) {
        const QString message = QStringLiteral("备注设置失败：") + failure;
        co_await showAppError(this, message);
        co_return;
    }
    // The friend in card_ still has the old remark, so the new one is laid over it. It also covers
    // a friend that _load() brings later, since each show() applies the override.
    remarkOverride_ = remark;
    show(card_.get());
    // The remark is saved: a conversation list that cannot be retitled now is not the
    // remark's failure, and the next list brings the new title anyway.
    try {
        providers_.notifier(conversationsProvider)->applyRemarkByTarget(id, remark);
    } catch (...) {
        // Not the remark's failure (above): the next list brings the new title.
    }
}

// The strings are taken by value because the coroutine can go on after the menu's handler has
// returned and its temporaries are gone.
QCoro::Task<> ProfileDialog::_onMenuAction(QString action, QString displayName)
{
    QPointer<QWidget> self(this);
    ProviderContainer& providers = providers_;
    const FriendAction kind = friendActionOf(action);
    const QString id = userId_;
    // The result has three cases: no value ends here without a message, a null string means the
    // action was done, and any other string is the failure text.
    const std::optional<QString> failure =
        co_await confirmAndRunFriendAction(providers, this, self, id, displayName, kind);
    if (!failure || !self)
        co_return;
    if (!failure->isNull()) {
        const QString message = friendActionFailedText(kind, *failure);
        co_await showAppError(this, message);
        co_return;
    }
    deselectPrivateChatWith(providers, id);
    // The window is looked up before reject() and held in a QPointer, because the toast appears
    // after the card has closed. From reject() on, the code uses locals and no longer the dialog.
    QPointer<QWidget> window(this->window());
    reject();
    if (!window)
        co_return;
    const QString done = friendActionDoneText(kind);
    co_await showAppToast(window, done);
}

} // namespace chat_panels_detail

// A blank user id or a missing context opens nothing. The dialog's coroutine is detached, so the
// call returns while the card is still open.
void openProfileCard(ProviderContainer& providers, QWidget* context, const QString& userId,
                     const std::optional<QString>& name, const std::optional<QString>& avatar)
{
    if (userId.trimmed().isEmpty() || !context)
        return;
    auto* card = new chat_panels_detail::ProfileDialog(providers, userId, name, avatar, context);
    detach(showDialog<bool>(context, card), "profile: showing the card");
}

} // namespace nalvo
