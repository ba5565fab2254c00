#pragma once

// Two pills about another user: where they are ("当前所在地", the city unless hidden) and
// whether they are online or when they were last active ("当前状态"). Shows what the client
// knows at once (the selected conversation, else the people it knows: knownPeersProvider), then
// asks the service for the user's card (detail, else the public profile) and again every 60 s.
// An answer for a user the view no longer shows, or for an older fetch, is dropped; a failed
// fetch keeps what is shown. While the realtime link (peerLinkStateProvider) is down the status
// counts as unknown ("未知", grey) until a fetch asked after it went down answers: the last word
// may be long out of date. The link coming back fetches at once.

#include "data/models/friend.h"
#include "libs/async/time_source.h"
#include "libs/reactive/provider_container.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace nalvo {

class FlowLayout;

// Where the cards come from: FriendApi.detail and FriendApi.publicProfile by default; tests
// override it.
struct PeerCardSource {
    std::function<QCoro::Task<Friend>(QString)> detail;
    std::function<QCoro::Task<Friend>(QString)> publicProfile;
};
extern const Provider<PeerCardSource> peerCardSourceProvider;

// A green dot in a round frame.
class OnlineDot final : public QWidget {
    Q_OBJECT
public:
    explicit OnlineDot(QColor green, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor green_;
};

// One label-and-value pill: the icon in a small round frame, the label, the value in bold on
// one line (elided when it does not fit).
class StatusBadge final : public QWidget {
    Q_OBJECT
public:
    StatusBadge(QWidget* icon, const QString& label, QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setColors(QColor foreground, QColor background);
    void setIcon(QWidget* icon);
    QString label() const { return label_; }
    QString value() const { return value_; }
    // The value as drawn (elided to the room there is).
    QString shownValue() const;
    QColor foreground() const { return foreground_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF valueRect() const;

    QWidget* icon_;
    QString label_;
    QString value_;
    QColor foreground_;
    QColor background_;
};

class PeerStatusBadges final : public QWidget {
    Q_OBJECT
public:
    // alignment: Qt::AlignLeft (chat header, info panel) or Qt::AlignHCenter (profile card).
    PeerStatusBadges(ProviderContainer& providers, QString userId, Qt::Alignment alignment = Qt::AlignLeft,
                     QWidget* parent = nullptr);
    ~PeerStatusBadges() override;

    void setUserId(QString userId);
    void setAlignment(Qt::Alignment alignment);
    QString userId() const { return userId_; }

    StatusBadge* locationBadge() const { return location_; }
    StatusBadge* statusBadge() const { return status_; }
    bool online() const { return card_ && card_->isOnline && !presenceStale_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void takeCachedCard();
    void fetch();
    QCoro::Task<> fetchTask(QString userId, quint64 generation);
    void refreshView();

    ProviderContainer& providers_;
    TimeSource* time_;
    QString userId_;
    std::optional<Friend> card_;
    std::unique_ptr<Timer> refresh_;
    quint64 generation_ = 0;
    std::optional<QString> inFlight_;
    bool presenceStale_ = false; // the link went down since the card was last fetched
    quint64 linkDrops_ = 0;
    FlowLayout* flow_;
    StatusBadge* location_;
    StatusBadge* status_;
};

} // namespace nalvo
