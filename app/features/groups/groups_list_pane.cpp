/*
 * Builds the left pane that lists the user's groups by role, narrowed by a search text, and the
 * static pane shown beside it. The role tab and the search text are held in providers, not in the
 * widgets: a chip click or an edit writes its provider, and the watch on it calls rebuild(), which
 * reads the state back, moves the selected chip and picks the failure, busy, empty or list view.
 * The rows that pass the filter go into GroupListModel, from which the delegate paints them by row
 * number and clickGroup() finds the group to open.
 */
#include "features/groups/groups_list_pane.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "widgets/contacts_colors.h"
#include "widgets/focus_ring.h"
#include "widgets/load_state_stack.h"
#include "widgets/retry_view.h"
#include "widgets/row_avatars.h"
#include "widgets/text_fields.h"
#include "features/home/shell_slots.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "widgets/avatar.h"
#include "widgets/empty_state.h"
#include "widgets/spinner.h"
#include "core/theme/theme.h"
#include "libs/async/detach.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace nalvo {

using namespace groups_detail;

namespace groups_detail {

namespace {

// In tab order, so it must agree with roleOfTab(): entry 0 labels the owner's tab, 1 the admin's,
// 2 plain membership. The bytes are UTF-8, hence the fromUtf8() at both uses.
const char* const kTabLabels[] = {"我创建的群聊", "我管理的群", "我加入的群"};
constexpr int kTileHeight = 60;

// Paints a group row by hand: avatar, name, member count. It reads the group straight from the
// model instead of through data(), so it works with GroupListModel alone; both pointers are
// borrowed and have to outlive it.
class GroupTileDelegate final : public QStyledItemDelegate {
public:
    GroupTileDelegate(const GroupListModel* model, AvatarPainter* avatars, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), kTileHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // No range check here: the view asks for rows of its current model, and setGroups() swaps
        // the list inside a model reset, so the row number fits the list.
        const Group& g = *model_->groups()[std::size_t(index.row())];
        const Theme& t = Theme::of(option.widget);
        const QRect r = option.rect;
        p->save();
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, t.surfaceAlt);
        const QRectF box(r.left() + 16, r.top() + (r.height() - 36) / 2.0, 36, 36);
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        avatars_->paint(
            *p, box, AvatarSpec{.url = g.avatar, .name = g.name, .radius = 18, .isGroup = true, .groupId = g.id}, dpr);
        // Text starts after the margin, the avatar and a gap. In a row 300 wide at x 0, left is 64
        // and width is 299 - 16 - 64 = 219, as QRect::right() is the last pixel inside.
        const int left = r.left() + 16 + 36 + 12;
        const int width = r.right() - 16 - left;
        const QFont nameFont = themeFont(Theme::fontBody);
        p->setFont(nameFont);
        p->setPen(t.text);
        p->drawText(QRect(left, r.top() + 10, width, 22), Qt::AlignVCenter | Qt::AlignLeft,
                    elided(nameFont, g.name, width));
        p->setFont(themeFont(Theme::fontSmall));
        p->setPen(t.mutedText);
        p->drawText(QRect(left, r.top() + 32, width, 18), Qt::AlignVCenter | Qt::AlignLeft,
                    QString::number(g.memberCount) + QStringLiteral(" 人"));
        p->restore();
    }

private:
    const GroupListModel* model_;
    AvatarPainter* avatars_;
};

} // namespace

GroupRole roleOfTab(int tab)
{
    // Inverse of tabOfRole() for tabs 0 to 2; a number outside them, such as 7, falls through to
    // member and so comes back as tab 2.
    return tab == 0 ? GroupRole::owner : tab == 1 ? GroupRole::admin : GroupRole::member;
}

int tabOfRole(GroupRole role)
{
    switch (role) {
    case GroupRole::owner:
        return 0;
    case GroupRole::admin:
        return 1;
    case GroupRole::member:
        break;
    }
    return 2;
}

QString emptyTextOf(GroupRole role, const QString& query)
{
    // A search that found nothing says so whatever the role; the role's own text is for a tab that
    // is empty without a search.
    if (!query.isEmpty())
        return QStringLiteral("没有找到匹配的群聊");
    switch (role) {
    case GroupRole::owner:
        return QStringLiteral("还没有创建群聊");
    case GroupRole::admin:
        return QStringLiteral("还没有管理的群");
    case GroupRole::member:
        break;
    }
    return QStringLiteral("还没有加入的群");
}

GroupList filterGroups(const GroupList& groups, GroupRole role, const QString& query)
{
    // Lowered once, outside the loop. An empty needle lets through each group of the role; "book"
    // finds "Notebook", as the match may begin anywhere in the name.
    const QString needle = query.toLower();
    GroupList out;
    for (const auto& g : groups)
        if (g->myRole == role && (needle.isEmpty() || g->name.toLower().contains(needle)))
            out.push_back(g);
    return out;
}

void GroupListModel::setGroups(GroupList groups)
{
    // The reset tells the view to forget its indexes, the current row included, before rows change
    // under it.
    beginResetModel();
    groups_ = std::move(groups);
    endResetModel();
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The delegate draws the name itself; these roles serve keyboard search and assistive tools.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return groups_[std::size_t(index.row())]->name;
    return {};
}

SegmentTabs::SegmentTabs(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(44);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QAccessibleInterface* SegmentTabs::makeAccessible()
{
    // The parts are described through callbacks that read selected_ and chipRect() when asked, so
    // the answers follow later changes. Pressing a part emits clicked() just as the mouse does,
    // and the range is folded as in painting: a selected_ of 5 reports tab 2.
    auto shown = [this] { return selected_ == 0 || selected_ == 1 ? selected_ : 2; };
    return new PartsAccessible(this, QAccessible::PageTabList,
                               PartsAccessible::Parts{
                                   .partRole = QAccessible::PageTab,
                                   .count = [] { return 3; },
                                   .part =
                                       [this, shown](int i) {
                                           return PaintedPart{.name = QString::fromUtf8(kTabLabels[i]),
                                                              .rect = chipRect(i),
                                                              .selected = i == shown()};
                                       },
                                   .press = [this](int i) { emit clicked(i); },
                                   .current = shown,
                               });
}

void SegmentTabs::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    if (!step) {
        QWidget::keyPressEvent(event);
        return;
    }
    // At either end nothing is emitted, yet the key is still accepted, so Right on the last tab
    // does not pass to the parent widget. selected_ is not touched here: it moves when the
    // receiver of the signal has setSelected() called.
    const int next = selected_ + step;
    if (next >= 0 && next < 3)
        emit clicked(next);
    event->accept();
}

void SegmentTabs::setSelected(int index)
{
    // Rebuilds call this with an unchanged index too; the check spares them a repaint and a
    // repeated focus notice to assistive tools.
    if (selected_ != index) {
        selected_ = index;
        update();
        notifyPartFocus(this, index == 0 || index == 1 ? index : 2);
    }
}

QRect SegmentTabs::chipRect(int index) const
{
    const int margin = 12;
    const int gap = 8;
    // The division drops the remainder, which stays at the right. At width 300, w is (300 - 24 -
    // 16) / 3 = 86 and the chips start at 12, 106 and 200, leaving 14 at the right instead of 12.
    const int w = (width() - 2 * margin - 2 * gap) / 3;
    return QRect(margin + index * (w + gap), 4, w, 30);
}

void SegmentTabs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const ContactsColors c = ContactsColors::of(this);
    // Any value but 0 and 1 shows the third chip as selected, as it lists plain membership.
    const int shown = selected_ == 0 || selected_ == 1 ? selected_ : 2;
    for (int i = 0; i < 3; ++i) {
        const QRect r = chipRect(i);
        const bool on = i == shown;
        p.setPen(Qt::NoPen);
        p.setBrush(on ? c.softBrand : t.surfaceAlt);
        p.drawRoundedRect(QRectF(r), 8, 8);
        p.setFont(themeFont(Theme::fontSmall, on ? QFont::DemiBold : QFont::Normal));
        p.setPen(on ? c.brand : t.mutedText);
        p.drawText(r, Qt::AlignCenter, elided(p.font(), QString::fromUtf8(kTabLabels[i]), r.width() - 4));
        if (on && showsFocusRing(this)) // the keyboard's place
            paintFocusRing(p, this, QRectF(r), 8);
    }
}

void SegmentTabs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < 3; ++i)
        if (chipRect(i).contains(event->position().toPoint())) {
            emit clicked(i);
            return;
        }
}

} // namespace groups_detail

GroupsListPane::GroupsListPane(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("groupsListPane"));
    setFixedWidth(300);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    const Theme& t = Theme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(kPaneSearchBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 13, 12, 13);
    barRow->setSpacing(8);
    search_ = new QLineEdit(bar);
    search_->setPlaceholderText(QStringLiteral("搜索群聊"));
    search_->setAccessibleName(search_->placeholderText());
    search_->addAction(themeIcon(IconKind::search, t.mutedText, 16), QLineEdit::LeadingPosition);
    clear_ = search_->addAction(themeIcon(IconKind::close, t.mutedText, 14), QLineEdit::TrailingPosition);
    clear_->setToolTip(QStringLiteral("清空搜索"));
    clear_->setText(QStringLiteral("清空搜索"));
    clear_->setVisible(false);
    stylePaneSearchField(search_);
    barRow->addWidget(search_, 1);
    barRow->addWidget(providers_.read(addMenuButtonFactoryProvider)(providers_, bar));
    column->addWidget(bar);

    tabs_ = new SegmentTabs(this);
    column->addWidget(tabs_);

    area_ = new LoadStateStack(24, this);
    empty_ = area_->addEmpty(QString());
    list_ = new QListView(area_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new GroupListModel(list_);
    list_->setModel(model_);
    // Child of the list, as the model and the delegate are, so all three live as long as the rows
    // they serve.
    auto* avatars = new AvatarPainter(
        providers_, [this] { list_->viewport()->update(); }, list_);
    list_->setItemDelegate(new GroupTileDelegate(model_, avatars, list_));
    area_->setContent(list_);
    column->addWidget(area_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The button follows the raw text, the query the trimmed one: after two typed spaces the
        // button shows, while the list stays unfiltered.
        clear_->setVisible(!text.isEmpty());
        providers_.set(groupSearchProvider, text.trimmed());
    });
    // Clearing emits textChanged, so the query and the button are reset by the handler above.
    connect(clear_, &QAction::triggered, search_, &QLineEdit::clear);
    connect(tabs_, &SegmentTabs::clicked, this, [this](int i) { providers_.set(groupsTabProvider, roleOfTab(i)); });
    connect(area_, &LoadStateStack::retry, this,
            [this] { detach(providers_.notifier(groupsProvider)->refresh(), "groups: retrying the list"); });
    // A click, Enter on the current row, or the row's action for assistive tools.
    auto open = [this](const QModelIndex& index) {
        if (index.isValid())
            clickGroup(index.row());
    };
    connect(list_, &QListView::clicked, this, open);
    connect(list_, &QListView::activated, this, open);
    list_->setAccessibleName(QStringLiteral("群聊列表"));
    setRowActions(list_, RowActions{.press = open});
    addCurrentRowRing(list_, Theme::radius);

    // A generic lambda, since the three providers hand over values of different types; rebuild()
    // ignores them and reads all three afresh.
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, groupsProvider, again);
    providers_.watch(this, groupsTabProvider, again);
    providers_.watch(this, groupSearchProvider, again);
    addPaneEdge(this);
}

RetryView* GroupsListPane::retryView() const
{
    return area_->retryView();
}

QWidget* GroupsListPane::area() const
{
    return area_->currentWidget();
}

void GroupsListPane::clickGroup(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    const GroupPtr g = model_->groups()[std::size_t(row)];
    // The bare group id, as the server's conversation id of a group is; the chat pane finds
    // the chat by (isGroup, targetId).
    openChat(providers_, ChatKey{true, g->id}, ChatEntryHint{.id = g->id, .title = g->name, .avatar = g->avatar});
}

void GroupsListPane::rebuild()
{
    const GroupRole tab = providers_.read(groupsTabProvider);
    // Done ahead of the early returns, so the chip is right in the failure and busy views too.
    tabs_->setSelected(tabOfRole(tab));
    const auto state = providers_.read(groupsProvider);
    // A retry after a failure keeps the retry view until its outcome is in.
    if (state.isError() || (!state.hasValue() && state.failure())) {
        area_->showFailure(friendlyError(state.failure()));
        return;
    }
    // A reload that still carries the former value passes this check and keeps the list on screen;
    // busy is for having nothing to list yet.
    if (!state.hasValue()) {
        area_->showBusy();
        return;
    }
    const QString query = providers_.read(groupSearchProvider);
    GroupList shown = filterGroups(*state.valuePtr(), tab, query);
    if (shown.empty()) {
        empty_->titleLabel()->setText(emptyTextOf(tab, query));
        area_->showEmpty();
        return;
    }
    model_->setGroups(std::move(shown));
    area_->showContent();
}

GroupPlaceholderPane::GroupPlaceholderPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("groupPlaceholderPane"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    // Equal stretches above and below keep the hint centred in height.
    column->addStretch(1);
    column->addWidget(new NalvoEmptyState(QStringLiteral("把喜欢的人，聚在一起"),
                                          QStringLiteral("打开一个群聊，分享新鲜事。"), false, this));
    column->addStretch(1);
}

} // namespace nalvo
