#pragma once

// The prompt a failed private message offers when the peer no longer counts the user as a
// friend: a note, then a new friend request.

#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

class QLineEdit;
class QPushButton;

namespace nalvo {

class ChatViewHost;

// Accepts true for "发送申请" and false for "取消"; the note stays readable afterwards.
class ReAddFriendPanel final : public DialogPanel {
    Q_OBJECT
public:
    explicit ReAddFriendPanel(const QString& note, QWidget* parent = nullptr);

    QLineEdit* noteField() const { return note_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* sendButton() const { return send_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* note_;
    QPushButton* cancel_;
    QPushButton* send_;
};

inline constexpr int kReAddNoteMaxLength = 60;

// Asks for the note (the user's display name to begin with) and sends the request to the
// chat's peer.
QCoro::Task<> _reAddFriend(ChatViewHost& host);

} // namespace nalvo
