/*
 * Searches the messages a chat has already loaded and lets the user jump to one of them.
 * openChatHistorySearch takes the message list and shows the dialog. Each edit of the field runs
 * search(), which filters with historyHits, hands hits and query to HistoryHitModel and picks the
 * hint page or the list page. HitDelegate paints the rows from that model and splits each preview
 * with highlightParts. Opening a row closes the dialog with the message's id, and the waiting
 * coroutine then asks the host to jump there.
 */
#include "features/chat/panels/chat_panels.h"
#include "features/chat/panels/panel_widgets.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/message_preview.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"
#include "widgets/outside_text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace nalvo {

namespace chat_panels_detail {

// Cuts the text at its first match. "Hello World" with the query "world" matches at 6 and gives
// "Hello ", "World" and an empty rest. The three parts joined give the text back, also when
// nothing matches and the first part holds all of it.
HighlightParts highlightParts(const QString& text, const QString& query)
{
    if (query.isEmpty())
        return {text, {}, {}};
    // Case-insensitive search keeps positions in the text itself, so the highlighted piece is
    // the message's own letters.
    const qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive);
    // A hit can still end here: historyHits searches a lower-cased copy, and lower-casing may
    // change the length of some letters, so the two searches need not agree. The row is then drawn
    // without a highlight.
    if (at < 0)
        return {text, {}, {}};
    return {text.left(at), text.mid(at, query.size()), text.mid(at + query.size())};
}

// Matches against previewOf, the same text the rows are drawn from. Null entries and revoked
// messages are dropped, so the model and the delegate can dereference a hit without testing it. A
// blank query gives no hits rather than the whole list.
std::vector<MessagePtr> historyHits(const std::vector<MessagePtr>& messages, const QString& query)
{
    const QString q = query.trimmed().toLower();
    std::vector<MessagePtr> hits;
    if (q.isEmpty())
        return hits;
    for (const MessagePtr& m : messages)
        if (m && !m->isRevoked && previewOf(*m).toLower().contains(q))
            hits.push_back(m);
    // Newest first; equal times keep the list's order reversed (the later-loaded first).
    std::reverse(hits.begin(), hits.end());
    // The sort has to be stable to keep the reversed order among equal keys. A list A(5), B(5),
    // C(3) is reversed to C, B, A and sorts to B, A, C.
    std::stable_sort(hits.begin(), hits.end(), [](const MessagePtr& a, const MessagePtr& b) {
        return chatrules::creationKey(a) > chatrules::creationKey(b);
    });
    return hits;
}

// Messages from anyone but the reader get the chat title, not the sender's own name. The empty-id
// test keeps an unknown reader from matching a message whose senderId is empty as well.
QString hitSenderLabel(const Message& message, const QString& myUserId, const QString& chatTitle)
{
    return !myUserId.isEmpty() && message.senderId == myUserId ? QStringLiteral("我") : chatTitle;
}

void HistoryHitModel::setHits(std::vector<MessagePtr> hits, QString query)
{
    // Hits and query change inside one reset, so a view does not paint the rows of one search with
    // the highlight of another. The reset also clears the view's current index.
    beginResetModel();
    hits_ = std::move(hits);
    query_ = std::move(query);
    endResetModel();
}

int HistoryHitModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, so a valid parent reports none.
    return parent.isValid() ? 0 : int(hits_.size());
}

QVariant HistoryHitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Message& hit = *hits_[std::size_t(index.row())];
    if (role == Qt::DisplayRole)
        return previewOf(hit);
    // Read as the row shows it: who wrote it, what it says, when.
    if (role == Qt::AccessibleTextRole)
        return hitSenderLabel(hit, myUserId_, chatTitle_) + QStringLiteral("：") + outsideText(previewOf(hit));
    if (role == Qt::AccessibleDescriptionRole)
        return formatMessageTime(hit.createdAt);
    return {};
}

namespace {

// Leaves two text lines of 21 pixels: 58 less the margins of 8 above and below is 42, and half of
// that is 21.
constexpr int kRowHeight = 58;

// Draws the pieces left to right in one line, cutting the first that does not fit.
void paintHighlighted(QPainter& p, const QRect& box, const HighlightParts& parts, const QColor& text,
                      const QColor& accent)
{
    const QFont normal = themeFont(Theme::fontSmall + 1);
    const QFont strong = themeFont(Theme::fontSmall + 1, QFont::DemiBold);
    struct Piece {
        const QString* text;
        const QFont* font;
        QColor color;
    } pieces[] = {{&parts.before, &normal, text}, {&parts.match, &strong, accent}, {&parts.after, &normal, text}};
    // A peer's text, drawn piece by piece: each piece one line of inert text.
    QString shown[3];
    // The pieces are turned to point at these copies, so measuring and drawing use the same
    // string. The array has to live until the drawing loop ends.
    for (int i = 0; i < 3; ++i) {
        shown[i] = outsideText(*pieces[i].text);
        pieces[i].text = &shown[i];
    }
    int x = box.left();
    for (const Piece& piece : pieces) {
        if (piece.text->isEmpty())
            continue;
        const QFontMetrics fm(*piece.font);
        // QRect::right() is left + width - 1: a box at 16 with a width of 388 ends at 403 and
        // offers the first piece 387 pixels. Later pieces get what remains after x has moved on.
        const int room = box.right() - x;
        if (room <= 0)
            break;
        const int width = fm.horizontalAdvance(*piece.text);
        p.setFont(*piece.font);
        p.setPen(piece.color);
        const QRect r(x, box.top(), room, box.height());
        if (width <= room) {
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, *piece.text);
            x += width;
        } else {
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elidedOneLine(fm, *piece.text, room));
            break;
        }
    }
}

// Reads the hit, the query and the names from the panel while painting, so it has no copies to
// keep up to date. It is a child of the panel's list and goes away with it, which is why a plain
// pointer to the panel is enough.
class HitDelegate final : public QStyledItemDelegate {
public:
    HitDelegate(const HistorySearchPanel* panel, QObject* parent) : QStyledItemDelegate(parent), panel_(panel) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Theme& t = Theme::of(panel_);
        const MessagePtr& m = panel_->model()->hit(index.row());
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, t.surfaceAlt);
        if (index.row() > 0)
            p->fillRect(QRect(r.left() + 16, r.top(), r.width() - 32, 1), t.border);
        const QRect inner = r.adjusted(16, 8, -16, -8);
        const QString time = formatMessageTime(m->createdAt);
        const QFont small = themeFont(Theme::fontSmall);
        const int timeWidth = QFontMetrics(small).horizontalAdvance(time);
        p->setFont(small);
        p->setPen(t.mutedText);
        const QRect first(inner.left(), inner.top(), inner.width(), inner.height() / 2);
        p->drawText(first, Qt::AlignRight | Qt::AlignVCenter, time);
        const QFont name = themeFont(Theme::fontBody, QFont::DemiBold);
        p->setFont(name);
        p->setPen(t.text);
        const QString sender = hitSenderLabel(*m, panel_->myUserId(), panel_->chatTitle());
        // The time is measured first and the name takes the rest, less a gap of 12. With an inner
        // width of 388 and a time 40 wide, the name is elided at 336.
        const int nameRoom = inner.width() - timeWidth - 12;
        p->drawText(QRect(first.left(), first.top(), nameRoom, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    elidedOneLine(QFontMetrics(name), sender, nameRoom));
        // QRect::bottom() is top + height - 1, so adding 1 starts this line directly under the
        // first.
        const QRect second(inner.left(), first.bottom() + 1, inner.width(), inner.height() - first.height());
        paintHighlighted(*p, second, highlightParts(previewOf(*m), panel_->model()->query()), t.mutedText, t.accent);
        p->restore();
    }

private:
    const HistorySearchPanel* panel_;
};

} // namespace

HistorySearchPanel::HistorySearchPanel(std::vector<MessagePtr> messages, QString myUserId, QString chatTitle,
                                       QWidget* parent)
    : DialogPanel(parent), messages_(std::move(messages)), myUserId_(std::move(myUserId)),
      chatTitle_(std::move(chatTitle))
{
    setFixedSize(420, 520);
    setAccessibleName(QStringLiteral("查找聊天记录"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(12);
    const Theme& t = Theme::of(this);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("搜索已加载的聊天记录"));
    field_->setAccessibleName(field_->placeholderText());
    field_->addAction(themeIcon(IconKind::search, t.mutedText, 18), QLineEdit::LeadingPosition);
    field_->setMinimumHeight(38);
    field_->setStyleSheet(QStringLiteral("QLineEdit{background:%1;border:none;border-radius:10px;padding:0 10px;}")
                              .arg(t.surfaceAlt.name()));
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(16, 0, 16, 0);
    fieldRow->addWidget(field_);
    column->addLayout(fieldRow);
    column->addWidget(makeDivider(this));

    stack_ = new QStackedWidget(this);
    hint_ = new QLabel(stack_);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    list_ = new QListView(stack_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(true);
    list_->viewport()->setAutoFillBackground(false);
    model_ = new HistoryHitModel(list_);
    model_->setReader(myUserId_, chatTitle_);
    list_->setModel(model_);
    list_->setItemDelegate(new HitDelegate(this, list_));
    stack_->addWidget(hint_);
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { search(text); });
    // Shared by mouse, keyboard and row action, so each of them ends the dialog with the id of the
    // message. The row is checked against the current model before hit() is used.
    auto open = [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < model_->rowCount())
            accept(model_->hit(index.row())->id);
    };
    connect(list_, &QListView::clicked, this, open);
    // By keyboard: Tab (or Down from the field) to the results, the arrows to a row, Return opens it.
    connect(list_, &QListView::activated, this, open);
    addCurrentRowRing(list_, 0, 2);
    setRowActions(list_, RowActions{.press = open});
    field_->installEventFilter(this);
    // No textChanged comes from a field that starts out empty, so the first search is run by hand
    // to show the prompt. It uses the model and both pages, which must exist by now.
    search(QString());
    setFocusProxy(field_);
}

bool HistorySearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Down leaves the field only while results are showing. search() shows the list only when it
    // has hits, so row 0 exists below. A row that is already current is kept.
    if (watched == field_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down
        && stack_->currentWidget() == list_) {
        list_->setFocus(Qt::TabFocusReason);
        if (!list_->currentIndex().isValid())
            list_->setCurrentIndex(model_->index(0, 0));
        return true;
    }
    return DialogPanel::eventFilter(watched, event);
}

QString HistorySearchPanel::hint() const
{
    return stack_->currentWidget() == hint_ ? hint_->text() : QString();
}

void HistorySearchPanel::search(const QString& text)
{
    const QString query = text.trimmed();
    std::vector<MessagePtr> hits = historyHits(messages_, query);
    // Has to be read before the hits are moved into the model, since the moved-from vector no
    // longer tells.
    const bool none = hits.empty();
    model_->setHits(std::move(hits), query);
    // The empty query is tested first because it also yields no hits, and it should ask for a
    // keyword instead of reporting a failed search.
    if (query.isEmpty())
        hint_->setText(QStringLiteral("输入关键字查找"));
    else if (none)
        hint_->setText(QStringLiteral("没有找到相关记录"));
    stack_->setCurrentWidget(query.isEmpty() || none ? static_cast<QWidget*>(hint_) : list_);
}

} // namespace chat_panels_detail

QCoro::Task<> openChatHistorySearch(ChatViewHost& host)
{
    QPointer<QWidget> view(host.hostWidget());
    if (!view)
        co_return;
    ProviderContainer& providers = host.providers();
    const QString me = providers.read(currentUserIdProvider).value_or(QString());
    // The list is taken once, before the dialog opens. Messages that are added to the chat while
    // it is open do not join the search.
    std::vector<MessagePtr> messages = providers.read(chatControllerProvider(host.key())).messages;
    auto* panel = new chat_panels_detail::HistorySearchPanel(std::move(messages), me, host.args().title, view);
    ChatViewHost* target = &host;
    const std::optional<QString> picked = co_await showDialog<QString>(view, panel);
    // The host is the view: once the view is gone so is the host.
    if (!picked || !view)
        co_return;
    target->jumpToMessage(*picked);
}

} // namespace nalvo
