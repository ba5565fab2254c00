#pragma once

// The bar under the message list in selection mode: the count, "转发", "删除" and "取消".

#include "features/chat/view/chat_view_slots.h"

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QToolButton;

namespace nalvo {

class SelectionActionBar final : public SelectionBar {
public:
    struct Actions {
        std::function<void()> onCancel;
        std::function<void()> onDelete; // only offered while something is selected
        std::function<void()> onForward; // likewise
    };
    SelectionActionBar(Actions actions, QWidget* parent = nullptr);

    void setSelectedCount(int count) override;
    int selectedCount() const { return count_; }
    QLabel* countLabel() const { return count_label_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* deleteButton() const { return delete_; }
    QToolButton* cancelButton() const { return cancel_; }

    QSize sizeHint() const override { return {600, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Actions actions_;
    int count_ = 0;
    QLabel* count_label_;
    QToolButton* forward_;
    QToolButton* delete_;
    QToolButton* cancel_;
};

// The bar wired to the chat: cancel leaves selection mode; delete leaves it first and then
// deletes the ids that were selected; forward sends the selected messages in chat order.
SelectionBar* makeSelectionBar(ChatViewHost& host, QWidget* parent);

// The selected messages of the chat's state, oldest first.
std::vector<MessagePtr> selectedInChatOrder(ChatViewHost& host);

QCoro::Task<> deleteSelection(ChatViewHost& host);

} // namespace nalvo
