#pragma once

// The contacts tab's right pane: the new-friends page, the blocklist page, or the selected
// friend's profile card (avatar, name, account number, presence, details, "发送消息", and
// delete or block from the "更多" menu), as the contacts view says.

#include "data/models/friend.h"
#include "widgets/tappable.h"
#include "widgets/transition.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QToolButton;
class QPushButton;
class QVBoxLayout;
class QMenu;

namespace nalvo {

class ProviderContainer;

namespace contacts_detail {

// "澜珀聊天号 " and the account number in a pill; turns teal over 140 ms while hovered.
class TesmarIdChip final : public Tappable {
    Q_OBJECT
public:
    static constexpr int kHoverFadeMs = 140;

    explicit TesmarIdChip(QString tesmarId, QWidget* parent = nullptr);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend struct TesmarIdChipTestAccess;

    // The hover tint as painted now, 0 (grey) to 1 (teal).
    qreal hoverTint() const;

    Transition* tint_;
    QString tesmarId_;
};

class ProfileCard final : public QWidget {
    Q_OBJECT
public:
    ProfileCard(ProviderContainer& providers, FriendPtr f, QWidget* parent = nullptr);
    void setFriend(FriendPtr f);
    const FriendPtr& shownFriend() const { return friend_; }

    QCoro::Task<> _copyTesmarId();
    void _openChat();
    QCoro::Task<> _onMenuAction(QString action);

protected:
    void changeEvent(QEvent* event) override;

private:
    friend struct ProfileCardTestAccess;

    void build();

    ProviderContainer& providers_;
    FriendPtr friend_;
    QWidget* body_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    TesmarIdChip* chip_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* badge_ = nullptr;
    bool rebuilding_ = false;
};

} // namespace contacts_detail

class ContactProfilePane final : public QWidget {
    Q_OBJECT
public:
    explicit ContactProfilePane(ProviderContainer& providers, QWidget* parent = nullptr);

private:
    friend struct ContactProfilePaneTestAccess;

    void rebuild();
    void show(QWidget* next);

    ProviderContainer& providers_;
    QVBoxLayout* layout_;
    QPointer<QWidget> content_;
};

} // namespace nalvo
