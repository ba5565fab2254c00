#pragma once

// Forwarding messages of the open chat into another conversation the user picks.

#include "data/models/conversation.h"
#include "data/models/message.h"
#include "widgets/dialog_host.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>

#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace nalvo {

class AvatarPainter;
class ChatViewHost;
class ProviderContainer;

namespace forward_detail {

class ConversationRows final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<ConversationPtr> rows);
    ConversationPtr at(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ConversationPtr> rows_;
};

} // namespace forward_detail

// "转发给": the conversation list as it stands when the picker opens (the current chat too),
// no search; later changes of the list do not move its rows. Accepts the tapped
// ConversationPtr; any other way out gives nothing.
class ForwardPickerDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit ForwardPickerDialog(ProviderContainer& providers, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    int rowCount() const { return model_->rowCount(); }
    ConversationPtr rowAt(int row) const { return model_->at(row); }
    void choose(int row);

    QSize sizeHint() const override { return {320, 460}; }

private:
    forward_detail::ConversationRows* model_;
    QStackedWidget* stack_;
    QListView* list_;
    QLabel* empty_;
    AvatarPainter* avatars_; // after the list: it may ask for a repaint while being made
    bool snapshotTaken_ = false;
};

inline constexpr const char* kForwardAccountSwitchedText = "账号已切换，请重新转发";

// Picks a target, sends the messages in the given order and reports the outcome; ends
// selection mode on full success and narrows it to the failed ones on a partial failure.
QCoro::Task<> _forwardMessages(ChatViewHost& host, std::vector<MessagePtr> messages);

} // namespace nalvo
