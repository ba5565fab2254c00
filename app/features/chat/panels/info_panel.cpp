/*
 * Builds the side panel with a chat's details and actions, and the report dialog it opens. The
 * constructor lays out the header, the member section for groups and a column of rows; taps either
 * call a callback from args_ or start a detached coroutine. Coroutines that touch the panel after
 * a wait check a QPointer first, because the panel may be closed meanwhile. Failures of clearing,
 * quitting and reporting are caught and shown to the user. The member section rebuilds itself from
 * the provider it watches.
 */
#include "features/chat/panels/chat_panels.h"
#include "features/chat/panels/panel_widgets.h"
#include "widgets/contacts_colors.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "widgets/accessibility.h"
#include "data/api/friend_api.h"
#include "data/api/group_api.h"
#include "data/api/report_api.h"
#include "widgets/buttons.h"
#include "widgets/confirm_panel.h"
#include "widgets/row_avatars.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/groups_controller.h"
#include "providers.h"
#include "widgets/avatar.h"
#include "widgets/flow_layout.h"
#include "widgets/peer_status_badges.h"
#include "widgets/character_limit.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo::chat_panels_detail {

// The position in this table is what a chip passes on: chip 2 gives the reason 2, and _openReport
// sends that entry's key, "fraud", as the category. The label is only for display.
const std::array<ReportReason, 5> kReportReasons{{
    {"spam", "垃圾信息"},
    {"harassment", "骚扰辱骂"},
    {"fraud", "欺诈骗钱"},
    {"inappropriate", "不良/违规内容"},
    {"other", "其他"},
}};

// Keeps a failure text short enough for a message. Up to 40 units pass unchanged; 41 plain letters
// become the first 40 and an ellipsis. If units 39 and 40, counted from zero, form a pair, only 39
// are kept.
QString shortFailureText(const QString& text)
{
    constexpr int kMax = 40;
    if (text.size() <= kMax)
        return text;
    // Counted in UTF-16 units, but a pair cut in two would draw as a replacement mark.
    const bool splitsPair = text[kMax - 1].isHighSurrogate() && text[kMax].isLowSurrogate();
    return text.left(splitsPair ? kMax - 1 : kMax) + QStringLiteral("…");
}

namespace {

// Also enters the width at which the header title is elided, so both follow a change here.
constexpr int kPanelWidth = 340;
// The counter's "/200" is written out as text in two places in ReportPanel, so a new limit has to
// be entered there too.
constexpr int kMaxDetail = 200;

// The plain text format keeps names and other text with markup in them from being rendered as rich
// text, which a QLabel would otherwise detect by itself.
QLabel* plainLabel(const QString& text, int pixelSize, QWidget* parent, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(pixelSize, weight));
    label->setText(text);
    return label;
}

QLabel* chevron(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Drawn for the parent's pixel ratio so that the icon stays sharp on scaled screens. The
    // colour is taken now and is fixed in the pixmap.
    label->setPixmap(iconPixmap(IconKind::chevronRight, Theme::of(parent).mutedText, 18, parent->devicePixelRatioF()));
    label->setFixedSize(18, 18);
    return label;
}

// A switch drawn off and greyed: the feature it stands for is not offered here.
class OffSwitch final : public QWidget, public AccessibleSource {
public:
    explicit OffSwitch(QWidget* parent) : QWidget(parent)
    {
        ensureAccessibility();
        setFixedSize(40, 22);
        setEnabled(false);
        setAccessibleName(QStringLiteral("截屏通知"));
    }
    // A check box that is off and cannot be turned on.
    QAccessibleInterface* makeAccessible() override { return new QAccessibleWidget(this, QAccessible::CheckBox); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme& t = Theme::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(t.border);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setBrush(t.surface);
        // The knob is 22 - 6 = 16 pixels across and sits 3 from the left edge, the off position.
        p.drawEllipse(QRectF(3, 3, height() - 6, height() - 6));
    }
};

// The invite tile: an outlined square with a plus.
class InviteSquare final : public QWidget {
public:
    explicit InviteSquare(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme& t = Theme::of(this);
        p.setPen(QPen(t.border, 1.2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.2 pen width, so the whole stroke falls inside the 40 pixel square
        // and is not clipped at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
        paintIcon(p, IconKind::add, QRectF(10, 10, 20, 20), t.mutedText);
    }
};

// Puts a picture over a name in a 44 pixel column and takes the picture over as its child, so
// deleting the tile deletes both. The full name stays available in the tooltip when the label is
// cut.
QWidget* memberTile(QWidget* picture, const QString& name, QWidget* parent)
{
    auto* tile = new QWidget(parent);
    tile->setFixedWidth(44);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    picture->setParent(tile);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* label = plainLabel(QString(), Theme::fontSmall, tile);
    // The label is made empty first because eliding has to measure with the font it will be drawn
    // in.
    label->setText(elided(label->font(), name, 44));
    label->setAlignment(Qt::AlignHCenter);
    setOutsideToolTip(label, name);
    column->addWidget(label);
    return tile;
}

} // namespace

// --- rows ---------------------------------------------------------------------------------------

PanelItem::PanelItem(const QString& title, const QString& subtitle, const QString& trailing, bool danger,
                     QWidget* parent)
    : Tappable(parent)
{
    setMinimumHeight(52);
    setLabel(title);
    setFocusRingRadius(2);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 16, 10);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The trailing value shares the title's line, so a subtitle that wraps runs under it
    // instead of into it.
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    title_ = plainLabel(title, Theme::fontBody, this);
    if (danger) // a style sheet, so a theme change of the window does not paint it over
        title_->setStyleSheet(QStringLiteral("color:%1;").arg(QColor::fromRgba(kDangerRed).name()));
    head->addWidget(title_, 1);
    // The value and subtitle labels are created only when there is text for them, so a row without
    // them spends no space on an empty line.
    if (!trailing.isEmpty()) {
        value_ = plainLabel(trailing, Theme::fontSmall, this);
        value_->setForegroundRole(QPalette::PlaceholderText);
        head->addWidget(value_, 0, Qt::AlignVCenter);
    }
    texts->addLayout(head);
    if (!subtitle.isEmpty()) {
        subtitle_ = plainLabel(subtitle, Theme::fontSmall, this);
        subtitle_->setWordWrap(true);
        subtitle_->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle_);
    }
    // Room to spare goes above and below the texts, not between the title and its value.
    texts->insertStretch(0);
    texts->addStretch();
    row->addLayout(texts, 1);
    row->addWidget(chevron(this));
}

void PanelItem::paintEvent(QPaintEvent*)
{
    // Only the hover background is painted here. The texts are child labels and draw themselves on
    // top.
    if (!hover_)
        return;
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).surfaceAlt);
}

void PanelItem::enterEvent(QEnterEvent*)
{
    hover_ = true;
    update();
}

void PanelItem::leaveEvent(QEvent*)
{
    hover_ = false;
    update();
}

// --- the members section ------------------------------------------------------------------------

GroupMembersSection::GroupMembersSection(ProviderContainer& providers, QString groupId, QWidget* parent)
    : Tappable(parent), providers_(providers), groupId_(std::move(groupId))
{
    setLabel(QStringLiteral("群成员"));
    setFocusRingRadius(2);
    // Exceptions are stopped inside the slot, since Qt does not support throwing through a signal.
    // The opener is looked up at each tap, and an empty one makes the tap do nothing.
    connect(this, &Tappable::tapped, this, [this] {
        try {
            const auto open = providers_.read(groupMembersDialogOpenerProvider);
            if (open)
                open(providers_, this, groupId_);
        } catch (...) {
            logCaught("chat info: opening the group members");
        }
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 16, 14);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(plainLabel(QStringLiteral("群成员"), Theme::fontBody, this, QFont::DemiBold));
    head->addStretch(1);
    count_ = plainLabel(QString(), Theme::fontSmall, this);
    count_->setForegroundRole(QPalette::PlaceholderText);
    head->addWidget(count_);
    head->addWidget(chevron(this));
    column->addLayout(head);
    grid_ = new QWidget(this);
    new FlowLayout(grid_, 12, 10);
    grid_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(grid_);
    // Comes last because rebuild() writes to count_ and fills grid_, so both must exist before a
    // member list can arrive. The section is passed along as the watcher.
    providers_.watch(this, groupMembersProvider(groupId_),
                     [this](const AsyncValue<std::vector<GroupMember>>& members) { rebuild(members); });
}

QString GroupMembersSection::countText() const
{
    return count_->text();
}

// Replaces all tiles on each change instead of updating them one by one. A reload that still
// carries the old value keeps showing that value; the count is blank only while loading with
// nothing to show yet.
void GroupMembersSection::rebuild(const AsyncValue<std::vector<GroupMember>>& members)
{
    static const std::vector<GroupMember> none;
    const std::vector<GroupMember>& list = members.valuePtr() ? *members.valuePtr() : none;
    count_->setText(members.isLoading() && !members.hasValue() ? QString()
                                                               : QString::number(list.size()) + QStringLiteral("人"));
    QLayout* flow = grid_->layout();
    // takeAt() hands over the layout item alone, and deleting the item leaves its widget alive.
    // Both have to be released, the widget once control is back in the event loop.
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    tiles_ = 0;
    for (const GroupMember& m : list) {
        // Eight avatars at most, while the count above covers the whole list: twelve members show
        // "12人", eight faces and the invite tile.
        if (tiles_ == 8)
            break;
        auto* avatar = new Avatar(providers_, AvatarSpec{.url = m.avatar, .name = m.nickname, .radius = 20}, grid_);
        // Lets a press on a face fall through, so the avatar does not take it from the section's
        // own tap.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        flow->addWidget(memberTile(avatar, m.nickname, grid_));
        ++tiles_;
    }
    // Made anew on each rebuild, since the loop above removed the previous one with the other
    // tiles. invite_ must be set again or it would point to a deleted widget.
    invite_ = memberTile(new InviteSquare(grid_), QStringLiteral("邀请"), grid_);
    invite_->setObjectName(QStringLiteral("inviteTile"));
    flow->addWidget(invite_);
    updateGeometry();
}

// --- the report dialog --------------------------------------------------------------------------

struct ReportChoice {
    int reason = -1;
    QString detail;
};

ReportPanel::ReportPanel(QWidget* parent) : DialogPanel(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(12);
    column->addWidget(plainLabel(QStringLiteral("投诉"), Theme::fontTitle, this, QFont::DemiBold));
    auto* content = new QWidget(this);
    content->setFixedWidth(320);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    auto* prompt = plainLabel(QStringLiteral("请选择投诉类型"), Theme::fontBody, content);
    inner->addWidget(prompt);
    auto* chipBox = new QWidget(content);
    auto* flow = new FlowLayout(chipBox, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    const Theme& t = Theme::of(parent);
    // One style serves all chips. %4, the accent colour, is used for both the border and the text
    // of the checked state.
    const QString chipStyle =
        QStringLiteral("QPushButton{border:1px solid %1;border-radius:12px;padding:4px 12px;background:%2;color:%3;}"
                       "QPushButton:checked{border-color:%4;background:%5;color:%4;}")
            .arg(t.border.name(), t.surfaceAlt.name(), t.text.name(), t.accent.name(), t.accentSoft.name());
    for (std::size_t i = 0; i < kReportReasons.size(); ++i) {
        auto* chip = new QPushButton(QString::fromUtf8(kReportReasons[i].label), chipBox);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chipStyle);
        chip->setFont(themeFont(Theme::fontSmall + 1));
        // The index is captured by value, because the loop variable is gone by the time a chip is
        // clicked.
        connect(chip, &QPushButton::clicked, this, [this, i] { choose(int(i)); });
        flow->addWidget(chip);
        chips_.push_back(chip);
    }
    inner->addWidget(chipBox);
    detail_ = new QPlainTextEdit(content);
    detail_->setPlaceholderText(QStringLiteral("补充说明（选填）"));
    detail_->setAccessibleName(detail_->placeholderText());
    detail_->viewport()->setFocusProxy(nullptr); // one focused object for assistive tools
    // Filled and rounded like the dialogs' other fields; the viewport leaves the corners to it.
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->viewport()->setAutoFillBackground(false);
    detail_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:palette(alternate-base);color:palette(text);"
                                          "border:none;border-radius:12px;padding:4px 6px;}"));
    const int line = QFontMetrics(detail_->font()).lineSpacing();
    // The 14 spare pixels are for padding around the text. With a line spacing of 17 the field is
    // 17 * 3 + 14 = 65 high.
    detail_->setFixedHeight(line * 3 + 14); // three lines, then it scrolls
    inner->addWidget(detail_);
    counter_ = plainLabel(QStringLiteral("0/200"), Theme::fontSmall, content);
    counter_->setAlignment(Qt::AlignRight);
    counter_->setForegroundRole(QPalette::PlaceholderText);
    inner->addWidget(counter_);
    limitCharacters(detail_, kMaxDetail);
    connect(detail_, &QPlainTextEdit::textChanged, this, [this] { showDetailCount(); });
    column->addWidget(content);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = makeTextButton(QStringLiteral("取消"), ButtonTone::muted, this);
    submit_ = makeFilledButton(QStringLiteral("提交"), ButtonTone::accent, this);
    // Stays off until choose() runs, so a report cannot be submitted without a reason.
    submit_->setEnabled(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(submit_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // The test repeats what the disabled button already ensures, so that a choice without a valid
    // index does not leave the dialog.
    connect(submit_, &QPushButton::clicked, this, [this] {
        if (chosen_ >= 0)
            accept(ReportChoice{chosen_, detailText()});
    });
}

QString ReportPanel::detailText() const
{
    return detail_->toPlainText();
}

// Makes the separate checkable chips act like radio buttons. Clicking the chosen chip unchecks it
// by itself, and the loop checks it again, so once a reason is set it can be changed but not
// withdrawn.
void ReportPanel::choose(int index)
{
    chosen_ = index;
    for (int i = 0; i < chips_.size(); ++i)
        chips_[i]->setChecked(i == chosen_);
    submit_->setEnabled(true);
}

void ReportPanel::showDetailCount()
{
    // Counts with characterCount and not QString::size(), which would give 2 for a character
    // outside the basic plane, such as most emoji.
    counter_->setText(QString::number(characterCount(detail_->toPlainText())) + QStringLiteral("/200"));
}

// --- the panel ----------------------------------------------------------------------------------

ChatInfoPanel::ChatInfoPanel(ProviderContainer& providers, Args args, QWidget* parent)
    : QWidget(parent), providers_(providers), args_(std::move(args))
{
    setFixedWidth(kPanelWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 0, 0, 0); // room for the edge line
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(60);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 12, 0);
    barRow->addStretch(1);
    close_ = new QToolButton(bar);
    close_->setAutoRaise(true);
    close_->setIcon(themeIcon(IconKind::close, Theme::of(this).mutedText, 18));
    close_->setToolTip(QStringLiteral("收起聊天信息"));
    close_->setAccessibleName(QStringLiteral("收起聊天信息"));
    close_->setCursor(Qt::PointingHandCursor);
    connect(close_, &QToolButton::clicked, this, [this] {
        // Calls a local copy, because collapsing can end the panel and args_ with it while the
        // callback is still running. The other callbacks below are copied in the same way.
        if (auto collapse = args_.onCollapse)
            collapse();
    });
    barRow->addWidget(close_);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setBackgroundRole(QPalette::Base);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The header.
    auto* header = new TapArea(body);
    header_ = header;
    auto* headRow = new QHBoxLayout(header);
    headRow->setContentsMargins(20, 12, 16, 16);
    headRow->setSpacing(12);
    // The target id goes into groupId or userId depending on the kind of chat; the other field is
    // left unset.
    AvatarSpec spec{.url = args_.avatar, .name = args_.title, .radius = 24, .isGroup = args_.isGroup};
    if (args_.isGroup)
        spec.groupId = args_.targetId;
    else
        spec.userId = args_.targetId;
    avatar_ = new Avatar(providers_, spec, header);
    auto* avatarButton = tappableFrame(avatar_, QStringLiteral("查看头像"), avatar_->width() * 0.3,
                                       [this] { detach(_showAvatarPreview(), "chat info: previewing the avatar"); });
    headRow->addWidget(avatarButton, 0, args_.isGroup ? Qt::AlignVCenter : Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = plainLabel(QString(), Theme::fontTitle, header, QFont::DemiBold);
    // Room for the title: 340 - 20 - 48 - 12 - 16 - 30 = 214, taking off the left margin, the
    // avatar, the spacing, the right margin and 30 for the chevron (18) with its gap (12). The 30
    // are reserved even when no chevron is added.
    title->setText(elided(title->font(), args_.title, kPanelWidth - 20 - 48 - 12 - 16 - 30));
    setOutsideToolTip(title, args_.title);
    texts->addWidget(title);
    // Only a chat with one person has status badges and an account line. The line starts empty and
    // is filled through setTesmarId.
    if (!args_.isGroup) {
        texts->addWidget(new PeerStatusBadges(providers_, args_.targetId, Qt::AlignLeft, header));
        account_ = plainLabel(QString(), Theme::fontSmall, header);
        account_->setForegroundRole(QPalette::PlaceholderText);
        account_->setObjectName(QStringLiteral("accountLine"));
        texts->addWidget(account_);
    }
    if (!args_.isGroup)
        texts->addStretch(1);
    headRow->addLayout(texts, 1);
    // Without a profile to open, the header gets no chevron, no handler and a normal cursor, so it
    // does not look clickable.
    if (args_.onOpenProfile) {
        headRow->addWidget(chevron(header), 0, Qt::AlignVCenter);
        header->onTap = [this] {
            if (auto open = args_.onOpenProfile)
                open();
        };
    } else {
        header->setCursor(Qt::ArrowCursor);
    }
    stack->addWidget(header);
    stack->addWidget(makeDivider(body));
    if (args_.isGroup) {
        members_ = new GroupMembersSection(providers_, args_.targetId, body);
        stack->addWidget(members_);
        stack->addWidget(makeDivider(body));
    }

    // Connects a row, lists it in items_ for item() and adds a divider below it. It captures the
    // constructor's locals by reference, so it must not be kept beyond the constructor.
    auto addItem = [&](PanelItem* item, auto onTap) {
        connect(item, &PanelItem::clicked, this, onTap);
        items_.push_back(item);
        stack->addWidget(item);
        stack->addWidget(makeDivider(body));
    };
    addItem(new PanelItem(QStringLiteral("聊天记录"), QString(), QString(), false, body), [this] {
        if (auto open = args_.onOpenSearch)
            open();
    });

    // A plain widget, not a PanelItem: it does not react to taps, and item() does not find it.
    auto* switchRow = new QWidget(body);
    auto* sRow = new QHBoxLayout(switchRow);
    sRow->setContentsMargins(20, 10, 16, 10);
    auto* sTexts = new QVBoxLayout;
    sTexts->setSpacing(2);
    sTexts->addWidget(plainLabel(QStringLiteral("截屏通知"), Theme::fontBody, switchRow));
    auto* sSub = plainLabel(QStringLiteral("电脑端暂不支持截屏通知"), Theme::fontSmall, switchRow);
    sSub->setForegroundRole(QPalette::PlaceholderText);
    sTexts->addWidget(sSub);
    sRow->addLayout(sTexts, 1);
    switch_ = new OffSwitch(switchRow);
    sRow->addWidget(switch_);
    stack->addWidget(switchRow);
    stack->addWidget(makeDivider(body));

    addItem(new PanelItem(QStringLiteral("消息定时清理"), QStringLiteral("电脑端暂不支持自动清理，消息不会定时删除"),
                          QStringLiteral("暂不可用"), false, body),
            [this] {
                detach(showAppToast(this, QStringLiteral("电脑端暂不支持消息定时清理"), ToastOptions{.refusal = true}),
                       "chat info: explaining timed clearing");
            });
    addItem(new PanelItem(QStringLiteral("清空聊天内容"), QString(), QString(), false, body),
            [this] { detach(_confirmClear(), "chat info: clearing the chat"); });
    addItem(new PanelItem(QStringLiteral("投诉"), QString(), QString(), false, body),
            [this] { detach(_openReport(), "chat info: opening a report"); });
    // The one row drawn in the danger colour, and the last of the list. It exists for groups only.
    if (args_.isGroup)
        addItem(new PanelItem(QStringLiteral("退出群聊"), QString(), QString(), true, body),
                [this] { detach(_confirmQuitGroup(), "chat info: leaving the group"); });
    stack->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    if (!args_.isGroup) {
        // Shows a number already known from the friend list at once, then starts the load, which
        // asks the server only if that list had none. Groups skip this, having no account line.
        setTesmarId(_cachedTesmarId());
        detach(showTesmarId(), "chat info: loading the account id");
    }
}

// Compares the exact title text and returns nullptr when there is no such row, as for "退出群聊"
// outside a group.
PanelItem* ChatInfoPanel::item(const QString& title) const
{
    for (PanelItem* i : items_)
        if (i->titleLabel()->text() == title)
            return i;
    return nullptr;
}

void ChatInfoPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Draws the dividing line in the one pixel that the column's left margin keeps free of
    // children.
    p.fillRect(QRect(0, 0, 1, height()), Theme::of(this).border);
}

// Looks only at the friend list held by the provider and makes no request. No loaded list, no
// matching friend and a blank number all give nullopt; " 123 " comes back as "123".
std::optional<QString> ChatInfoPanel::_cachedTesmarId() const
{
    if (args_.isGroup)
        return std::nullopt;
    const auto friends = providers_.read(friendsProvider);
    const FriendList* list = friends.valuePtr();
    if (!list)
        return std::nullopt;
    for (const FriendPtr& f : *list) {
        if (f->id != args_.targetId)
            continue;
        const QString number = f->tesmarId.value_or(QString()).trimmed();
        return number.isEmpty() ? std::nullopt : std::optional<QString>(number);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ChatInfoPanel::_loadTesmarId()
{
    if (args_.isGroup)
        co_return std::nullopt;
    if (auto cached = _cachedTesmarId())
        co_return cached;
    const auto api = providers_.read(friendApiProvider);
    // Copied into the coroutine, as is the api above, so nothing after the wait reads the panel,
    // which may be gone by then.
    const QString target = args_.targetId;
    try {
        const Friend card = co_await api->detail(target);
        const QString number = card.tesmarId.value_or(QString()).trimmed();
        co_return number.isEmpty() ? std::nullopt : std::optional<QString>(number);
    } catch (...) {
        // A failed lookup counts the same as having no number, so it is not reported to the user.
        co_return std::nullopt;
    }
}

// Runs detached from the constructor, so the panel can be deleted before the answer comes; the
// pointer is tested before the label is touched. The catch also covers what _loadTesmarId does
// outside its own try, such as reading the api provider.
QCoro::Task<> ChatInfoPanel::showTesmarId()
{
    QPointer self(this);
    std::optional<QString> number;
    try {
        number = co_await _loadTesmarId();
    } catch (...) {
        // No number: the row shows the placeholder.
    }
    if (self)
        setTesmarId(number);
}

// Hides the whole line when there is no number, so an empty label takes no room in the header. In
// a group there is no such label and the call does nothing.
void ChatInfoPanel::setTesmarId(const std::optional<QString>& number)
{
    if (!account_)
        return;
    const bool shown = number && !number->isEmpty();
    account_->setText(shown ? QStringLiteral(NALVO_PRODUCT_NAME "号：") + *number : QString());
    account_->setVisible(shown);
}

QCoro::Task<> ChatInfoPanel::_showAvatarPreview()
{
    co_await showAvatarPreview(providers_, this, avatar_->spec());
}

QCoro::Task<> ChatInfoPanel::_confirmClear()
{
    QPointer self(this);
    const QString title = QStringLiteral("清空聊天内容");
    const QString text = QStringLiteral("确定要清空与该会话的全部聊天记录吗？此操作不可恢复。");
    const QString confirm = QStringLiteral("清空");
    const bool yes = co_await askToConfirm(this, title, text, confirm, true);
    // self is tested before args_, which belongs to the panel and may have gone while the question
    // was open.
    if (!yes || !self || !args_.onClearChat)
        co_return;
    // Null means success. The message is stored and shown after the try block because co_await is
    // not allowed inside a catch handler. Testing isNull() rather than isEmpty() still counts a
    // failure whose message is empty but not null.
    QString failure;
    try {
        // The copy stays in the coroutine's frame during the wait, so the callback lives on even
        // if the panel closes meanwhile.
        auto clear = args_.onClearChat;
        co_await clear();
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        const QString message = QStringLiteral("清空失败：") + failure;
        co_await showAppError(this, message);
        co_return;
    }
    const QString done = QStringLiteral("已清空聊天内容");
    co_await showAppToast(this, done);
}

QCoro::Task<> ChatInfoPanel::_confirmQuitGroup()
{
    QPointer self(this);
    const QString title = QStringLiteral("退出群聊");
    const QString text = QStringLiteral("退出后将不再接收该群消息，确定退出吗？");
    const QString confirm = QStringLiteral("退出");
    const bool yes = co_await askToConfirm(this, title, text, confirm, true);
    if (!yes || !self)
        co_return;
    // Taken as locals so that the refresh and the invalidation can go on without the panel if it
    // is closed while the request runs. The quit comes first, so the lists are fetched again only
    // once the server has accepted it.
    ProviderContainer& providers = providers_;
    const QString groupId = args_.targetId;
    bool ok = true;
    try {
        const auto api = providers.read(groupApiProvider);
        co_await api->quit(groupId);
        auto groups = providers.notifier(groupsProvider);
        co_await groups->refresh();
        providers.invalidate(conversationsProvider);
    } catch (...) {
        // Only the outcome is kept, since the toast below uses a fixed text and cannot be awaited
        // inside the handler.
        ok = false;
    }
    if (!self)
        co_return;
    if (!ok) {
        const QString message = QStringLiteral("退出失败，请稍后再试");
        const ToastOptions errorStyle{.isError = true};
        co_await showAppToast(this, message, errorStyle);
        co_return;
    }
    // Collapsing ends this panel: the toast goes to the window that held it.
    QPointer<QWidget> window(this->window());
    // From this call on only window and other locals are used, because this may no longer exist.
    if (auto collapse = args_.onCollapse)
        collapse();
    if (!window)
        co_return;
    const QString done = QStringLiteral("已退出群聊");
    co_await showAppToast(window, done);
}

QCoro::Task<> ChatInfoPanel::_openReport()
{
    QPointer self(this);
    auto* panel = new ReportPanel(this);
    const std::optional<ReportChoice> choice = co_await showDialog<ReportChoice>(this, panel);
    // No choice means the dialog was dismissed. The test for a negative reason also protects the
    // table lookup below, where -1 would become a huge index.
    if (!self || !choice || choice->reason < 0)
        co_return;
    // Everything the request needs is gathered before the wait, so the report is still sent whole
    // if the panel closes while it is under way. Only the message about the outcome is then left
    // out.
    const auto api = providers_.read(reportApiProvider);
    const QString detail = choice->detail;
    const QString targetId = args_.targetId;
    const QString targetType = args_.isGroup ? QStringLiteral("group") : QStringLiteral("user");
    const QString category = QString::fromUtf8(kReportReasons[std::size_t(choice->reason)].key);
    QString failure;
    try {
        co_await api->submitReport(detail, targetId, targetType, category);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        // The text is cut here to 40 units at most plus the ellipsis; the prefix is added
        // afterwards and does not count.
        const QString message = QStringLiteral("提交失败：") + shortFailureText(failure);
        co_await showAppError(this, message);
        co_return;
    }
    const QString done = QStringLiteral("投诉已提交，我们会尽快处理");
    co_await showAppToast(this, done);
}

} // namespace nalvo::chat_panels_detail
