/*
 * Shows a group's members in a grid, from which they can be removed or friends invited. The
 * members, own id and friends providers feed GroupMembersDialog::rebuild(), which works out names
 * and rights and fills the grid model. The grid only reports clicks; the dialog's coroutines
 * confirm, call the service and then refresh the group's lookups, which brings the new list back
 * through the same providers. InviteMembersDialog works likewise with its own picks. After each
 * wait the coroutines check that their dialog still exists and is unfinished before they touch it.
 */
#include "features/groups/group_members_dialog.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "data/api/group_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/contacts/add_friend_dialog.h"
#include "widgets/buttons.h"
#include "widgets/load_state_stack.h"
#include "widgets/confirm_panel.h"
#include "widgets/contacts_colors.h"
#include "widgets/divider.h"
#include "widgets/row_avatars.h"
#include "features/contacts/friends_controller.h"
#include "features/groups/create_group_dialog.h"
#include "features/groups/friend_picker.h"
#include "features/groups/groups_controller.h"
#include "providers.h"
#include "widgets/avatar.h"
#include "widgets/spinner.h"
#include "widgets/text_fields.h"
#include "widgets/toast.h"
#include "core/theme/theme.h"
#include "widgets/accessibility.h"
#include "widgets/dialog_host.h"
#include "widgets/focus_ring.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

using namespace groups_detail;

namespace {

constexpr QRgb kOwnerAmber = 0xFFE8A33D;
// 0.35 of 255 is 89.25, hence the alpha of 89.
const QColor kBarrier35(0, 0, 0, 89); // 35 % black

// Five cells a row, 8 px apart, 12 px between rows; each cell 0.78 times as wide as tall.
constexpr int kCellWidth = 72;
constexpr int kCellHeight = 92;
constexpr int kColumnGap = 8;
constexpr int kRowGap = 12;
constexpr int kAvatarEdge = 52;

// Shared by painting and by badgeRect(), so the clickable badge stays where it is drawn. In a 72
// px cell the avatar starts (72 - 52) / 2 = 10 px from the left.
QRect avatarRectIn(const QRect& cell)
{
    return QRect(cell.left() + (cell.width() - kAvatarEdge) / 2, cell.top() + 6, kAvatarEdge, kAvatarEdge);
}

// The button shows only an icon, so its purpose has to be given as a tooltip and as an accessible
// name.
QToolButton* closeButtonFor(QWidget* parent)
{
    auto* b = new add_friend_detail::IconButton(IconKind::close, false, parent);
    b->setToolTip(QStringLiteral("关闭"));
    b->setAccessibleName(QStringLiteral("关闭"));
    return b;
}

// Takes cells straight from the model by row number, without a bounds check, so the index has to
// belong to that same model.
class MemberCellDelegate final : public QStyledItemDelegate {
public:
    MemberCellDelegate(const MemberGridModel* model, AvatarPainter* avatars, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kCellWidth, kCellHeight}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MemberCell& cell = model_->cells()[std::size_t(index.row())];
        const Theme& t = Theme::of(option.widget);
        // Only the corner of the option's rectangle is used, with the fixed cell size. badgeRect()
        // does the same with visualRect(), and the two have to match.
        const QRect r(option.rect.topLeft(), QSize(kCellWidth, kCellHeight));
        const QRect avatar = avatarRectIn(r);
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QFont nameFont = themeFont(Theme::fontSmall);
        // Measured from the cell's top, the avatar's last pixel row is 57, so the name covers 62
        // to 79.
        const QRect nameRect(r.left(), avatar.bottom() + 5, r.width(), 18);
        // A cell without a member is the invite tile. It is drawn here in full, with its own
        // restore() before leaving.
        if (!cell.member) {
            p->setPen(QPen(t.border, 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(avatar).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            // 14 px off each side of the 52 px square leaves a 24 px icon.
            paintIcon(*p, IconKind::add, QRectF(avatar).adjusted(14, 14, -14, -14), t.neutral);
            p->setFont(nameFont);
            p->setPen(t.mutedText);
            p->drawText(nameRect, Qt::AlignCenter, QStringLiteral("邀请"));
            paintKeyboardRing(p, option, index, avatar, t);
            p->restore();
            return;
        }
        const GroupMember& m = *cell.member;
        avatars_->paint(*p, QRectF(avatar),
                        AvatarSpec{.url = m.avatar, .name = m.nickname, .radius = 26, .userId = m.id}, dpr);
        p->setFont(nameFont);
        p->setPen(t.text);
        p->drawText(nameRect, Qt::AlignCenter, elided(nameFont, m.nickname, r.width() - 4));
        if (m.role != GroupRole::member) {
            const QString label = m.role == GroupRole::owner ? QStringLiteral("群主") : QStringLiteral("管理员");
            const QColor colour =
                m.role == GroupRole::owner ? QColor(kOwnerAmber) : ContactsColors::of(option.widget).brand;
            const QFont tagFont = themeFont(10, QFont::Bold);
            // 5 px of padding on either side of the label.
            const int w = QFontMetrics(tagFont).horizontalAdvance(label) + 10;
            const QRectF tag(r.left() + (r.width() - w) / 2.0, nameRect.bottom() + 3, w, 16);
            // A copy, because the text below needs the same colour at full strength.
            QColor fill = colour;
            fill.setAlphaF(0.12);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(tag, 4, 4);
            p->setFont(tagFont);
            p->setPen(colour);
            p->drawText(tag, Qt::AlignCenter, label);
        }
        if (cell.removable) {
            // With the avatar at 10, 6 in its cell, the 18 px circle covers 49 to 67 across and
            // starts at the cell's top edge.
            const QRectF badge(avatar.right() - 12, avatar.top() - 6, 18, 18);
            p->setPen(QPen(Qt::white, 1.5));
            p->setBrush(QColor::fromRgba(kDangerRed));
            p->drawEllipse(badge);
            p->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            p->drawLine(QPointF(badge.left() + 5, badge.center().y()), QPointF(badge.right() - 5, badge.center().y()));
        }
        paintKeyboardRing(p, option, index, avatar, t);
        p->restore();
    }

private:
    // The accent ring round the cell the keyboard would press (only cells that do something).
    static void paintKeyboardRing(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                                  const QRect& avatar, const Theme& t)
    {
        // The current cell is known only when a view is being painted; for another widget, or
        // none, no ring is drawn.
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (!view || !showsFocusRing(view) || view->currentIndex() != index)
            return;
        (void)t;
        paintFocusRing(*p, view, QRectF(avatar).adjusted(-3, -3, 3, 3), 12);
    }

    const MemberGridModel* model_;
    AvatarPainter* avatars_;
};

// groupId is taken by value because a coroutine outlives the call that started it, and a reference
// could dangle once it waits. The options live in the coroutine's frame for the same stretch.
QCoro::Task<> runMembersDialog(ProviderContainer& providers, QWidget* context, QString groupId)
{
    auto* panel = new GroupMembersDialog(providers, groupId);
    const DialogOptions options{.barrierColor = kBarrier35};
    co_await showDialog<bool>(context, panel, options);
}

} // namespace

namespace groups_detail {

// canManage comes from the first entry with the user's id, while iAmOwner is set by an entry of
// that id with the owner role. An empty id, or one missing from the list, gets the default rights.
ManageRights rightsOf(const std::vector<GroupMember>& members, const QString& myId)
{
    ManageRights rights;
    if (myId.isEmpty())
        return rights;
    bool first = true;
    for (const auto& m : members) {
        if (m.id != myId)
            continue;
        if (first)
            rights.canManage = m.role == GroupRole::owner || m.role == GroupRole::admin;
        first = false;
        if (m.role == GroupRole::owner)
            rights.iAmOwner = true;
    }
    return rights;
}

// Nobody can remove themselves or the owner, and only the owner can remove an admin. So an admin
// in manage mode gets badges on plain members alone, and the owner gets them on admins too.
// Outside manage mode the answer is false for everyone.
bool isRemovable(bool managing, const ManageRights& rights, const QString& myId, const GroupMember& member)
{
    return managing && rights.canManage && member.id != myId && member.role != GroupRole::owner
        && (rights.iAmOwner || member.role != GroupRole::admin);
}

// Takes the container and the id instead of a dialog, so that a coroutine can still call it after
// its dialog is gone. Invalidating the members lookup is also what makes an open members dialog
// read its list again.
void refreshGroupLookups(ProviderContainer& providers, const QString& groupId)
{
    providers.invalidate(groupMembersProvider(groupId));
    providers.invalidate(groupMemberAvatarsProvider(groupId));
    providers.invalidate(groupDetailProvider(groupId));
    // The groups tab counts the members too.
    if (providers.exists(groupsProvider))
        detach(providers.notifier(groupsProvider)->refresh(), "group members: reloading the groups");
}

// Replaces the cells as a whole, which invalidates references obtained from cells() and the view's
// indexes.
void MemberGridModel::setCells(std::vector<MemberCell> cells)
{
    beginResetModel();
    cells_ = std::move(cells);
    endResetModel();
}

QVariant MemberGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& c = cells_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return c.member ? c.member->nickname : QStringLiteral("邀请");
    // Role and badge are only painted, so they are put into words here. A removable admin reads
    // "管理员，可移出群聊"; a plain member who cannot be removed gets an empty text.
    if (role == Qt::AccessibleDescriptionRole && c.member) {
        QStringList parts;
        if (c.member->role != GroupRole::member)
            parts << (c.member->role == GroupRole::owner ? QStringLiteral("群主") : QStringLiteral("管理员"));
        if (c.removable)
            parts << QStringLiteral("可移出群聊");
        return parts.join(QStringLiteral("，"));
    }
    return {};
}

MemberGridView::MemberGridView(ProviderContainer& providers, QWidget* parent)
    : QListView(parent), model_(new MemberGridModel(this))
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Holds because the delegate gives the same size for each cell; it spares the view from
    // measuring them one by one.
    setUniformItemSizes(true);
    // The step is 72 + 8 = 80 px across and 92 + 12 = 104 px down, so five cells take 400 px of
    // the 460 px wide dialog.
    setGridSize(QSize(kCellWidth + kColumnGap, kCellHeight + kRowGap));
    setModel(model_);
    // The callback names no cell, so the whole viewport is repainted.
    avatars_ = new AvatarPainter(
        providers, [this] { viewport()->update(); }, this);
    setItemDelegate(new MemberCellDelegate(model_, avatars_, this));
    setAccessibleName(QStringLiteral("群成员"));
    // A cell's default action is its click target (inviting, or removing a removable member).
    setRowActions(this, RowActions{.press = [this](const QModelIndex& index) { pressCell(index.row()); }});
}

// The hit area for the mouse, in viewport coordinates. It is 22 px against the 18 px drawn, 2 px
// more on each side. A row that is out of range or not removable gives an empty rectangle, which
// contains no point.
QRect MemberGridView::badgeRect(int row) const
{
    if (row < 0 || row >= model_->rowCount() || !model_->cells()[std::size_t(row)].removable)
        return {};
    const QRect cell(visualRect(model_->index(row)).topLeft(), QSize(kCellWidth, kCellHeight));
    const QRect avatar = avatarRectIn(cell);
    return QRect(avatar.right() - 14, avatar.top() - 8, 22, 22); // a little larger than drawn
}

// Serves the keyboard and the accessible action, and tells whether the cell had anything to do. A
// row of -1, an out-of-range row and a member who cannot be removed all give false.
bool MemberGridView::pressCell(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return false;
    const MemberCell& cell = model_->cells()[std::size_t(row)];
    if (!cell.member) {
        emit inviteClicked();
        return true;
    }
    if (cell.removable) {
        emit removeClicked(cell.member->id); // asks to confirm before anything is removed
        return true;
    }
    return false;
}

// The activating keys invite or remove, depending on the cell; Delete and Backspace only remove. A
// key that leads to nothing goes on to QListView.
void MemberGridView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool remove = key == Qt::Key_Delete || key == Qt::Key_Backspace;
    // The number pad's Enter comes with the keypad modifier.
    if ((press || remove) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Without a current cell the row is -1, which pressCell() turns down.
        const int row = currentIndex().isValid() ? currentIndex().row() : -1;
        const bool isInvite = row >= 0 && row < model_->rowCount() && !model_->cells()[std::size_t(row)].member;
        // Deleting on the invite tile must not open the invite dialog, so that pair is sorted out
        // before pressing.
        if (!(remove && isInvite) && pressCell(row)) {
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void MemberGridView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // Gives the keys a cell to act on when focus arrives for the first time; a current cell that
    // is still valid is kept.
    if (!currentIndex().isValid() && model_->rowCount() > 0)
        setCurrentIndex(model_->index(0));
    // The ring depends on focus, so it has to be drawn now and wiped again in focusOutEvent().
    viewport()->update();
}

void MemberGridView::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

// With the mouse only the badge removes a member, not the rest of the cell, whereas the keyboard
// acts on the cell as a whole.
void MemberGridView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // Badges are tested before indexAt() because their hit area starts 2 px above the cell (6 -
    // 8), where indexAt() would not find this row.
    for (int row = 0; row < model_->rowCount(); ++row) {
        const MemberCell& cell = model_->cells()[std::size_t(row)];
        if (cell.removable && badgeRect(row).contains(at)) {
            emit removeClicked(cell.member->id);
            return;
        }
    }
    // No badge was hit, so only the invite tile is left to react; a click on a member does nothing
    // more.
    const QModelIndex index = indexAt(at);
    if (index.isValid() && !model_->cells()[std::size_t(index.row())].member)
        emit inviteClicked();
}

} // namespace groups_detail

// Not a coroutine itself: it passes on the task, which finishes when the dialog is closed.
QCoro::Task<> showGroupMembersDialog(ProviderContainer& providers, QWidget* context, QString groupId)
{
    return runMembersDialog(providers, context, std::move(groupId));
}

// --- The members dialog -----------------------------------------------------------------------

GroupMembersDialog::GroupMembersDialog(ProviderContainer& providers, QString groupId, QWidget* parent)
    : DialogPanel(parent), providers_(providers), groupId_(std::move(groupId))
{
    setObjectName(QStringLiteral("groupMembersDialog"));
    setContentsMargins(0, 0, 0, 0); // the header and the dividers run to the card's border
    setFixedSize(460, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(54);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 12, 0);
    title_ = new QLabel(header);
    title_->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    // Created without text; rebuild() sets the caption and hides the button from those who cannot
    // manage.
    manage_ = makeTextButton(QString(), ButtonTone::accent, header);
    close_ = closeButtonFor(header);
    row->addWidget(title_, 1);
    row->addWidget(manage_);
    row->addWidget(close_);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    // Switches between the busy ring, the failure view with its retry button, and the grid.
    stack_ = new LoadStateStack(28, this);
    error_ = new QWidget(stack_);
    {
        auto* col = new QVBoxLayout(error_);
        col->addStretch(1);
        auto* text = new QLabel(QStringLiteral("加载失败"), error_);
        text->setAlignment(Qt::AlignCenter);
        text->setForegroundRole(QPalette::PlaceholderText);
        col->addWidget(text);
        retry_ = makeTextButton(QStringLiteral("重试"), ButtonTone::accent, error_);
        col->addWidget(retry_, 0, Qt::AlignHCenter);
        col->addStretch(1);
    }
    stack_->setFailureView(error_);
    grid_ = new MemberGridView(providers_, stack_);
    grid_->setContentsMargins(0, 0, 0, 0);
    // A plain wrapper that gives the grid its margins. The stack's content is therefore this box,
    // and body() has to translate it back to the grid.
    auto* gridBox = new QWidget(stack_);
    auto* gridLayout = new QVBoxLayout(gridBox);
    gridLayout->setContentsMargins(10, 14, 0, 8);
    gridLayout->addWidget(grid_);
    stack_->setContent(gridBox);
    column->addWidget(stack_, 1);

    connect(close_, &QToolButton::clicked, this, [this] { reject(); });
    // Only the flag changes here; rebuild() turns it into badges, caption and the presence of the
    // invite tile.
    connect(manage_, &QPushButton::clicked, this, [this] {
        managing_ = !managing_;
        rebuild();
    });
    // Loading again is left to the provider; the watch below then leads to rebuild().
    connect(retry_, &QPushButton::clicked, this, [this] { providers_.invalidate(groupMembersProvider(groupId_)); });
    // The grid reports only an id, so the member is looked up in the list now shown. An id that
    // has left the list meanwhile is ignored.
    connect(grid_, &MemberGridView::removeClicked, this, [this](const QString& id) {
        if (!shown_)
            return;
        for (const auto& m : *shown_)
            if (m.id == id) {
                // Passed by value, so the coroutine keeps its own copy when shown_ is replaced
                // during the wait.
                detach(_removeMember(m), "group members: removing a member");
                return;
            }
    });
    connect(grid_, &MemberGridView::inviteClicked, this, [this] {
        // Before a list has loaded, an empty one is passed, and the invite dialog then filters
        // nobody out.
        detach(_openInvite(shown_.value_or(std::vector<GroupMember>{})), "group members: opening the invite");
    });

    // The three inputs of rebuild(): the list itself, the own id that decides the rights, and the
    // friends whose remarks replace nicknames.
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, groupMembersProvider(groupId_), again);
    providers_.watch(this, signedInUserIdProvider, again);
    providers_.watch(this, friendsProvider, again);
}

QWidget* GroupMembersDialog::busyView() const
{
    return stack_->busyView();
}

QWidget* GroupMembersDialog::body() const
{
    QWidget* w = stack_->currentWidget();
    return w == stack_->busyView() || w == error_ ? w : grid_;
}

// shown_ holds the last list that loaded. While a reload has neither a value nor an error, the old
// grid therefore stays up, and the busy ring appears only before the first list.
void GroupMembersDialog::rebuild()
{
    const auto state = providers_.read(groupMembersProvider(groupId_));
    if (state.hasValue()) {
        // A member who is a friend goes by the user's remark, as in the contacts and the chats.
        shown_ = *state.valuePtr();
        // Without loaded friends the pointer is null and the members keep their own nicknames.
        if (const FriendList* friends = providers_.read(friendsProvider).valuePtr()) {
            // Indexed by id so that the friends are gone through once and not once per member. A
            // blank remark is left out, since it would wipe the nickname.
            QHash<QString, QString> remarks;
            for (const FriendPtr& f : *friends) {
                if (const QString r = f->remark.value_or(QString()).trimmed(); !r.isEmpty())
                    remarks.insert(f->id, r);
            }
            for (GroupMember& m : *shown_) {
                if (const auto r = remarks.constFind(m.id); r != remarks.constEnd())
                    m.nickname = *r;
            }
        }
    }
    // Nothing loaded counts as no members: the title then says 0 and no rights are given.
    const std::vector<GroupMember> members = shown_.value_or(std::vector<GroupMember>{});
    const QString myId = providers_.read(signedInUserIdProvider);
    const ManageRights rights = rightsOf(members, myId);

    title_->setText(QStringLiteral("群成员（") + QString::number(members.size()) + QStringLiteral("）")); // own text
    manage_->setVisible(rights.canManage);
    manage_->setText(managing_ ? QStringLiteral("完成") : QStringLiteral("管理"));

    // Comes after the title and the manage button, which are thus up to date in the failure view
    // too.
    if (state.isError()) {
        stack_->showFailure();
        return;
    }
    if (!shown_) {
        stack_->showBusy();
        return;
    }
    std::vector<MemberCell> cells;
    cells.reserve(members.size() + 1);
    for (const auto& m : members)
        cells.push_back({m, isRemovable(managing_, rights, myId, m)});
    // Manage mode is for removing only, so the invite tile is dropped. Three members make four
    // cells normally and three while managing.
    if (!managing_)
        cells.push_back({std::nullopt, false});
    grid_->gridModel()->setCells(std::move(cells));
    stack_->showContent();
}

void GroupMembersDialog::_refreshAll()
{
    refreshGroupLookups(providers_, groupId_);
}

// Waits twice, for the user's answer and for the service, and the dialog can go away during
// either. The container and the group id are therefore copied first, and self is tested after each
// wait.
QCoro::Task<> GroupMembersDialog::_removeMember(GroupMember member)
{
    QPointer<GroupMembersDialog> self(this);
    ProviderContainer* providers = &providers_;
    const QString groupId = groupId_;
    const QString confirmTitle = QStringLiteral("移出群聊");
    const QString confirmText = QStringLiteral("确定将「") + member.nickname + QStringLiteral("」移出群聊吗？");
    const QString confirmLabel = QStringLiteral("移出");
    const bool yes = co_await askToConfirm(this, confirmTitle, confirmText, confirmLabel, true);
    // A refusal and a closed dialog both end it here, before anything is sent. The null test has
    // to stand in front of isFinished(), which needs a live dialog.
    if (!yes || !self || self->isFinished())
        co_return;
    // Through the local pointer, not providers_, so that nothing after a wait depends on the
    // dialog's members.
    const auto api = providers->read(groupApiProvider);
    bool removed = false;
    try {
        co_await api->removeMember(groupId, member.id);
        removed = true;
    } catch (...) {
        // Not removed: reported below.
    }
    // A removal that went through is shown everywhere the group's lookups are, open or not.
    if (removed)
        refreshGroupLookups(*providers, groupId);
    // From here on there are only messages to show, and they need the dialog.
    if (!self || self->isFinished())
        co_return;
    if (removed)
        detach(showAppToast(self, QStringLiteral("已移出 ") + member.nickname),
               "group members: confirming the removal");
    else
        detach(showAppToast(self, QStringLiteral("移出失败，请稍后再试"), ToastOptions{.isError = true}),
               "group members: reporting a failed removal");
}

// The members are passed in so that the invite dialog can leave them out of its list.
QCoro::Task<> GroupMembersDialog::_openInvite(std::vector<GroupMember> members)
{
    QSet<QString> ids;
    for (const auto& m : members)
        ids.insert(m.id);
    auto* panel = new InviteMembersDialog(providers_, groupId_, ids);
    // The invitation takes this dialog's place (this one's barrier dims the window already):
    // the smaller card over this one would read as one frame inside another.
    const DialogOptions options{.barrierColor = Qt::transparent};
    // Taken before the wait, as this dialog may be destroyed while the invite dialog is up.
    QPointer<GroupMembersDialog> self(this);
    hide();
    // A successful invitation refreshes the lookups itself, so this dialog has nothing left
    // to do with the result.
    co_await showDialog<bool>(this, panel, options);
    // A dialog that was finished in the meantime must not be shown again.
    if (!self || self->isFinished())
        co_return;
    self->show();
    // Hiding took the keyboard focus away; giving it back to the grid lets arrow keys and Space go
    // on working.
    self->grid_->setFocus(Qt::OtherFocusReason);
}

// --- The invite dialog ----------------------------------------------------------------------------

InviteMembersDialog::InviteMembersDialog(ProviderContainer& providers, QString groupId, QSet<QString> memberIds,
                                         QWidget* parent)
    : DialogPanel(parent), providers_(providers), groupId_(std::move(groupId)), memberIds_(std::move(memberIds))
{
    // memberIds_ is fixed for this dialog's lifetime, so somebody who joins while it is open stays
    // in the list.
    setObjectName(QStringLiteral("inviteMembersDialog"));
    setContentsMargins(0, 0, 0, 0); // the header and the dividers run to the card's border
    setFixedSize(420, 540);
    const Theme& t = Theme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(54);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("邀请好友入群"), header);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    close_ = closeButtonFor(header);
    row->addWidget(title, 1);
    row->addWidget(close_);
    column->addWidget(header);

    // The box sits directly in the column, outside the 54 px header, and leaves 12 px above the
    // divider.
    auto* searchBox = new QHBoxLayout;
    searchBox->setContentsMargins(16, 0, 16, 12);
    search_ = new QLineEdit(this);
    styleSearchField(search_);
    search_->setPlaceholderText(QStringLiteral("搜索好友"));
    search_->setAccessibleName(search_->placeholderText());
    search_->addAction(themeIcon(IconKind::search, t.mutedText, 16), QLineEdit::LeadingPosition);
    searchBox->addWidget(search_);
    column->addLayout(searchBox);
    column->addWidget(new Divider(this));

    // Holds the list or a message; rebuild() sets the message's text before showing it.
    stack_ = new QStackedWidget(this);
    list_ = new PickListView(providers_, PickStyle::list, stack_);
    empty_ = new QLabel(stack_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);
    column->addWidget(new Divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 16, 14);
    count_ = new QLabel(this);
    count_->setForegroundRole(QPalette::PlaceholderText);
    invite_ = makeFilledButton(QStringLiteral("邀请"), ButtonTone::accent, this);
    // Keeps the button's width steady when its text gives way to the spinner.
    invite_->setMinimumWidth(80);
    footer->addWidget(count_, 1);
    footer->addWidget(invite_);
    column->addLayout(footer);

    connect(close_, &QToolButton::clicked, this, [this] { reject(); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        keyword_ = text.trimmed();
        rebuild();
    });
    connect(list_, &PickListView::toggled, this, [this](const QString& id) { toggle(id); });
    connect(invite_, &QPushButton::clicked, this,
            [this] { detach(_submit(), "group invite: inviting the picked friends"); });
    providers_.watch(this, friendsProvider, [this](const auto&) { rebuild(); });
}

QWidget* InviteMembersDialog::body() const
{
    return stack_->currentWidget();
}

void InviteMembersDialog::toggle(const QString& id)
{
    pickedIds_.toggle(id);
    rebuild();
}

// Offers the friends who are not members yet and match the search. There is no busy or failure
// view here: friends that are still loading or failed to load count as an empty list.
void InviteMembersDialog::rebuild()
{
    const auto state = providers_.read(friendsProvider);
    const FriendList friends = state.hasValue() ? *state.valuePtr() : FriendList{};
    const QString needle = keyword_.toLower();
    std::vector<PickRow> rows;
    for (const auto& f : friends) {
        if (memberIds_.contains(f->id))
            continue;
        const QString name = f->displayName();
        if (!needle.isEmpty() && !name.toLower().contains(needle))
            continue;
        rows.push_back({f->id, name, f->avatar, pickedIds_.contains(f->id)});
    }
    // Remembered now because the next line moves the rows away.
    const bool none = rows.empty();
    list_->pickModel()->setRows(std::move(rows));
    // The first text means that there are no friends at all, the second that none is left after
    // the filters. With only Anna and Bob as friends, Anna already a member and "an" typed, Bob
    // does not match and the second one shows.
    empty_->setText(friends.empty() ? QStringLiteral("暂无好友可邀请") : QStringLiteral("没有可邀请的好友"));
    stack_->setCurrentWidget(none ? static_cast<QWidget*>(empty_) : list_);
    // Counts all picks, including those the search hides at the moment; they are invited as well.
    count_->setText(QStringLiteral("已选 ") + QString::number(pickedIds_.order.size())
                    + QStringLiteral(" 人")); // own text
    // Unlike the create dialog, which answers an empty selection with a toast, this one keeps the
    // button disabled until somebody is picked.
    invite_->setEnabled(!pickedIds_.empty() && !submitting_);
    invite_->setText(submitting_ ? QString() : QStringLiteral("邀请"));
    setButtonSpinning(invite_, submitting_);
}

// The guard covers callers other than the button, which is already disabled in both cases.
QCoro::Task<> InviteMembersDialog::_submit()
{
    if (pickedIds_.empty() || submitting_)
        co_return;
    // Set before the request starts, so that a second call ends at the guard above.
    submitting_ = true;
    rebuild();
    QPointer<InviteMembersDialog> self(this);
    ProviderContainer* providers = &providers_;
    const QString groupId = groupId_;
    // A copy, so the request and the number in the success toast refer to the same picks even if
    // the selection changes during the wait.
    const std::vector<QString> ids = pickedIds_.order;
    const auto api = providers_.read(groupApiProvider);
    bool invited = false;
    try {
        co_await api->invite(groupId, ids);
        invited = true;
    } catch (...) {
        // Not invited: reported below.
    }
    // The invitation stands on the service whether or not the dialogs are still open, so the
    // group's lookups are read again in every case.
    if (invited)
        refreshGroupLookups(*providers, groupId);
    // The lookups have been dealt with by now; what follows only concerns an open dialog.
    if (!self || self->isFinished())
        co_return;
    if (invited) {
        // Taken before accept(), since the toast has to appear on something that outlasts this
        // dialog.
        QPointer<QWidget> window = self->window();
        self->accept(true);
        if (window)
            detach(showAppToast(window,
                                QStringLiteral("已邀请 ") + QString::number(ids.size()) + QStringLiteral(" 人入群")),
                   "group invite: confirming the invitation");
        co_return;
    }
    // The button works again and the picks are kept, so the user can simply try once more.
    self->submitting_ = false;
    self->rebuild();
    detach(showAppToast(self, QStringLiteral("邀请失败，请稍后再试"), ToastOptions{.isError = true}),
           "group invite: reporting a failed invitation");
}

// The info panel of a group chat opens this dialog.
const Provider<GroupMembersDialogOpener> groupMembersDialogOpenerProvider{[](Ref) {
    // Here groupId is only a reference, but showGroupMembersDialog() takes it by value, so the
    // detached task has its own copy.
    return GroupMembersDialogOpener([](ProviderContainer& providers, QWidget* context, const QString& groupId) {
        detach(showGroupMembersDialog(providers, context, groupId), "group members: showing the dialog");
    });
}};

} // namespace nalvo
