/*
 * Shows two panes, friends to pick on the left and the picked ones on the right, and creates a
 * group from the picks. Typing, toggling a row and a change of the friends provider each end in
 * rebuild(), which derives the widgets' state from the provider, keyword_, pickedIds_ and
 * creating_. _confirm() is a coroutine: it sets creating_, waits for the service and then touches
 * the dialog only through a guarded pointer, since the dialog may be closed or destroyed
 * meanwhile. After a success the dialog ends first, then the chat opens and a toast appears on the
 * window.
 */
#include "features/groups/create_group_dialog.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "libs/text/graphemes.h"
#include "data/api/group_api.h"
#include "widgets/buttons.h"
#include "widgets/load_state_stack.h"
#include "widgets/contacts_colors.h"
#include "widgets/text_fields.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/friend_picker.h"
#include "features/groups/groups_controller.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"
#include "core/theme/theme.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nalvo {

using namespace groups_detail;

namespace groups_detail {

// The ellipsis is added on top of the limit, so a cut text can be one unit longer than it. With
// limit 20, 25 plain letters become 20 letters and "…". If a two-unit emoji straddles unit 20, the
// cut falls at 19.
QString cutAtGrapheme(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    // The last whole character within the limit (never half a surrogate pair).
    return text.left(text::characterBoundaryAtOrBefore(text, limit)) + QStringLiteral("…");
}

// Walks the friend list rather than the selection, because a set has no order of its own. With
// friends A, B, C, D and all but B picked, the name is "A、C、D". Picked ids that are absent from
// friends add nothing, so an empty list gives an empty name.
QString defaultGroupName(const FriendList& friends, const QSet<QString>& selection)
{
    QStringList names;
    for (const auto& f : friends) {
        // Tested before adding, so a fourth picked friend ends the walk instead of joining the
        // name.
        if (names.size() == 3)
            break;
        if (selection.contains(f->id))
            names << f->displayName();
    }
    return cutAtGrapheme(names.join(QStringLiteral("、")), kDefaultNameLimit);
}

} // namespace groups_detail

namespace {

QLineEdit* filledField(const QString& hint, bool withSearchIcon, QWidget* parent)
{
    const Theme& t = Theme::of(parent);
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    // The field has no label beside it, so screen readers are given the hint as its name.
    field->setAccessibleName(field->placeholderText());
    styleSearchField(field);
    if (withSearchIcon)
        field->addAction(themeIcon(IconKind::search, t.mutedText, 16), QLineEdit::LeadingPosition);
    return field;
}

QLabel* centredGrey(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent); // own text
    l->setAlignment(Qt::AlignCenter);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// Looks its colour up at paint time, so a repaint is enough to follow a changed theme.
class VerticalLine final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::of(this).border);
    }
};

} // namespace

void openCreateGroupDialog(ProviderContainer& providers, QWidget* context)
{
    // The result can be dropped because _confirm() reports the outcome and opens the chat itself.
    detach(showDialog<bool>(context, new CreateGroupDialog(providers)), "create group: showing the dialog");
}

// providers is kept by reference and has to outlive the dialog. The widgets are built first and
// connected afterwards, because rebuild() uses nearly all of them.
CreateGroupDialog::CreateGroupDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), providers_(providers)
{
    setFixedSize(720, 560);
    setContentsMargins(0, 0, 0, 0); // the line between the panes runs from the card's top to its bottom
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    stack_ = new LoadStateStack(28, this);
    outer->addWidget(stack_);

    failure_ = new QLabel(stack_);
    // The text includes an error message. Left to detect the format itself, QLabel would render
    // anything resembling HTML as markup.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    stack_->setFailureView(failure_);
    panes_ = new QWidget(stack_);
    stack_->setContent(panes_);

    auto* row = new QHBoxLayout(panes_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The friend picker.
    auto* left = new QWidget(panes_);
    left->setFixedWidth(300);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 24, 0, 12);
    leftColumn->setSpacing(8);
    search_ = filledField(QStringLiteral("搜索"), true, left);
    auto* searchBox = new QHBoxLayout;
    searchBox->setContentsMargins(16, 0, 16, 0);
    searchBox->addWidget(search_);
    leftColumn->addLayout(searchBox);
    pickerStack_ = new QStackedWidget(left);
    picker_ = new PickListView(providers_, PickStyle::list, pickerStack_);
    noFriends_ = centredGrey(QStringLiteral("暂无好友"), pickerStack_);
    pickerStack_->addWidget(picker_);
    pickerStack_->addWidget(noFriends_);
    leftColumn->addWidget(pickerStack_, 1);
    row->addWidget(left);

    auto* line = new VerticalLine(panes_);
    line->setFixedWidth(1);
    row->addWidget(line);

    // The picked members and the name.
    auto* right = new QWidget(panes_);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(20, 24, 24, 24);
    rightColumn->setSpacing(12);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("创建群聊"), right);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    count_ = new QLabel(right);
    count_->setForegroundRole(QPalette::PlaceholderText);
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(count_);
    rightColumn->addLayout(head);
    name_ = filledField(QStringLiteral("群名称（可留空，默认取成员名）"), false, right);
    rightColumn->addWidget(name_);
    pickedStack_ = new QStackedWidget(right);
    // Nothing connects to this grid's toggled signal: a member is taken out by toggling the same
    // friend on the left.
    picked_ = new PickListView(providers_, PickStyle::grid, pickedStack_);
    nonePicked_ = centredGrey(QStringLiteral("从左侧选择联系人"), pickedStack_);
    pickedStack_->addWidget(picked_);
    pickedStack_->addWidget(nonePicked_);
    rightColumn->addWidget(pickedStack_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = makeOutlinedButton(QStringLiteral("取消"), ButtonTone::neutral, right);
    confirm_ = makeFilledButton(QStringLiteral("确定"), ButtonTone::accent, right);
    confirm_->setMinimumWidth(80);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    rightColumn->addLayout(buttons);
    row->addWidget(right, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Trimmed, so a search of blanks alone filters nothing.
        keyword_ = text.trimmed();
        rebuild();
    });
    connect(picker_, &PickListView::toggled, this, [this](const QString& id) { toggle(id); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { detach(_confirm(), "create group: creating the group"); });
    providers_.watch(this, friendsProvider, [this](const auto&) { rebuild(); });
    // First fill from whatever the provider holds now. It comes last because it needs the stacks,
    // lists and buttons made above.
    rebuild();
}

QWidget* CreateGroupDialog::content() const
{
    return stack_->currentWidget();
}

QWidget* CreateGroupDialog::pickerArea() const
{
    return pickerStack_->currentWidget();
}

QWidget* CreateGroupDialog::pickedArea() const
{
    return pickedStack_->currentWidget();
}

void CreateGroupDialog::toggle(const QString& id)
{
    pickedIds_.toggle(id);
    rebuild();
}

// Chooses between failure, busy ring and panes, then refills both lists from scratch. An error is
// tested first and so wins over a value. The two early returns leave lists, counter and buttons as
// they were, with the panes hidden.
void CreateGroupDialog::rebuild()
{
    const auto state = providers_.read(friendsProvider);
    if (state.isError()) {
        failure_->setText(QStringLiteral("加载好友失败：") + friendlyError(state.failure()));
        stack_->showFailure();
        return;
    }
    if (!state.hasValue()) {
        stack_->showBusy();
        return;
    }
    stack_->showContent();
    const FriendList& friends = *state.valuePtr();
    const QString needle = keyword_.toLower();
    std::vector<PickRow> candidates;
    // The search narrows only the left list. With Anna and Bob as friends, Bob picked and "an"
    // typed, the left shows Anna, the right still shows Bob and the counter says 1. Rows on the
    // right follow the friend list's order, while pickedIds_.order keeps the order of picking.
    std::vector<PickRow> picked;
    for (const auto& f : friends) {
        const QString name = f->displayName();
        const bool on = pickedIds_.contains(f->id);
        if (needle.isEmpty() || name.toLower().contains(needle))
            candidates.push_back({f->id, name, f->avatar, on});
        if (on)
            picked.push_back({f->id, name, f->avatar, true});
    }
    picker_->pickModel()->setRows(std::move(candidates));
    // The vectors were moved into the models, so emptiness is asked of the model. A search without
    // a match shows the same label as an empty friend list.
    pickerStack_->setCurrentWidget(picker_->pickModel()->rowCount() ? static_cast<QWidget*>(picker_) : noFriends_);
    picked_->pickModel()->setRows(std::move(picked));
    pickedStack_->setCurrentWidget(picked_->pickModel()->rowCount() ? static_cast<QWidget*>(picked_) : nonePicked_);
    count_->setText(QStringLiteral("已选择") + QString::number(pickedIds_.order.size())
                    + QStringLiteral("个联系人")); // own text

    cancel_->setEnabled(!creating_);
    confirm_->setEnabled(!creating_);
    // The spinner replaces the text; the minimum width set in the constructor keeps the button
    // from collapsing meanwhile.
    confirm_->setText(creating_ ? QString() : QStringLiteral("确定"));
    setButtonSpinning(confirm_, creating_);
}

// Runs without a pause up to the co_await, so creating_ is set before another click can be
// handled, and a second call returns at once.
QCoro::Task<> CreateGroupDialog::_confirm()
{
    if (creating_)
        co_return;
    if (pickedIds_.empty()) {
        detach(showAppToast(this, QStringLiteral("请至少选择一位联系人"), ToastOptions{.refusal = true}),
               "create group: asking for a member");
        co_return;
    }
    const auto state = providers_.read(friendsProvider);
    // Without a loaded friend list the default name comes out empty and is sent that way.
    const FriendList friends = state.hasValue() ? *state.valuePtr() : FriendList{};
    QString name = name_->text().trimmed();
    if (name.isEmpty())
        name = defaultGroupName(friends, pickedIds_.set);
    creating_ = true;
    rebuild();

    // What is needed after the wait is copied into locals, because the dialog's members are gone
    // if it is destroyed during the request.
    QPointer<CreateGroupDialog> self(this);
    ProviderContainer* providers = &providers_;
    const auto api = providers_.read(groupApiProvider);
    const std::vector<QString> ids = pickedIds_.order;
    std::optional<Group> group;
    QString failure;
    bool failed = false;
    try {
        group = co_await api->createGroup(ids, name);
        // Done before the check for a closed dialog: the group exists by now, so the lists have to
        // show it either way.
        detach(providers->notifier(groupsProvider)->refresh(), "create group: refreshing the groups");
        // The service lists the new group's conversation at once: so does the creator's list,
        // before anyone has written in it.
        if (providers->exists(conversationsProvider))
            detach(providers->notifier(conversationsProvider)->silentRefresh(),
                   "create group: reloading the conversations");
    } catch (...) {
        failed = true;
        failure = friendlyError(std::current_exception());
    }
    if (!self || self->isFinished())
        co_return;
    if (failed) {
        // The buttons come back before the error is shown, and the picks and typed name are kept
        // for another try.
        self->creating_ = false;
        self->rebuild();
        detach(showAppError(self, QStringLiteral("创建失败：") + failure), "create group: reporting a failed creation");
        co_return;
    }
    // Taken before accept() ends the dialog, because the success toast needs a widget that stays.
    // It is checked again below, as opening the chat runs in between.
    QPointer<QWidget> window = self->window();
    self->accept(true);
    if (group)
        openChat(*providers, ChatKey{true, group->id}, ChatEntryHint{.title = group->name, .avatar = group->avatar});
    if (window)
        detach(showAppToast(window, QStringLiteral("群聊创建成功")), "create group: confirming the creation");
}

} // namespace nalvo
