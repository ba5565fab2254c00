#pragma once

// The screen of one open chat: the header, the message list (or its loading, empty and error
// states), and below it the compose area or, in selection mode, the selection bar; the info
// panel lies over the right edge while it is open. The view owns what belongs to one visit
// (reply target, selection, highlighted row, list position) and drives the chat's controller:
// shown and hidden, older pages near the oldest end, the newest end kept in view when wanted,
// and jumps to a message.

#include "features/chat/chat_state.h"
#include "features/chat/view/chat_view_slots.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace nalvo {

class ChatController;
class TimeSource;
class Timer;

namespace chatview_detail {
class MessageListView;
class ChatHeader;
} // namespace chatview_detail

class ChatView final : public QWidget, public ChatViewHost, public ChatArgsReceiver {
    Q_OBJECT
public:
    ChatView(ProviderContainer& providers, ChatViewArgs args, QWidget* parent = nullptr);
    ~ChatView() override;

    // ChatViewHost
    ProviderContainer& providers() override { return providers_; }
    QWidget* hostWidget() override { return this; }
    const ChatViewArgs& args() const override { return args_; }
    void setReplyTo(MessagePtr message) override;
    void scrollToBottom() override;
    void jumpToMessage(const QString& messageId) override;
    bool selecting() const override { return selecting_; }
    std::vector<QString> selectedIds() const override { return selected_; }
    void startSelection(const QString& messageId) override;
    void toggleSelect(const QString& messageId) override;
    void exitSelect() override;
    void setSelection(std::vector<QString> messageIds) override;
    void openHistorySearch() override;
    void openProfile(const QString& userId, const QString& title, const std::optional<QString>& avatar) override;

    // ChatArgsReceiver: a new title or avatar of this chat (another chat is a new view).
    void setChatArgs(const ChatViewArgs& args) override;

    // For tests and the screens.
    chatview_detail::MessageListView* messageList() const { return list_; }
    MessagePtr replyTo() const { return replyTo_; }
    std::optional<QString> highlightId() const { return highlightId_; }
    bool infoOpen() const { return showInfo_; }
    QWidget* infoPanel() const { return infoPanel_; }
    // The title the header shows.
    QString headerTitle() const;
    void setInfoOpen(bool open);
    // Which body shows: "loading", "empty", "error" or "list".
    QString bodyState() const;
    // The notice under the header that the chat may lack the newest messages (empty: none).
    QString behindText() const;
    ComposeArea* composeArea() const { return compose_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    QCoro::Task<> _jumpToMessage(QString id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    // While the info panel is open and has the keyboard, Tab goes round the panel: what it
    // covers (the send control, the list's right edge) is no stop.
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onState(const ChatState* previous, const ChatState& next);
    void applyState(const ChatState& state);
    void showBehind();
    void syncState();
    void onScroll(int offset);
    void takeUpPendingJump();
    QCoro::Task<> _handlePendingJump(PendingJump jump);
    void selectionChanged();
    void placeInfoPanel();
    TimeSource& clock() const;

    ProviderContainer& providers_;
    ChatViewArgs args_;
    std::shared_ptr<ChatController> controller_;
    std::shared_ptr<const ChatState> shown_;

    chatview_detail::ChatHeader* header_ = nullptr;
    QLabel* behindNotice_ = nullptr;
    bool linkDown_ = false;
    QStackedWidget* body_ = nullptr;
    chatview_detail::MessageListView* list_ = nullptr;
    QWidget* bottom_ = nullptr;
    ComposeArea* compose_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    QPointer<QWidget> infoPanel_;

    bool showInfo_ = false;
    MessagePtr replyTo_;
    bool selecting_ = false;
    std::vector<QString> selected_;
    std::optional<QString> highlightId_;
    bool pendingJumpRunning_ = false;
    std::unique_ptr<Timer> highlightTimer_;
    std::vector<Subscription> subs_;
};

} // namespace nalvo
