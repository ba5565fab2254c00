#pragma once

// The messages tab's left pane: the search field and the add button over either the search
// results or the conversation list (a first-load spinner, the failure with "重试", the empty
// state, or the painted rows). The list and every mark belong to the conversation list
// controller; the pane shows them and calls its operations.

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "features/home/shell_rules.h"
#include "widgets/dialog_host.h"
#include "widgets/shaped_line.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace nalvo {

class AvatarPainter;
class ProviderContainer;
class LoadStateStack;
class RetryView;

namespace home_detail {

class SearchField;
class SearchResultsView;

inline constexpr int kTileHeight = 72;

// The laid-out texts of one row (elided and shaped), made for one conversation object, one
// row width and the official mark. Shaping is most of a row's cost (a colour emoji's width
// means decoding its bitmap), so a list keeps these until the row's data, width or fonts
// change; the time text is made again when the local day it was made for has passed.
struct TileTexts {
    std::weak_ptr<const Conversation> of;
    const Conversation* made = nullptr; // what the texts were made from (compared, never read)
    int width = -1;
    bool official = false;
    QString time;
    qint64 timeValidUntilMs = 0; // the next local midnight after the time text was made
    int timeWidth = 0;
    QStaticText timeText;
    ShapedLine name;
    int nameWidth = 0; // the space the name may take
    QStaticText unread; // the unread pill's count
    int unreadWidth = 0;
    qreal unreadAdvance = 0;
    ShapedLine last;
    int lastLeftOfMarks = 0; // what the marks at the right leave of the second line
    // The fonts the static texts were shaped in (shared copies): one drawn in another font than
    // the painter's is laid out again on every paint.
    QFont timeFont, unreadFont;
    // Tops of the texts within their boxes, as drawText centres one line.
    qreal nameTop = 0;
    qreal timeTop = 0;
    qreal unreadTop = 0;
    qreal lastTop = 0;
    quint64 used = 0;
};

// The fonts of a row, made once per list (theme fonts do not change while it runs, only the
// files behind them: a font change clears the texts).
struct TileFonts {
    QFont name;
    QFont time;
    QFont unread;
    QFont last;
    static TileFonts make();
};

// The row texts of one list: every painted row's, as the message list keeps a layout per
// message, so that scrolling back over rows shapes nothing (shaping a new row costs about as
// much as painting the whole viewport). Rows of conversation objects that are gone are dropped
// when the list changes; past kKeep rows (a few kilobytes each) the half painted longest ago goes.
class TileTextCache {
public:
    static constexpr int kKeep = 12'000;
    explicit TileTextCache(int keep = kKeep) : keep_(keep) {}

    // The texts for row c at this width, made or brought up to date.
    const TileTexts& textsFor(const ConversationPtr& c, int width, bool official, qint64 nowMs);
    void clear();
    // Drops the rows whose conversation object no longer exists.
    void dropGone();
    int size() const { return int(entries_.size()); }
    // Rows whose texts were made (again) so far; painting a row whose texts are kept adds none.
    int made() const { return made_; }

private:
    void trim();

    int keep_;
    std::optional<TileFonts> fonts_;
    QHash<const Conversation*, TileTexts> entries_;
    quint64 tick_ = 0;
    int made_ = 0;
};

// Brings t up to date for c at this row width; returns whether anything was shaped.
bool updateTileTexts(TileTexts& t, const Conversation& c, int width, bool official, qint64 nowMs,
                     const TileFonts& fonts);

// Paints one conversation row: background, avatar with the pin marker, title, official badge,
// time, last message, mute bell and unread badge. Without kept texts they are made for this
// paint alone.
void paintConversationTile(QPainter& p, const QRect& rect, const Conversation& c, bool selected, bool hovered,
                           bool official, AvatarPainter& avatars, const QWidget* themed,
                           const TileTexts* texts = nullptr);

// What assistive tools read after a row's name: the last message, its time, the unread
// count and the marks.
QString conversationRowDescription(const Conversation& conversation, const QDateTime& now);

// The context menu of one conversation: a row per choice (its value in the action's data),
// the danger row's icon in red.
QMenu* makeConversationMenu(const Conversation& conversation, QWidget* parent);

class ConversationListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setConversations(std::vector<ConversationPtr> list);
    void setSelected(std::optional<ChatKey> key);
    void setOfficialIds(QSet<QString> ids);
    const ConversationPtr& at(int row) const { return list_[std::size_t(row)]; }
    bool isSelected(const Conversation& c) const;
    bool isOfficial(const Conversation& c) const { return rowIsOfficial(c, officialIds_); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(list_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ConversationPtr> list_;
    std::optional<ChatKey> selected_;
    QSet<QString> officialIds_;
};

class ConversationTileDelegate final : public QStyledItemDelegate {
public:
    ConversationTileDelegate(const ConversationListModel* model, AvatarPainter* avatars, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), avatars_(avatars)
    {
        connect(model, &QAbstractItemModel::modelReset, this, [this] { texts_.dropGone(); });
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The fonts' files changed: every row's texts are made again.
    void fontsChanged() { texts_.clear(); }
    const TileTextCache& texts() const { return texts_; }

private:
    const ConversationListModel* model_;
    AvatarPainter* avatars_;
    mutable TileTextCache texts_;
};

// A list view that reports the secondary button's press with its global position.
class ConversationListView final : public QListView {
    Q_OBJECT
public:
    explicit ConversationListView(QWidget* parent = nullptr);

signals:
    // A right-button press on a row, or the menu key (Shift+F10) on the current row.
    void secondaryPressed(const QModelIndex& index, const QPoint& globalPos);
    // Enter or Return on the current row.
    void openRequested(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
};

// The remark dialog: a field prefilled with the current name; "保存" or Enter answers the
// trimmed text, "取消" answers nothing.
class RemarkPanel final : public DialogPanel {
    Q_OBJECT
public:
    explicit RemarkPanel(const QString& initial, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void save();

    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
    QString current_;
};

class ConversationListPane final : public QWidget {
    Q_OBJECT
public:
    explicit ConversationListPane(ProviderContainer& providers, QWidget* parent = nullptr);
    ~ConversationListPane() override;

    // Opens the menu for one conversation at a global position and carries out the choice.
    QCoro::Task<> _showConversationMenu(ConversationPtr conversation, QPoint position);
    QCoro::Task<> _confirmDeleteConversation(ConversationPtr conversation);
    QCoro::Task<> _showRemarkDialog(ConversationPtr conversation);

    // For tests and the screens tool.
    SearchField* searchField() const { return search_; }
    SearchResultsView* resultsView() const { return results_; }
    ConversationListView* listView() const { return list_; }
    const ConversationListModel* model() const { return model_; }
    RetryView* errorView() const;
    QWidget* emptyView() const { return empty_; }
    QWidget* spinner() const;
    QWidget* body() const;
    QMenu* openMenu() const { return menu_; }

private:
    void rebuild();
    void openRow(const QModelIndex& index);
    QCoro::Task<> runMenuChoice(ConversationPtr conversation, ConvMenuAction action);

    ProviderContainer& providers_;
    SearchField* search_;
    LoadStateStack* stack_;
    SearchResultsView* results_;
    QWidget* empty_;
    ConversationListView* list_;
    ConversationListModel* model_;
    AvatarPainter* avatars_;
    QPointer<QMenu> menu_;
};

} // namespace home_detail

} // namespace nalvo
