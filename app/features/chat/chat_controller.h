#pragma once

// One controller per open or pre-loaded chat (keyed by ChatKey), made at the first read of
// its key and kept, listened to or not, until sign-out invalidates the whole family. It holds
// the chat's loaded messages oldest first and keeps them current: the first page and a
// background prefetch, older pages on demand, sends with optimistic copies, pushed messages
// and recalls, silent reloads after reconnections, and the read marker while the chat is on
// screen. Every merge reads the state and sets its successor in the same turn of the loop.

#include "data/models/chat_key.h"
#include "data/models/message.h"
#include "features/chat/chat_state.h"
#include "libs/async/completion.h"
#include "libs/reactive/providers.h"

#include <QByteArray>
#include <QHash>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

class MessageApi;
struct HistoryResult;
class TimeSource;
class Timer;

namespace chatrules {

// Page sizes and limits.
inline constexpr int kPageSize = 100;
inline constexpr std::size_t kPrefetchTarget = 600;
inline constexpr int kMaxSearchPages = 30;
// A reload after an outage reads at most this many older pages to close the gap it finds.
inline constexpr int kMaxGapPages = 30;

// The held messages merged with a server page: optimistic copies the page confirms (same
// client message id) go, a message with a held id replaces it in place with the read and
// recalled flags OR-ed, the others are added; then sorted by creation time.
std::vector<MessagePtr> applyServerBatch(const std::vector<MessagePtr>& held, const std::vector<MessagePtr>& batch);
// One message merged: it replaces the held one with its client message id, else (unless it is
// optimistic) the one with its id, flags OR-ed; else it is added. Then sorted.
std::vector<MessagePtr> upsert(const std::vector<MessagePtr>& held, const MessagePtr& message);
// Epoch milliseconds of the creation time (the least value without one); cached per message.
qint64 creationKey(const MessagePtr& message);
// Stable by creation time; a message without one counts as the earliest.
void sortByCreation(std::vector<MessagePtr>& messages);
// The paging anchor: the held server message with the smallest server sequence above 0, else
// the first held server message; none when only optimistic messages are held.
std::optional<QString> oldestRealId(const std::vector<MessagePtr>& messages);
// hasMore after an older page: the server's flag, or a full page when it gave none; false when
// the page brought nothing new.
bool hasMoreAfterPage(bool grew, std::optional<bool> serverFlag, std::size_t pageSize);

// The message's server sequence, 0 when it has none.
std::int64_t serverSequence(const Message& message);
// A held server message as a place in the history: its id and sequence.
struct HistoryMark {
    QString id;
    std::int64_t sequence = 0;
};
// The newest held server message (the greatest sequence; without sequences the last in list
// order); none when only optimistic messages are held.
std::optional<HistoryMark> newestRealMark(const std::vector<MessagePtr>& messages);
// Whether a page read back from the newest has come down to the mark: it holds the marked
// message, or one at or below its sequence.
bool reaches(const std::vector<MessagePtr>& page, const HistoryMark& mark);
// The held list without the server messages older than the one with the id `oldestKept`
// (optimistic messages stay); the list unchanged when that id is not held.
std::vector<MessagePtr> dropOlderThan(const std::vector<MessagePtr>& held, const QString& oldestKept);

// The greatest server sequence of one's own messages that the service says are read; 0
// without one.
std::int64_t ownReadThrough(const std::vector<MessagePtr>& messages);
// In a chat of two the peer's read marker is a place in the history: one's own messages at or
// below `through` are read, whatever the page that brought them said then. The others, and
// those already marked, stay the same objects.
void markOwnReadThrough(std::vector<MessagePtr>& messages, std::int64_t through);

} // namespace chatrules

// Whether a pushed message (its map's chat type said group or not) belongs to the chat.
bool messageBelongsToChat(const Message& message, bool isGroupMessage, bool isGroup, const QString& targetId);

class ChatController final : public Notifier<ChatState> {
public:
    // How long the messages sent after an attachment wait for its upload.
    static constexpr std::chrono::milliseconds kUploadGrace{3000};

    // Starts the first load, subscribes to the socket's streams and follows the visible chat.
    static std::shared_ptr<ChatController> create(Ref ref, QString targetId, bool isGroup);
    ChatController(Ref ref, QString targetId, bool isGroup);
    ~ChatController() override;

    const QString& targetId() const { return key_.targetId; }
    bool isGroup() const { return key_.isGroup; }
    const ChatKey& key() const { return key_; }

    // History.
    QCoro::Task<> loadOlder();
    QCoro::Task<> ensureMessageLoaded(QString messageId, MessagePtr seed = nullptr);
    QCoro::Task<> retryLoad();

    // Sending: both return once the optimistic message is in place; the network work goes on
    // behind them. Messages go out one at a time in the order they were sent, with one
    // exception: an attachment whose upload has not ended kUploadGrace after it was sent gives
    // up its place, so the messages sent after it go on without it, and it goes out when its
    // upload ends, after the messages already on their way. Uploads run side by side.
    void send(const QString& text, std::optional<QString> replyToId = std::nullopt,
              std::optional<QString> replyContent = std::nullopt,
              std::optional<QString> replySenderName = std::nullopt);
    // sourcePath: the file the bytes were read from. Then only the path is kept for a resend (the
    // file is read again), never a large file's bytes.
    void sendMedia(QByteArray bytes, std::optional<QString> content, QString fileName, bool isFile, bool isVideo,
                   QString mimeType, std::optional<QString> replyToId = std::nullopt,
                   std::optional<QString> sourcePath = std::nullopt);
    // A failed message of any kind sent from here goes again: text as it was, an attachment
    // uploaded again (unless its upload had finished) and then sent.
    QCoro::Task<> resend(MessagePtr message);
    // Whether resend can send the message again (a failed text, or an attachment whose bytes
    // are still held).
    bool canResend(const Message& message) const;
    // These raise the server's failure; revoke and clear also show it through error.
    QCoro::Task<> revoke(QString messageId);
    QCoro::Task<> deleteForMe(QSet<QString> messageIds);
    QCoro::Task<> clear();

    // The chat screen of this chat was laid out / went away.
    void onVisible();
    void onHidden();

    // Steps, public for the tests and the benchmark.
    void _applyServerBatch(const std::vector<MessagePtr>& batch);
    void _upsert(const MessagePtr& message);
    void _sortAndSet(std::vector<MessagePtr> messages);
    std::optional<QString> _oldestRealId() const;
    QCoro::Task<> _reloadSilently();
    // A call's failure shown in the open chat, then passed on to the caller; none: nothing.
    void _showAndRethrow(const std::exception_ptr& failure);
    void _markRevoked(const QString& messageId);
    void _markConversationRead();
    void _onPushed(const Json& event);

private:
    void dispose() override;
    void start();
    std::shared_ptr<ChatController> self();
    std::shared_ptr<MessageApi> api() const;
    std::optional<QString> currentUserId() const;
    TimeSource& clock() const;
    // The chat's screen is shown (onVisible without onHidden since).
    bool isShown() const;
    // Shown, and the user can see it: the selected chat of the focused window's messages tab.
    bool isVisible() const;
    void onVisibleChatChanged(const std::optional<ChatKey>* previous, const std::optional<ChatKey>& next);

    QCoro::Task<> _load();
    // A page of 100 older than anchor; without one, the newest.
    QCoro::Task<HistoryResult> _page(std::shared_ptr<MessageApi> messages, std::optional<QString> userId,
                                     std::optional<QString> anchor);
    QCoro::Task<> _prefetchOlder();
    // One silent reload: the newest page, then older pages back to the newest message read
    // from the history before. False when the newest page could not be read.
    QCoro::Task<bool> _reloadOnce();
    // Pages back from the newest page until a page reaches target (or the history ends);
    // false when it stopped short (its bound, or a failed page).
    QCoro::Task<bool> _fillGap(std::shared_ptr<MessageApi> api, chatrules::HistoryMark target,
                               std::vector<MessagePtr> newest);
    // The silent reload a reconnection (or a retry) asks for: now, or right after the one
    // running.
    void reloadForTheLink(const char* what);
    // A resync asks for a reload: those that come within a moment of each other share one (the
    // service asks once per message of one's own and per move of the peer's read marker).
    void reloadForAResync();
    // The newest page could not be read: again a little later, for as long as the chat is shown.
    void retryLater();
    // The held messages merged with a server page, and one's own marked read as far as the
    // peer's read marker is known to have come.
    std::vector<MessagePtr> _merged(const std::vector<MessagePtr>& batch);
    // A page read from the newest: its newest message is the history's newest held (older
    // pages never move it).
    void _readNewest(const std::vector<MessagePtr>& batch);
    // A newest page was read (or not): the notice that the chat may be behind follows.
    void _newestRead(bool read, bool linkUpThroughout);
    // A message's place in the order of deliveries: the send before it (to wait for) and its
    // own (handed on when this one has gone or failed, whichever way the work ends).
    struct DeliveryTurn {
        Completion<bool> before;
        Completion<bool> mine;
    };
    struct TurnDone {
        std::optional<Completion<bool>> turn;
        ~TurnDone()
        {
            if (turn)
                turn->complete(true);
        }
    };
    DeliveryTurn takeTurn();
    // Gives the turn on to the next message once the one before it has gone (or failed), for
    // a message that leaves the order without going out itself.
    static QCoro::Task<> handOnAfter(DeliveryTurn turn);
    // The message with this client message id as the service stored it, when the held copy
    // is the service's (a history page or a push brought it) rather than the optimistic one.
    bool heldAsStored(const QString& clientMessageId) const;
    // Whether a send still has to go out: not deleted, and not already shown as stored.
    bool stillWanted(const QString& clientMessageId) const;
    // Failed sends whose failure was the link's or the service's (no answer, or a server
    // error) go again, once each, with the same client message id.
    void retryFailedSends();
    // What the user sent is kept for the account until the service has it (UnsentStore).
    void keepUnsent(const Message& optimistic);
    void forgetUnsent(const QString& clientMessageId);
    // Forgets the kept messages, and lets go of what a resend would need, for the messages the
    // held list now shows stored (or no longer holds at all).
    void settleKept();
    // Puts the messages kept from an earlier session back into the chat, unsent.
    void restoreKept();
    // An attachment until the service has it: what resend needs to send it again. Held until the
    // message is confirmed (by its send, a page or a push) or removed.
    struct Unsent {
        QByteArray bytes; // empty while sourcePath says where to read them again, or once uploaded
        std::optional<QString> sourcePath;
        QString fileName;
        QString mimeType;
        QString content;
        QString type;
        std::optional<QString> replyToId;
        std::optional<QString> uploadedUrl; // set once the upload went through
    };

    QCoro::Task<> _deliver(QString clientMessageId, QString content, QString type, std::optional<QString> mediaUrl,
                           std::optional<QString> replyToId, DeliveryTurn turn);
    QCoro::Task<> _uploadAndDeliver(QString clientMessageId, Unsent unsent, DeliveryTurn turn);
    void _replaceTemp(const QString& clientMessageId, const std::optional<Message>& server);
    void _markFailed(const QString& clientMessageId, std::optional<QString> code, std::optional<QString> reason);
    // sending: the failure is the send's own (not an upload's before it).
    void _markFailedBy(const QString& clientMessageId, std::exception_ptr failure, bool sending);
    // Merges an older page and sets hasMore by its rule; answers it.
    bool _mergeOlderPage(const std::vector<MessagePtr>& batch, std::optional<bool> serverHasMore,
                         std::optional<bool> loadingMore = std::nullopt);
    void _setProgress(const QString& clientMessageId, double progress);
    MessagePtr _optimistic(const QString& clientMessageId, MessageType type, QString content) const;
    void _bump(const QString& preview, const MessagePtr& optimistic);
    // The list learns how the send it was bumped for ended (the stored message, or none).
    void _confirmBump(const std::optional<Message>& server);
    void _refreshConversations();

    Ref ref_;
    ChatKey key_;
    bool prefetching_ = false;
    bool silentReloading_ = false;
    bool reloadAgain_ = false; // a reload was asked for while one ran
    bool lastConnected_ = false;
    // Whether the link is up, as the last connection event (or, before one, the socket) said.
    bool linkUp_ = false;
    // Drops of the link seen: a reload that saw none while it ran knows the chat kept up.
    std::uint64_t drops_ = 0;
    // The catch-up rule. The newest message read from the service's history: what is held
    // from the oldest held server message up to it is one run of the history. Whatever is held
    // beyond it (pushed, or one's own sends) may lie past a gap, even with the link up all the
    // while (one's own messages from another device are never pushed), so a reload pages back
    // to it. Only history reads move it.
    std::optional<chatrules::HistoryMark> historyThrough_;
    // The peer's read marker as far as the pages have shown it (chats of two).
    std::int64_t ownReadThrough_ = 0;
    std::unique_ptr<Timer> resyncTimer_; // armed: a resync's reload is on its way
    std::unique_ptr<Timer> retryTimer_; // armed: the newest page is read again then
    std::size_t failedReloads_ = 0; // newest pages failed in a row
    // Counts the times the older held messages were let go: an older page asked for before
    // that must not bring them back below a gap.
    std::uint64_t historyEpoch_ = 0;
    bool pageVisible_ = false;
    std::optional<QString> etag_;
    std::unique_ptr<QObject> subscriptions_;
    Completion<bool> lastDelivery_ = [] {
        Completion<bool> none;
        none.complete(true);
        return none;
    }();
    QHash<QString, Unsent> unsent_; // by client message id
    // Sends deleted before they went out: they never go.
    QSet<QString> cancelled_;
    // Failed sends that go again when the link is back (the failure was not the service's
    // refusal of the message).
    QSet<QString> retryable_;
    // Client message ids of this chat's messages kept in the UnsentStore.
    QSet<QString> kept_;
};

extern const NotifierProviderFamily<ChatKey, ChatController> chatControllerProvider;

} // namespace nalvo
