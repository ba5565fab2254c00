/*
 * Lets the user pick a conversation and sends copies of the given messages to it. The dialog holds
 * a fixed list of rows, drawn by its own delegate, and closes with the chosen conversation. The
 * coroutine at the end waits for that choice, runs the batch with forwardOne as its send step,
 * then updates the conversation list, the chat's selection and the toast. Both the chat's widget
 * and the session generation are checked again after the waits, since either may have changed
 * meanwhile.
 */
#include "features/chat/actions/forwarding.h"

#include "core/network/api_exception.h"
#include "core/network/dio_client.h"
#include "core/theme/theme.h"
#include "core/utils/json_readers.h"
#include "data/api/message_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/actions/forward_batch.h"
#include "features/chat/message_preview.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/conversations/conversations_controller.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/accessibility.h"
#include "widgets/avatar.h"
#include "widgets/focus_ring.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "libs/async/detach.h"

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace nalvo {

namespace forward_detail {

// The swap sits inside a model reset, so views drop their old indexes and current row instead of
// keeping ones that point into the replaced list.
void ConversationRows::setRows(std::vector<ConversationPtr> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Gives null for any row outside the list, including the -1 of an invalid index. data, paint and
// choose rely on this instead of checking ranges themselves.
ConversationPtr ConversationRows::at(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)] : nullptr;
}

int ConversationRows::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent must report 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ConversationRows::data(const QModelIndex& index, int role) const
{
    // The delegate draws from at() and not from this text; the display role serves whatever else
    // asks the model for a row's name.
    const ConversationPtr c = at(index.row());
    if (!c || role != Qt::DisplayRole)
        return {};
    return c->title && !c->title->isEmpty() ? *c->title : c->targetId;
}

} // namespace forward_detail

namespace {

constexpr int kRowHeight = 56;
constexpr qreal kAvatarRadius = 18;

QString titleOf(const Conversation& c)
{
    // An empty title counts as none, so a row, its avatar and the closing toast show the target id
    // rather than a blank.
    return c.title && !c.title->isEmpty() ? *c.title : c.targetId;
}

class PickerRowDelegate final : public QStyledItemDelegate {
public:
    PickerRowDelegate(const forward_detail::ConversationRows* model, AvatarPainter* avatars, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars)
    {
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ConversationPtr c = model_->at(index.row());
        if (!c)
            return;
        const Theme& t = Theme::of(option.widget);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(option.rect, t.surfaceAlt);
        const QRect r = option.rect;
        // Centres the 36 px circle in the row: at a height of 56 it starts 10 px down, and 16 px
        // in from the left.
        const QRectF avatarBox(r.left() + 16, r.top() + (r.height() - 2 * kAvatarRadius) / 2.0, 2 * kAvatarRadius,
                               2 * kAvatarRadius);
        AvatarSpec spec{.url = c->avatar, .name = titleOf(*c), .radius = kAvatarRadius, .isGroup = c->isGroup};
        if (c->isGroup)
            spec.groupId = c->targetId;
        else
            spec.userId = c->targetId;
        // Without a widget to ask, the avatar is painted for a plain 1:1 screen.
        const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
        avatars_->paint(*p, avatarBox, spec, dpr);
        const QFont f = themeFont(Theme::fontBody);
        p->setFont(f);
        p->setPen(t.text);
        const int textLeft = int(avatarBox.right()) + 12;
        // Leaves 12 px after the avatar and 16 px at the right edge. For a row 320 px wide
        // starting at 0, the text begins at 64 and gets 319 - 64 - 16 = 239 px; longer titles are
        // elided to that width.
        const QRect textBox(textLeft, r.top(), r.right() - textLeft - 16, r.height());
        p->drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    elidedOneLine(QFontMetrics(f), titleOf(*c), textBox.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {280, kRowHeight}; }

private:
    const forward_detail::ConversationRows* model_;
    AvatarPainter* avatars_;
};

// Sends one copy and fails by throwing, as forwardMessageBatch expects. The arguments are taken by
// value because a coroutine's frame outlives the call that starts it, and references could dangle
// once it suspends.
QCoro::Task<> forwardOne(QPointer<QWidget> view, std::shared_ptr<DioClient> dio, std::shared_ptr<MessageApi> api,
                         std::optional<QString> me, ConversationPtr target, int startGeneration, MessagePtr message)
{
    // Checked before each message, because the chat may close or the account change while the
    // previous one is being sent. The last argument marks the error as cancelled, which makes the
    // batch stop instead of trying the rest under another session.
    if (!view || dio->sessionGeneration() != startGeneration)
        throw ApiException(QString::fromUtf8(kForwardAccountSwitchedText), std::nullopt, std::nullopt, true);
    SendOptions options;
    options.mediaUrl = forwardMediaReference(*message);
    options.thumbnailUrl = message->thumbnailUrl;
    options.type = forwardWireType(message->type);
    // No client message id and no reply: every copy is a new message of the user's own.
    co_await api->send(message->content, me, target->isGroup, target->targetId, options);
}

} // namespace

ForwardPickerDialog::ForwardPickerDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), model_(new forward_detail::ConversationRows(this)), stack_(new QStackedWidget(this)),
      list_(new QListView), empty_(new QLabel(QStringLiteral("暂无会话"))),
      avatars_(new AvatarPainter(
          providers, [this] { list_->viewport()->update(); }, this))
{
    setObjectName(QStringLiteral("forwardPicker"));
    setFixedSize(320, 460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("转发给"));
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    title->setContentsMargins(16, 0, 16, 12);
    column->addWidget(title);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // A plain frame doesn't paint its background by itself; without this the palette colour set
    // below would not show and the divider would vanish.
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, Theme::of(parent).border);
    line->setPalette(lp);
    line->setObjectName(QStringLiteral("forwardPickerDivider"));
    column->addWidget(line);

    list_->setModel(model_);
    // The delegate keeps bare pointers to the model and the avatar painter. Both are children of
    // the dialog, as is the list, so they share its lifetime.
    list_->setItemDelegate(new PickerRowDelegate(model_, avatars_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMouseTracking(true);
    // Nothing stays selected, since choosing a row closes the dialog; the current row still moves
    // with the keys.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setFocusPolicy(Qt::StrongFocus);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) { choose(index.row()); });
    // By keyboard the arrows pick a row (drawn with the ring) and Return sends to it; a screen
    // reader presses a row.
    addCurrentRowRing(list_, 0, 2);
    setRowActions(list_, RowActions{.press = [this](const QModelIndex& index) { choose(index.row()); }});

    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(list_);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);

    // The rows are the list as it first stands: a forward, a pushed message or a reload moves
    // conversations in the live list, and a row must not turn into another chat between the
    // moment the user aims at it and the click.
    providers.watch(this, conversationsProvider, [this](const AsyncValue<ConversationList>& value) {
        if (snapshotTaken_)
            return;
        const ConversationList* rows = value.valuePtr();
        // Values without a list, such as while loading, leave this false, so the empty label shows
        // and the next value is taken. The first real list is final even if it has no rows.
        snapshotTaken_ = rows != nullptr;
        model_->setRows(rows ? *rows : ConversationList{});
        stack_->setCurrentWidget(model_->rowCount() ? static_cast<QWidget*>(list_) : empty_);
    });
}

// Clicks, Return and a screen reader's press all end here. A row that no longer exists is ignored
// and the dialog stays open.
void ForwardPickerDialog::choose(int row)
{
    if (const ConversationPtr c = model_->at(row))
        accept(c);
}

QCoro::Task<> _forwardMessages(ChatViewHost& host, std::vector<MessagePtr> messages)
{
    // Guards every use of host after a wait: host is a plain reference, so it is touched again
    // only while this widget is still alive.
    QPointer<QWidget> view = host.hostWidget();
    if (!view)
        co_return;
    ProviderContainer& providers = host.providers();
    auto* picker = new ForwardPickerDialog(providers, view);
    const std::optional<ConversationPtr> picked = co_await showDialog<ConversationPtr>(view, picker);
    // Ends quietly when the dialog was dismissed, when it gave a null conversation, or when the
    // chat closed behind it.
    if (!view || !picked || !*picked)
        co_return;
    const ConversationPtr target = *picked;
    try {
        const std::shared_ptr<MessageApi> api = providers.read(messageApiProvider);
        const std::optional<QString> me = providers.read(currentUserIdProvider);
        const std::shared_ptr<DioClient> dio = providers.read(dioClientProvider);
        // Read together with the api, the user id and the client, with no wait in between, so all
        // four belong to one session. Each send compares against this number.
        const int start = dio->sessionGeneration();
        // A plain lambda that hands copies to forwardOne, not a coroutine itself, so the running
        // task does not depend on the lambda's captures.
        std::function<QCoro::Task<>(MessagePtr)> send = [view, dio, api, me, target, start](MessagePtr m) {
            return forwardOne(view, dio, api, me, target, start, std::move(m));
        };
        const ForwardBatchResult result = co_await forwardMessageBatch(messages, send);
        // A different account, or the chat closed: nothing of this batch is reported.
        if (!view || dio->sessionGeneration() != start)
            co_return;
        // Nothing went out, so the conversation list and the selection stay as they are. An empty
        // batch has no firstError and gets the fixed text.
        if (result.forwarded.empty()) {
            const QString reason =
                result.firstError ? friendlyError(result.firstError) : QStringLiteral("没有可转发的消息");
            detach(showAppError(view, QStringLiteral("转发失败：") + reason), "forwarding: reporting the failure");
            co_return;
        }
        // back() is valid because the empty case has returned. Sends run in order, so this is the
        // last copy to reach the target and the one its preview should show.
        const Message& newest = *result.forwarded.back();
        const std::int64_t sequence = newest.raw ? decimalIntOf(field(*newest.raw, "serverSequence")) : 0;
        providers.notifier(conversationsProvider)
            ->bumpOnSend(previewOf(newest), target->isGroup, target->targetId, std::nullopt,
                         sequence > 0 ? std::optional<std::int64_t>(sequence) : std::nullopt);
        if (!result.failed.empty()) {
            // The user may have left selection mode during the sends, and it is not brought back.
            // Otherwise the selection shrinks to the failures, so a retry doesn't send the others
            // twice: with five messages and three sent, the two failed ones stay selected. Null
            // entries have no id and are skipped.
            if (host.selecting()) {
                std::vector<QString> ids;
                for (const MessagePtr& m : result.failed)
                    if (m)
                        ids.push_back(m->id);
                host.setSelection(std::move(ids));
            }
            detach(showAppToast(view,
                                QStringLiteral("已转发 ") + QString::number(result.forwarded.size())
                                    + QStringLiteral(" 条，") + QString::number(result.failed.size())
                                    + QStringLiteral(" 条失败，请重试"),
                                ToastOptions{.isError = true}),
                   "forwarding: reporting a partial failure");
        } else {
            // Everything was sent, so there is nothing left to retry and the selection can go.
            host.exitSelect();
            detach(showAppToast(view, QStringLiteral("已转发给 ") + titleOf(*target)),
                   "forwarding: confirming the forward");
        }
    } catch (...) {
        // Errors of single messages don't arrive here, as the batch returns them in its result;
        // this handles failures around it, such as in a provider read. A handler cannot co_await,
        // so the report is started detached.
        if (view)
            detach(showAppError(view, QStringLiteral("转发失败：") + friendlyError(std::current_exception())),
                   "forwarding: reporting the failure");
    }
}

} // namespace nalvo
