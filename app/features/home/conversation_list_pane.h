#pragma once

// The messages tab's left pane: the search field and the add button over either the search
// results or the conversation list (a first-load spinner, the failure with "重试", the empty
// state, or the painted rows). The list and every mark belong to the conversation list
// controller; the pane shows them and calls its operations.

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "features/home/shell_rules.h"
#include "widgets/dialog_host.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace nalvo {

class AvatarPainter;
class ProviderContainer;
class RetryView;

namespace home_detail {

class SearchField;
class SearchResultsView;

inline constexpr int kTileHeight = 72;

// Paints one conversation row: background, avatar with the pin marker, title, official badge,
// time, last message, mute bell and unread badge.
void paintConversationTile(QPainter& p, const QRect& rect, const Conversation& c, bool selected, bool hovered,
                           bool official, AvatarPainter& avatars, const QWidget* themed);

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
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ConversationListModel* model_;
    AvatarPainter* avatars_;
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
    RetryView* errorView() const { return error_; }
    QWidget* emptyView() const { return empty_; }
    QWidget* spinner() const { return spinner_; }
    QWidget* body() const;
    QMenu* openMenu() const { return menu_; }

private:
    void rebuild();
    void openRow(const QModelIndex& index);
    QCoro::Task<> runMenuChoice(ConversationPtr conversation, QString value);

    ProviderContainer& providers_;
    SearchField* search_;
    QStackedWidget* stack_;
    SearchResultsView* results_;
    QWidget* spinner_;
    RetryView* error_;
    QWidget* empty_;
    ConversationListView* list_;
    ConversationListModel* model_;
    AvatarPainter* avatars_;
    QPointer<QMenu> menu_;
};

} // namespace home_detail

} // namespace nalvo
