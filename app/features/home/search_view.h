#pragma once

// The conversation search: the field at the top of the list pane and the results that take
// the list's place while the query is not empty (contacts and group chats found in the lists
// the client holds, then the hits of the message search).

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "data/models/message.h"
#include "features/home/conversation_list_pane.h"
#include "features/search/message_search_controller.h"

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

class QAction;

namespace nalvo {

class AvatarPainter;
class SpinClock;
class ProviderContainer;

namespace home_detail {

// Opens a search result: the messages tab, the selection, the read mark of a listed chat, the
// pending jump for a message, and the query cleared.
void _openConversation(ProviderContainer& providers, const ConversationPtr& conversation,
                       std::optional<QString> jumpTo = std::nullopt, MessagePtr jumpMessage = nullptr);

class SearchField final : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(ProviderContainer& providers, QWidget* parent = nullptr);
    QAction* clearAction() const { return clear_; }

private:
    void _apply(const QString& text);

    ProviderContainer& providers_;
    QAction* clear_;
};

struct SearchRow {
    enum class Kind { header, contact, spinner, emptyText, countLine, hit };
    Kind kind = Kind::header;
    QString text; // a header's title, the empty text or the count line
    ConversationPtr conversation; // a contact entry
    int hit = -1; // index into the message hits
};

// The rows of the results for a query, the contact entries and the message search state.
std::vector<SearchRow> searchRows(const std::vector<ConversationPtr>& contacts, const MsgSearchState& messages);

class SearchResultsModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void set(std::vector<SearchRow> rows, std::vector<MsgSearchHit> hits, QString query,
             std::optional<ChatKey> selected);
    const SearchRow& row(int i) const { return rows_[std::size_t(i)]; }
    const MsgSearchHit& hit(int i) const { return hits_[std::size_t(i)]; }
    const QString& query() const { return query_; }
    bool isSelected(const Conversation& c) const;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SearchRow> rows_;
    std::vector<MsgSearchHit> hits_;
    QString query_;
    std::optional<ChatKey> selected_;
};

class SearchResultsDelegate final : public QStyledItemDelegate {
public:
    SearchResultsDelegate(const SearchResultsModel* model, AvatarPainter* avatars, SpinClock* spin, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars), spin_(spin)
    {
        // Every query's rows are new: the last query's texts (and a font change) go with them.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { texts_.clear(); });
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const SearchResultsModel* model_;
    AvatarPainter* avatars_;
    SpinClock* spin_;
    mutable TileTextCache texts_; // the contact rows' texts
};

// Draws text on one line, the first match of query in the accent colour and semi-bold, cut
// with an ellipsis at the end.
void paintHighlightText(QPainter& p, const QRect& rect, const QString& text, const QString& query, const QFont& font,
                        const QColor& normal, const QColor& accent);

class SearchResultsView final : public QListView {
    Q_OBJECT
public:
    explicit SearchResultsView(ProviderContainer& providers, QWidget* parent = nullptr);
    const SearchResultsModel* resultsModel() const { return model_; }
    // Opens the row as a tap would.
    void activateRow(int row);

private:
    void rebuild();

    ProviderContainer& providers_;
    SearchResultsModel* model_;
    AvatarPainter* avatars_;
};

} // namespace home_detail

} // namespace nalvo
