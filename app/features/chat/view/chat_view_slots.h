#pragma once

// The open chat is one screen made by several features: the view itself (header, message
// list, bubbles), the compose area below the list, the message actions (menu, selection bar,
// forwarding, re-add prompt, image viewer) and the side panels (info panel, profile card,
// history search). Each part reaches the others only through ChatViewHost, which the view
// implements, and each plugs itself in through a provider slot here, so the parts can be
// built and tested apart and a test can replace any of them.

#include "data/models/chat_key.h"
#include "data/models/message.h"
#include "features/home/shell_slots.h"
#include "libs/reactive/providers.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace nalvo {

class ProviderContainer;

// What the chat view offers the parts it hosts. Implemented by the view; parts keep a
// QPointer to hostWidget() across awaits and drop out quietly once it is gone.
class ChatViewHost {
public:
    virtual ~ChatViewHost() = default;

    virtual ProviderContainer& providers() = 0;
    // The view itself: the context for toasts, dialogs and menus.
    virtual QWidget* hostWidget() = 0;
    virtual const ChatViewArgs& args() const = 0;
    ChatKey key() const { return ChatKey{args().isGroup, args().targetId}; }

    // Compose state ("引用" from the menu; after a send).
    virtual void setReplyTo(MessagePtr message) = 0;
    virtual void scrollToBottom() = 0;
    // Scrolls to a message (loading it if needed) and highlights it.
    virtual void jumpToMessage(const QString& messageId) = 0;

    // Selection mode; ids in insertion order.
    virtual bool selecting() const = 0;
    virtual std::vector<QString> selectedIds() const = 0;
    // Enters selection mode with exactly this message selected.
    virtual void startSelection(const QString& messageId) = 0;
    virtual void toggleSelect(const QString& messageId) = 0;
    virtual void exitSelect() = 0;
    // Replaces the selection (selection mode stays on).
    virtual void setSelection(std::vector<QString> messageIds) = 0;

    // The side panels.
    virtual void openHistorySearch() = 0;
    virtual void openProfile(const QString& userId, const QString& title, const std::optional<QString>& avatar) = 0;
};

// The area under the message list outside selection mode: the reply bar and the compose bar.
class ComposeArea : public QWidget {
public:
    using QWidget::QWidget;
    // Shows the reply bar for message (null hides it); the next send replies to it.
    virtual void setReplyTo(MessagePtr message) = 0;
    // Files dropped anywhere on the chat view.
    virtual void addDroppedFiles(const QList<QUrl>& urls) = 0;
    virtual void focusInput() = 0;
};
using ComposeAreaFactory = std::function<ComposeArea*(ChatViewHost& host, QWidget* parent)>;
extern const Provider<ComposeAreaFactory> composeAreaFactoryProvider;

// The bar that replaces the compose area in selection mode.
class SelectionBar : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setSelectedCount(int count) = 0;
};

// What a message row offers beyond its own painting.
struct MessageActions {
    // The context menu of a message, at a global position.
    std::function<void(ChatViewHost& host, MessagePtr message, QPoint globalPos)> showMessageMenu;
    std::function<SelectionBar*(ChatViewHost& host, QWidget* parent)> createSelectionBar;
    // A failed private message's "重新添加好友".
    std::function<void(ChatViewHost& host)> reAddFriend;
    // A tap on an image or sticker bubble.
    std::function<void(ChatViewHost& host, MessagePtr message)> openImageViewer;
};
extern const Provider<MessageActions> messageActionsProvider;

// The side panels of the chat.
struct InfoPanelCallbacks {
    std::function<void()> onCollapse;
    std::function<void()> onClearChat;
    // Private chats only (empty for a group).
    std::function<void()> onOpenProfile;
    std::function<void()> onOpenSearch;
};
struct ChatPanels {
    // The info panel over the view's right edge.
    std::function<QWidget*(ChatViewHost& host, InfoPanelCallbacks callbacks, QWidget* parent)> createInfoPanel;
    std::function<void(ChatViewHost& host, const QString& userId, const QString& title,
                       const std::optional<QString>& avatar)>
        openProfile;
    // The history search dialog; a chosen hit is handed to host.jumpToMessage.
    std::function<void(ChatViewHost& host)> openHistorySearch;
};
extern const Provider<ChatPanels> chatPanelsProvider;

// Opens a group's members dialog (invite, removal) over context's window; the info panel's
// members section uses it.
using GroupMembersDialogOpener =
    std::function<void(ProviderContainer& providers, QWidget* context, const QString& groupId)>;
extern const Provider<GroupMembersDialogOpener> groupMembersDialogOpenerProvider;

} // namespace nalvo
