#include "features/home/search_view.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/groups_controller.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/open_chat.h"
#include "features/home/shell_rules.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/accessibility.h"
#include "widgets/avatar.h"
#include "widgets/spinner.h"
#include "widgets/outside_text.h"

#include <QPointer>
#include <QAction>
#include <QPainter>
#include <QTimer>

namespace nalvo::home_detail {

namespace {

constexpr int kHeaderHeight = 30;
constexpr int kSpinnerHeight = 48;
constexpr int kTextHeight = 40;
constexpr int kCountHeight = 28;
constexpr int kHitHeight = 64;

template <typename T>
std::vector<T> listOf(const AsyncValue<std::vector<T>>& v)
{
    if (const auto* list = v.dataPtr())
        return *list;
    return {};
}

} // namespace

void _openConversation(ProviderContainer& providers, const ConversationPtr& conversation, std::optional<QString> jumpTo,
                       MessagePtr jumpMessage)
{
    if (!conversation)
        return;
    std::optional<ChatJump> jump;
    if (jumpTo)
        jump = ChatJump{.messageId = *jumpTo, .message = std::move(jumpMessage)};
    openChat(providers, chatKeyOf(*conversation),
             ChatEntryHint{.id = conversation->id,
                           .title = conversation->title,
                           .avatar = conversation->avatar,
                           .tesmarId = conversation->tesmarId},
             OpenChatOptions{.readMark = ReadMark::ifListed, .endSearch = true, .jump = std::move(jump)});
}

// --- Field -------------------------------------------------------------------------------

SearchField::SearchField(ProviderContainer& providers, QWidget* parent) : QLineEdit(parent), providers_(providers)
{
    setObjectName(QStringLiteral("conversationSearchField"));
    setPlaceholderText(QStringLiteral("搜索联系人与聊天"));
    setAccessibleName(placeholderText());
    const Theme& t = Theme::of(parent);
    addAction(themeIcon(IconKind::search, t.mutedText, 16), QLineEdit::LeadingPosition);
    clear_ = addAction(themeIcon(IconKind::close, t.mutedText, 14), QLineEdit::TrailingPosition);
    clear_->setToolTip(QStringLiteral("清除"));
    clear_->setText(QStringLiteral("清除"));
    clear_->setVisible(!providers_.read(conversationSearchProvider).isEmpty());
    connect(clear_, &QAction::triggered, this, [this] {
        clear();
        _apply(QString());
    });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { _apply(text); });
    providers_.watch(this, conversationSearchProvider, [this](const QString& query) {
        clear_->setVisible(!query.isEmpty());
        if (query.isEmpty() && !text().isEmpty())
            clear();
    });
}

void SearchField::_apply(const QString& text)
{
    const QString q = text.trimmed();
    providers_.set(conversationSearchProvider, q);
    providers_.notifier(messageSearchProvider)->setQuery(q);
}

// --- Rows ----------------------------------------------------------------------------------

std::vector<SearchRow> searchRows(const std::vector<ConversationPtr>& contacts, const MsgSearchState& messages)
{
    using K = SearchRow::Kind;
    std::vector<SearchRow> rows;
    if (!contacts.empty()) {
        rows.push_back({K::header, QStringLiteral("联系人 / 群聊")});
        for (const auto& c : contacts)
            rows.push_back({K::contact, {}, c});
    }
    rows.push_back({K::header, QStringLiteral("聊天记录 · 仅搜索已加载内容")});
    if (messages.searching) {
        rows.push_back({K::spinner});
    } else if (messages.hits.empty()) {
        rows.push_back({K::emptyText, QStringLiteral("没有相关聊天记录")});
    } else {
        rows.push_back({K::countLine, QStringLiteral("共 %1 条相关记录").arg(messages.hits.size())});
        for (std::size_t i = 0; i < messages.hits.size(); ++i)
            rows.push_back({K::hit, {}, nullptr, int(i)});
    }
    return rows;
}

void SearchResultsModel::set(std::vector<SearchRow> rows, std::vector<MsgSearchHit> hits, QString query,
                             std::optional<ChatKey> selected)
{
    beginResetModel();
    rows_ = std::move(rows);
    hits_ = std::move(hits);
    query_ = std::move(query);
    selected_ = std::move(selected);
    endResetModel();
}

bool SearchResultsModel::isSelected(const Conversation& c) const
{
    return selected_ && selected_->isGroup == c.isGroup && selected_->targetId == c.targetId;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    const bool readOut = role == Qt::DisplayRole || role == Qt::AccessibleTextRole;
    if (!index.isValid() || index.row() >= rowCount() || (!readOut && role != Qt::AccessibleDescriptionRole))
        return {};
    const SearchRow& r = row(index.row());
    if (role == Qt::AccessibleDescriptionRole) {
        // After the name: a contact's last message and time, a hit's chat.
        if (r.kind == SearchRow::Kind::contact && r.conversation)
            return conversationRowDescription(*r.conversation, QDateTime::currentDateTime());
        if (r.kind == SearchRow::Kind::hit && hit(r.hit).conversation)
            return conversationName(*hit(r.hit).conversation);
        return {};
    }
    if (r.kind == SearchRow::Kind::contact && r.conversation)
        return conversationName(*r.conversation);
    if (r.kind == SearchRow::Kind::hit)
        return _hitLine(hit(r.hit));
    return r.text;
}

// --- Painting ------------------------------------------------------------------------------

void paintHighlightText(QPainter& p, const QRect& rect, const QString& outside, const QString& query, const QFont& font,
                        const QColor& normal, const QColor& accent)
{
    const QString text = outsideText(outside); // each piece is drawn on its own: all of them inert
    p.save();
    const QFontMetrics fm(font);
    const auto range = highlightRange(text, query);
    QFont bold = font;
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics bm(bold);
    if (range) {
        const QString before = text.left(range->first);
        const QString match = text.mid(range->first, range->second);
        const QString after = text.mid(range->first + range->second);
        const int wb = fm.horizontalAdvance(before);
        const int wm = bm.horizontalAdvance(match);
        if (wb + wm <= rect.width()) {
            int x = rect.left();
            p.setFont(font);
            p.setPen(normal);
            p.drawText(QRect(x, rect.top(), wb, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, before);
            x += wb;
            p.setFont(bold);
            p.setPen(accent);
            p.drawText(QRect(x, rect.top(), wm, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, match);
            x += wm;
            p.setFont(font);
            p.setPen(normal);
            const int rest = rect.right() + 1 - x;
            p.drawText(QRect(x, rect.top(), rest, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       elidedOneLine(fm, after, rest));
            p.restore();
            return;
        }
    }
    p.setFont(font);
    p.setPen(normal);
    p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elidedOneLine(fm, text, rect.width()));
    p.restore();
}

void SearchResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    using K = SearchRow::Kind;
    const SearchRow& r = model_->row(index.row());
    const Theme& t = Theme::of(option.widget);
    const QRect rect = option.rect;
    QPainter& p = *painter;
    switch (r.kind) {
    case K::header:
        p.save();
        p.setFont(themeFont(Theme::fontSmall));
        p.setPen(t.mutedText);
        p.drawText(rect.adjusted(14, 6, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, r.text);
        p.restore();
        break;
    case K::contact:
        // Search tiles never show the official mark.
        paintConversationTile(
            p, rect, *r.conversation, model_->isSelected(*r.conversation), option.state & QStyle::State_MouseOver,
            false, *avatars_, option.widget,
            &texts_.textsFor(r.conversation, rect.width(), false, QDateTime::currentMSecsSinceEpoch()));
        break;
    case K::spinner:
        p.save();
        paintSpinner(p, QRectF(rect.center().x() - 9, rect.center().y() - 9, 18, 18), t.accent, spin_->angle());
        spin_->pulse();
        p.restore();
        break;
    case K::emptyText:
    case K::countLine:
        p.save();
        p.setFont(themeFont(Theme::fontSmall));
        p.setPen(t.mutedText);
        p.drawText(rect.adjusted(14, 0, -14, 0),
                   (r.kind == K::emptyText ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, r.text);
        p.restore();
        break;
    case K::hit: {
        const MsgSearchHit& hit = model_->hit(r.hit);
        const Conversation& c = *hit.conversation;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver)
            p.fillRect(rect, t.surfaceAlt);
        const QString name = c.title ? *c.title : c.targetId;
        const QRectF box(rect.left() + 14, rect.top() + (rect.height() - 36) / 2.0, 36, 36);
        avatars_->paint(p, box,
                        AvatarSpec{.url = c.avatar,
                                   .name = name,
                                   .radius = 18,
                                   .isGroup = c.isGroup,
                                   .groupId = c.isGroup ? std::optional<QString>(c.targetId) : std::nullopt},
                        option.widget ? option.widget->devicePixelRatioF() : 1.0);
        const int left = int(box.right()) + 10;
        const int right = rect.right() - 14;
        const QString time = hit.message && hit.message->createdAt ? formatListTime(hit.message->createdAt) : QString();
        const QFont small = themeFont(Theme::fontSmall);
        const int tw = QFontMetrics(small).horizontalAdvance(time);
        p.setFont(small);
        p.setPen(t.mutedText);
        p.drawText(QRect(right - tw, rect.top() + 12, tw, 18), Qt::AlignRight | Qt::AlignVCenter, time);
        const QFont nameFont = themeFont(Theme::fontBody, QFont::DemiBold);
        p.setFont(nameFont);
        p.setPen(t.text);
        const int nw = qMax(0, right - tw - 8 - left);
        p.drawText(QRect(left, rect.top() + 12, nw, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   elidedOneLine(QFontMetrics(nameFont), name, nw));
        paintHighlightText(p, QRect(left, rect.top() + 34, right - left, 18), _hitLine(hit), model_->query(),
                           themeFont(13), t.mutedText, QColor(0xFF14B8A6));
        p.restore();
        break;
    }
    }
}

QSize SearchResultsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    using K = SearchRow::Kind;
    switch (model_->row(index.row()).kind) {
    case K::header:
        return {300, kHeaderHeight};
    case K::contact:
        return {300, kTileHeight};
    case K::spinner:
        return {300, kSpinnerHeight};
    case K::emptyText:
        return {300, kTextHeight};
    case K::countLine:
        return {300, kCountHeight};
    case K::hit:
        return {300, kHitHeight};
    }
    return {300, kTextHeight};
}

// --- View ----------------------------------------------------------------------------------

SearchResultsView::SearchResultsView(ProviderContainer& providers, QWidget* parent)
    : QListView(parent), providers_(providers)
{
    setObjectName(QStringLiteral("searchResults"));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    model_ = new SearchResultsModel(this);
    QPointer<QListView> self(this);
    avatars_ = new AvatarPainter(
        providers_,
        [self] {
            if (self)
                self->viewport()->update();
        },
        this);
    setModel(model_);
    setItemDelegate(new SearchResultsDelegate(model_, avatars_, new SpinClock(viewport()), this));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            activateRow(index.row());
    });
    // Enter on the current row opens it too; so does a row's action for assistive tools.
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            activateRow(index.row());
    });
    setAccessibleName(QStringLiteral("搜索结果"));
    setRowActions(this, RowActions{.press = [this](const QModelIndex& index) { activateRow(index.row()); }});
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, conversationSearchProvider, again);
    providers_.watch(this, selectedConversationProvider, again);
    providers_.watch(this, conversationsProvider, again);
    providers_.watch(this, friendsProvider, again);
    providers_.watch(this, groupsProvider, again);
    providers_.watch(this, messageSearchProvider, again);
    rebuild();
}

void SearchResultsView::rebuild()
{
    const QString query = providers_.read(conversationSearchProvider);
    if (query.isEmpty()) {
        model_->set({}, {}, {}, std::nullopt);
        return;
    }
    std::vector<ConversationPtr> conversations;
    if (const auto* list = providers_.read(conversationsProvider).dataPtr())
        conversations = *list;
    std::vector<FriendPtr> friends;
    std::vector<GroupPtr> groups;
    try {
        friends = listOf(providers_.read(friendsProvider));
    } catch (...) {
        // A friend list that cannot be read adds no results.
    }
    try {
        groups = listOf(providers_.read(groupsProvider));
    } catch (...) {
        // A group list that cannot be read adds no results.
    }
    const auto contacts = contactResults(query, conversations, friends, groups);
    const MsgSearchState messages = providers_.read(messageSearchProvider);
    const ConversationPtr selected = providers_.read(selectedConversationProvider);
    model_->set(searchRows(contacts, messages), messages.hits, query,
                selected ? std::optional<ChatKey>(ChatKey{selected->isGroup, selected->targetId}) : std::nullopt);
}

void SearchResultsView::activateRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    const SearchRow r = model_->row(row);
    if (r.kind == SearchRow::Kind::contact) {
        _openConversation(providers_, r.conversation);
    } else if (r.kind == SearchRow::Kind::hit) {
        const MsgSearchHit hit = model_->hit(r.hit);
        if (hit.message)
            _openConversation(providers_, hit.conversation, hit.message->id, hit.message);
    }
}

} // namespace nalvo::home_detail
