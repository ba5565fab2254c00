#pragma once

// The signed-in account's conversation list: the server's list overlaid with the local marks
// (ConversationPreferences), kept current by pushed messages, the user's own sends and silent
// reloads, and ordered pinned first, then newest first.
//
// The controller object is made once, at the first read of conversationsProvider; invalidating
// the provider (sign-out, quitting a group) ends the current build and builds again on the
// same object. Work that began under an earlier build drops its result. The catch-up stream
// belongs to the object, not to a build: a rebuild never closes it, so a subscriber made
// after any number of sign-outs still hears every later silent reload.

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "data/models/friend.h"
#include "data/models/message.h"
#include "features/conversations/conversation_preferences.h"
#include "libs/async/completion.h"
#include "libs/async/shared_result.h"
#include "libs/async/time_source.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

using ConversationList = std::vector<ConversationPtr>;

// Emits the list of every silent reload that succeeded. Connect with a context object.
class ConversationListStream final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void lists(const nalvo::ConversationList& list);
};

class ConversationsController final : public AsyncNotifier<ConversationList> {
public:
    ConversationsController();
    ~ConversationsController() override;

    QCoro::Task<ConversationList> build(Ref ref) override;

    // Reloads visibly: loading (keeping the list), then the list or the failure. Never throws.
    QCoro::Task<> refresh();
    // Waits for a silent reload, joining one that runs. Never throws.
    QCoro::Task<> silentRefresh();
    ConversationListStream* catchUpStream() const { return catchUp_.get(); }

    // Zeroes the count, drops the manual unread mark, remembers the update time as read and
    // sends the read marker (its failure is ignored; an unlisted id is sent with 0).
    QCoro::Task<> markReadRemote(QString conversationId);
    // The local half of markReadRemote.
    void markRead(const QString& conversationId);
    QCoro::Task<> markUnread(QString conversationId);
    QCoro::Task<> setPinned(QString conversationId, bool pinned);
    QCoro::Task<> setMuted(QString conversationId, bool muted);
    // Hidden as of its current update time, until a newer message; no server call.
    QCoro::Task<> remove(QString conversationId);
    // Raises the server's failure. A blank remark reloads the list instead of retitling.
    QCoro::Task<> setRemark(QString conversationId, QString friendId, QString remark);
    void applyRemarkByTarget(const QString& targetId, const QString& remark);
    // Titles each private chat with its friend's remark; a friend without one gets the title the
    // service gave the chat. The service's list carries no remarks.
    void applyFriendRemarks(const std::vector<std::shared_ptr<const Friend>>& friends);
    // A message of the chat was recalled: when it is the one the preview shows (the newest the
    // list knows), the preview says so. Order, time and counts stay.
    void applyRecall(bool isGroup, const QString& targetId);
    // After a send or a forward: the chat comes first among its kind with the preview, read.
    // Without a sequence the send is still out: confirmSend follows once it is answered.
    void bumpOnSend(const QString& preview, bool isGroup, const QString& targetId,
                    std::optional<QDateTime> time = std::nullopt, std::optional<std::int64_t> sequence = std::nullopt);
    // A send bumpOnSend announced was answered: with the stored message's sequence, or none
    // when it failed. From then on that sequence decides whether a fetched entry is newer.
    void confirmSend(const QString& preview, bool isGroup, const QString& targetId,
                     std::optional<std::int64_t> sequence);

    // Steps, public for the tests.
    QCoro::Task<ConversationList> _fetch();
    void _onIncoming(const Json& event);
    SharedResult<bool> _silentReload();
    static ConversationList _sortByTime(ConversationList list);
    static QString _targetKey(bool isGroup, const QString& targetId);

private:
    bool current(quint64 build) const { return build == build_ && !buildDisposed_ && mounted(); }
    std::shared_ptr<ConversationsController> self();
    ConversationPreferences _preferences() const;
    // The list, or none while nothing is loaded. Raises the held failure when the state is a
    // failure without an earlier list (strict), else answers none for it.
    std::shared_ptr<const ConversationList> _current(bool strict) const;
    void _setList(ConversationList list);
    // The friends' remarks over the chats' titles; null when nothing changed.
    std::optional<ConversationList> _withRemarks(const ConversationList& list,
                                                 const std::vector<std::shared_ptr<const Friend>>& friends) const;
    // Saved here: the friend list (when there is one) shows it at once too.
    void _noteRemark(const QString& targetId, const QString& remark);
    void _replace(const QString& conversationId, const std::function<Conversation(const Conversation&)>& change);
    // What a pushed message does to a list: changes it, asks for a reload (a chat not listed,
    // a recall of a message the service counted), or marks the shown chat read.
    struct PushOutcome {
        bool changed = false;
        bool reload = false;
        QString shownRead;
    };
    // heldThroughAnswer: the push came while the list was asked for, and the list is that
    // answer, which counted every message up to the sequence it shows.
    PushOutcome applyPush(ConversationList& list, const Json& event, bool heldThroughAnswer);
    // Gives the selected private chat with this peer the listed entry's title.
    void followSelection(const QString& targetId);
    void _pushRead(const QString& conversationId, std::int64_t throughSequence);
    void _rememberRead(const QString& conversationId, qint64 millis, std::int64_t sequence);
    QCoro::Task<bool> _reload(quint64 build);
    // Stores a pin or mute mark, then applies it to the list.
    QCoro::Task<> _storeMark(QString section, QString conversationId, bool value,
                             std::function<Conversation(const Conversation&)> change);
    QDateTime now() const;

    quint64 build_ = 0;
    // While a build's first fetch waits for the link that is on its way up: completed by that
    // connection (true) or by the wait's end (false).
    std::optional<Completion<bool>> linkAwaited_;
    std::unique_ptr<Timer> linkPatience_;
    // Counts the list's own changes (a send, a push, a recall). A fetch answered after one of
    // them may predate it on the server, so it asks again before it replaces the list.
    quint64 localEdits_ = 0;
    bool buildDisposed_ = true;
    bool lastConnected_ = false;
    // The build whose first fetch is out: a resync meanwhile joins that fetch.
    quint64 firstFetchOut_ = 0;
    SharedResult<bool> silent_;
    quint64 silentBuild_ = 0;
    QHash<QString, ConversationPtr> byTarget_;
    // Pushes that came while no list was held (the build's first answer on its way): applied to
    // that answer, by sequence, when it arrives.
    std::vector<Json> heldPushes_;
    // Per target key, the sends bumped into the list and not answered yet: their sequence is
    // unknown, so until then only the times can tell the entry is newer than a fetched one.
    QHash<QString, int> unconfirmedSends_;
    static bool fresherThanFetched(const Conversation& local, const Conversation& fetched,
                                   const QSet<QString>& sendsOut);
    // What a fetched answer is made into the list with: all of it owned, so that it can be
    // done on a worker thread.
    struct ListShaping {
        std::vector<Conversation> server;
        std::shared_ptr<const ConversationList> held; // the list held when the answer came
        QSet<QString> sendsOut; // target keys with a send bumped into the list and not answered
        Json marks; // the stored local marks
        std::optional<ChatKey> visible;
        QHash<QString, ConversationPtr> byTarget; // the map so far; the answer is added to it
    };
    struct ShapedList {
        ConversationList list; // marked and sorted
        QHash<QString, ConversationPtr> byTarget;
        std::vector<std::pair<QString, std::int64_t>> readMarkers; // zeroed here: to be sent
    };
    static ShapedList shapeList(ListShaping in);
    static std::int64_t readThroughOf(const ConversationList& list, const QString& conversationId);
    // Per conversation id, the pushed messages counted unread since it was last read here: a
    // recall of one of them takes it off the count again.
    QHash<QString, QSet<QString>> countedUnread_;
    std::unique_ptr<QObject> subscriptions_;
    std::unique_ptr<ConversationListStream> catchUp_;
};

extern const AsyncNotifierProvider<ConversationsController> conversationsProvider;

} // namespace nalvo
