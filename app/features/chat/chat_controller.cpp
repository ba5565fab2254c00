#include "features/chat/chat_controller.h"

#include "core/network/api_exception.h"
#include "core/network/retry.h"
#include "core/utils/json_readers.h"
#include "data/api/message_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/compose/compose_rules.h"
#include "features/chat/message_preview.h"
#include "features/chat/unsent_store.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"
#include "libs/async/time_source.h"
#include "libs/async/worker.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace nalvo {

namespace {

const char* const kBlankFailureText = "请求失败，请稍后重试";
const char* const kUnconfirmedSendText = "未确认是否送达，重发不会重复";
// Messages kept from before a sign-in that the service did not have then.
const char* const kKeptTextReason = "上次登录时未发出";
const char* const kKeptAttachmentReason = "上次登录时未发出，请重新选择文件发送";

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e.displayMessage();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromUtf8(kBlankFailureText);
    }
}

struct FailInfo {
    std::optional<QString> code;
    std::optional<QString> reason;
};

// What a failed send keeps: an ApiException's message and its data's "code"; nothing else.
// When the service may have stored the message after all, the bubble must not say that it
// failed: it says that delivery is not confirmed, and that resending (the same client
// message id) cannot make a second copy.
// (An upload that failed so is another matter: no message was sent yet.)
FailInfo failInfo(std::exception_ptr failure, bool sending)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        const bool unconfirmed = sending && e.outcomeUnknown();
        FailInfo info{std::nullopt, unconfirmed ? QString::fromUtf8(kUnconfirmedSendText) : e.message()};
        if (e.data() && e.data()->is_object()) {
            if (const Json* code = present(*e.data(), "code"))
                info.code = qTextOf(*code);
        }
        return info;
    } catch (...) {
        return {};
    }
}

// The whole file at path, read on a worker; none when it is gone, unreadable, empty or past the
// attachment bound.
QCoro::Task<std::optional<QByteArray>> readAttachmentFile(QString path)
{
    auto read = [path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxAttachmentBytes)
            return std::nullopt;
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError || bytes.isEmpty() || bytes.size() > kMaxAttachmentBytes)
            return std::nullopt;
        return bytes;
    };
    co_return co_await onWorker(read);
}

std::vector<MessagePtr> shared(std::vector<Message> messages)
{
    std::vector<MessagePtr> out;
    out.reserve(messages.size());
    for (auto& m : messages)
        out.push_back(std::make_shared<const Message>(std::move(m)));
    return out;
}

// Whether any key the message model reads the sender or the receiver from holds this id: a
// message that does not cannot belong to the chat.
bool mentions(const Json& event, const QString& targetId)
{
    const std::string id = targetId.toStdString();
    for (const char* key : {"receiverId", "groupId", "targetId", "toId", "senderId", "fromId", "from"}) {
        if (const Json* v = present(event, key); v && textOf(*v) == id)
            return true;
    }
    return false;
}

QString kindName(MessageType type)
{
    switch (type) {
    case MessageType::image:
        return QStringLiteral("image");
    case MessageType::video:
        return QStringLiteral("video");
    case MessageType::file:
        return QStringLiteral("file");
    default:
        return QStringLiteral("text");
    }
}

// A send's failure after which the service may hold the message (an attempt got no answer).
bool failedUnconfirmed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        return e.outcomeUnknown() && !e.cancelled();
    } catch (...) {
        return false;
    }
}

} // namespace

// ---- creation -----------------------------------------------------------------------------

std::shared_ptr<ChatController> ChatController::create(Ref ref, QString targetId, bool isGroup)
{
    auto controller = std::make_shared<ChatController>(std::move(ref), std::move(targetId), isGroup);
    controller->start();
    return controller;
}

ChatController::ChatController(Ref ref, QString targetId, bool isGroup)
    : Notifier<ChatState>(ChatState{}), ref_(std::move(ref)), key_{isGroup, std::move(targetId)}
{
}

ChatController::~ChatController() = default;

void ChatController::start()
{
    restoreKept();
    detach(_load(), "chat: loading the messages");

    // Pushed events reach the chat through these slots, which keep every failure to
    // themselves: nothing a malformed event raises gets into the event loop.
    subscriptions_ = std::make_unique<QObject>();
    QObject* context = subscriptions_.get();
    auto socket = ref_.read(socketServiceProvider);
    QObject::connect(socket.get(), &SocketService::messages, context, [this](const Json& event) { _onPushed(event); });
    QObject::connect(socket.get(), &SocketService::revokedMessages, context, [this](const QString& id) {
        try {
            _markRevoked(id);
        } catch (...) {
            logCaught("chat: marking a revoked message");
        }
    });
    linkUp_ = socket->isConnected();
    QObject::connect(socket.get(), &SocketService::connectionState, context, [this](bool connected) {
        if (!connected) {
            ++drops_;
            if (mounted() && !state().behind)
                setState(state().copyWith({.error = state().error, .behind = true}));
        }
        linkUp_ = connected;
        if (connected && !lastConnected_) {
            reloadForTheLink("chat: reloading after the link came back");
            retryFailedSends();
        }
        lastConnected_ = connected;
    });
    QObject::connect(socket.get(), &SocketService::resyncSignal, context, [this] { reloadForAResync(); });

    std::weak_ptr<ChatController> weak = self();
    ref_.listen(visibleChatProvider,
                [weak](const std::optional<ChatKey>* previous, const std::optional<ChatKey>& next) {
                    if (auto c = weak.lock()) {
                        try {
                            c->onVisibleChatChanged(previous, next);
                        } catch (...) {
                            logCaught("chat: a change of the visible chat");
                        }
                    }
                });
}

void ChatController::dispose()
{
    subscriptions_.reset();
    resyncTimer_.reset();
    retryTimer_.reset();
}

std::shared_ptr<ChatController> ChatController::self()
{
    return std::static_pointer_cast<ChatController>(shared_from_this());
}

std::shared_ptr<MessageApi> ChatController::api() const
{
    return ref_.read(messageApiProvider);
}

std::optional<QString> ChatController::currentUserId() const
{
    return ref_.read(currentUserIdProvider);
}

TimeSource& ChatController::clock() const
{
    return ref_.read(serviceSettingsProvider).clock();
}

// ---- merging ------------------------------------------------------------------------------

void ChatController::_applyServerBatch(const std::vector<MessagePtr>& batch)
{
    if (!mounted())
        return;
    setState(state().copyWith({.messages = _merged(batch)}));
    settleKept();
}

std::vector<MessagePtr> ChatController::_merged(const std::vector<MessagePtr>& batch)
{
    auto merged = chatrules::applyServerBatch(state().messages, batch);
    if (key_.isGroup)
        return merged;
    // The held messages were marked as far as the marker was known; only a page that shows it
    // further on, or that brings one's own messages below it marked unread, needs a sweep.
    const std::int64_t through = std::max(ownReadThrough_, chatrules::ownReadThrough(batch));
    const bool staleInBatch = std::any_of(batch.begin(), batch.end(), [&](const MessagePtr& m) {
        if (!m->isMine || m->isRead)
            return false;
        const std::int64_t sequence = chatrules::serverSequence(*m);
        return sequence > 0 && sequence <= through;
    });
    if (through > ownReadThrough_ || staleInBatch) {
        ownReadThrough_ = through;
        chatrules::markOwnReadThrough(merged, through);
    }
    return merged;
}

void ChatController::_readNewest(const std::vector<MessagePtr>& batch)
{
    auto newest = chatrules::newestRealMark(batch);
    if (!newest)
        return;
    if (historyThrough_ && historyThrough_->sequence > 0 && newest->sequence > 0
        && newest->sequence < historyThrough_->sequence)
        return; // (an answer overtaken by a later one)
    historyThrough_ = std::move(newest);
}

void ChatController::_newestRead(bool read, bool linkUpThroughout)
{
    if (!mounted())
        return;
    // Read with the link up from before the request until now: the chat holds what the
    // service has, and the pushes keep it so from here. Not read: it cannot tell.
    const bool behind = read ? state().behind && !linkUpThroughout : true;
    if (behind != state().behind || !read != state().newestUnread)
        setState(state().copyWith({.error = state().error, .behind = behind, .newestUnread = !read}));
}

void ChatController::_upsert(const MessagePtr& message)
{
    if (!mounted())
        return;
    setState(state().copyWith({.messages = chatrules::upsert(state().messages, message)}));
    settleKept();
}

void ChatController::_sortAndSet(std::vector<MessagePtr> messages)
{
    chatrules::sortByCreation(messages);
    setState(state().copyWith({.messages = std::move(messages)}));
}

std::optional<QString> ChatController::_oldestRealId() const
{
    return chatrules::oldestRealId(state().messages);
}

// ---- history ------------------------------------------------------------------------------

QCoro::Task<> ChatController::_load()
{
    auto keep = self();
    auto messages = api();
    const auto userId = currentUserId();
    const auto drops = drops_;
    const bool upAtStart = linkUp_;
    std::optional<HistoryResult> page;
    std::exception_ptr failure;
    try {
        page = co_await _page(messages, userId, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!mounted())
        co_return;
    if (failure) {
        setState(state().copyWith({.loading = false, .error = failureText(failure)}));
        co_return;
    }
    const auto batch = shared(page->messages.value_or(std::vector<Message>{}));
    const bool more = page->hasMore.value_or(batch.size() >= std::size_t(chatrules::kPageSize));
    setState(state().copyWith({.messages = _merged(batch), .loading = false, .hasMore = more}));
    settleKept();
    // The newest page is the history's own: the chat holds it whole.
    _readNewest(batch);
    _newestRead(true, upAtStart && linkUp_ && drops == drops_);
    if (isVisible())
        _markConversationRead();
    detach(_prefetchOlder(), "chat: prefetching older messages");
}

QCoro::Task<HistoryResult> ChatController::_page(std::shared_ptr<MessageApi> messages, std::optional<QString> userId,
                                                 std::optional<QString> anchor)
{
    HistoryQuery query;
    query.lastId = std::move(anchor);
    query.limit = chatrules::kPageSize;
    co_return co_await messages->historyCached(key_.targetId, std::move(userId), key_.isGroup, std::move(query));
}

QCoro::Task<> ChatController::_prefetchOlder()
{
    if (prefetching_)
        co_return;
    prefetching_ = true;
    auto keep = self();
    try {
        auto messages = api();
        const auto userId = currentUserId();
        while (mounted() && state().hasMore && state().messages.size() < chatrules::kPrefetchTarget) {
            const auto anchor = _oldestRealId();
            if (!anchor)
                break;
            const auto epoch = historyEpoch_;
            const HistoryResult page = co_await _page(messages, userId, anchor);
            if (!mounted())
                break;
            if (epoch != historyEpoch_)
                continue; // what it pages below is gone: page on from the new oldest
            const auto batch = shared(page.messages.value_or(std::vector<Message>{}));
            if (batch.empty()) {
                setState(state().copyWith({.hasMore = false}));
                break;
            }
            _mergeOlderPage(batch, page.hasMore);
        }
    } catch (...) {
        // Background paging: a failure ends it quietly.
    }
    prefetching_ = false;
}

bool ChatController::_mergeOlderPage(const std::vector<MessagePtr>& batch, std::optional<bool> serverHasMore,
                                     std::optional<bool> loadingMore)
{
    const std::size_t before = state().messages.size();
    auto merged = _merged(batch);
    const bool more = chatrules::hasMoreAfterPage(merged.size() > before, serverHasMore, batch.size());
    setState(state().copyWith({.messages = std::move(merged), .loadingMore = loadingMore, .hasMore = more}));
    settleKept();
    return more;
}

QCoro::Task<> ChatController::loadOlder()
{
    const ChatState& s = state();
    if (!mounted() || s.loading || s.loadingMore || !s.hasMore || prefetching_)
        co_return;
    const auto anchor = _oldestRealId();
    if (!anchor)
        co_return;
    auto keep = self();
    auto messages = api();
    const auto userId = currentUserId();
    setState(state().copyWith({.loadingMore = true}));
    const auto epoch = historyEpoch_;
    std::optional<HistoryResult> page;
    try {
        page = co_await _page(messages, userId, anchor);
    } catch (...) {
        // No page: the chat keeps what it has and may ask again.
    }
    if (!mounted())
        co_return;
    if (!page || epoch != historyEpoch_) {
        // (A page below messages let go meanwhile would leave a gap: the next scroll asks again.)
        setState(state().copyWith({.loadingMore = false}));
        co_return;
    }
    const auto batch = shared(page->messages.value_or(std::vector<Message>{}));
    if (batch.empty()) {
        setState(state().copyWith({.loadingMore = false, .hasMore = false}));
        co_return;
    }
    _mergeOlderPage(batch, page->hasMore, false);
}

QCoro::Task<> ChatController::ensureMessageLoaded(QString messageId, MessagePtr seed)
{
    auto held = [this, &messageId] {
        const auto& list = state().messages;
        return std::any_of(list.begin(), list.end(), [&](const MessagePtr& m) { return m->id == messageId; });
    };
    if (!mounted() || held())
        co_return;
    if (seed) {
        _upsert(seed);
        if (held())
            co_return;
    }
    auto keep = self();
    try {
        auto messages = api();
        const auto userId = currentUserId();
        auto anchor = _oldestRealId();
        for (int i = 0; i < chatrules::kMaxSearchPages; ++i) {
            const auto epoch = historyEpoch_;
            const HistoryResult page = co_await _page(messages, userId, anchor);
            if (!mounted())
                co_return;
            if (epoch != historyEpoch_) {
                anchor = _oldestRealId();
                continue;
            }
            const auto batch = shared(page.messages.value_or(std::vector<Message>{}));
            if (batch.empty())
                co_return;
            const bool more = _mergeOlderPage(batch, page.hasMore);
            if (held())
                co_return;
            anchor = _oldestRealId();
            if (!more)
                co_return;
        }
    } catch (...) {
        // A jump that cannot be served just does not scroll.
    }
}

QCoro::Task<> ChatController::retryLoad()
{
    if (!mounted() || state().loading)
        co_return;
    auto keep = self();
    setState(state().copyWith({.loading = true}));
    co_await _load();
}

QCoro::Task<> ChatController::_reloadSilently()
{
    // Runs while the chat's screen is shown, focused or not: a chat left open beside another
    // window must catch up on what it missed while the link was down. Only the read marker
    // waits for the user to see it.
    if (!mounted() || silentReloading_ || !isShown())
        co_return;
    silentReloading_ = true;
    auto keep = self();
    if (resyncTimer_)
        resyncTimer_->cancel(); // a resync waiting for its turn is served by this one
    bool read = false;
    do {
        reloadAgain_ = false;
        try {
            read = co_await _reloadOnce();
        } catch (...) {
            read = false; // a silent reload's failure is nobody's business
        }
        if (!mounted())
            co_return;
    } while (reloadAgain_ && isShown());
    silentReloading_ = false;
    if (read) {
        failedReloads_ = 0;
        if (retryTimer_)
            retryTimer_->cancel();
    } else {
        retryLater();
    }
}

void ChatController::reloadForTheLink(const char* what)
{
    // One reload at a time. A reconnection or a resync while one runs may come after it read
    // its pages: one more run follows it then. (A chat shown again while one runs needs none.)
    if (silentReloading_) {
        reloadAgain_ = true;
        return;
    }
    detach(_reloadSilently(), what);
}

void ChatController::reloadForAResync()
{
    try {
        // Hidden, the chat reloads when it is shown again.
        if (!isShown() || (resyncTimer_ && resyncTimer_->active()))
            return;
        static constexpr std::chrono::milliseconds kGather{1000};
        std::weak_ptr<ChatController> weak = self();
        resyncTimer_ = clock().singleShot(kGather, [weak] {
            if (auto c = weak.lock(); c && c->mounted())
                c->reloadForTheLink("chat: reloading after a resync");
        });
    } catch (...) {
        logCaught("chat: a resync");
    }
}

void ChatController::retryLater()
{
    // Behind the service while it fails: again a little later, then every half minute while
    // the chat is shown (shown again, it reloads at once anyway).
    static constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                                 std::chrono::seconds(10), std::chrono::seconds(30)};
    if (!mounted() || !isShown())
        return;
    const auto delay = kRetryDelays[std::min(failedReloads_, std::size(kRetryDelays) - 1)];
    ++failedReloads_;
    std::weak_ptr<ChatController> weak = self();
    retryTimer_ = clock().singleShot(delay, [weak] {
        if (auto c = weak.lock(); c && c->mounted())
            c->reloadForTheLink("chat: reading the newest page again");
    });
}

QCoro::Task<bool> ChatController::_reloadOnce()
{
    auto messages = api();
    const auto userId = currentUserId();
    // Taken before the request: whatever arrives while it runs proves nothing about the gap.
    const auto target = historyThrough_;
    const auto drops = drops_;
    const bool upAtStart = linkUp_;
    HistoryQuery query;
    query.etag = etag_; // no limit given: the newest 30
    std::optional<HistoryResult> page;
    try {
        page = co_await messages->historyCached(key_.targetId, userId, key_.isGroup, std::move(query));
    } catch (...) {
        page.reset();
    }
    if (!mounted())
        co_return true;
    if (!page) {
        _newestRead(false, false);
        co_return false;
    }
    if (page->etag)
        etag_ = page->etag;
    if (page->messages) {
        const auto batch = shared(*page->messages);
        const bool more = page->hasMore.value_or(batch.size() >= std::size_t(HistoryQuery{}.limit));
        _applyServerBatch(batch);
        if (!target) {
            // Nothing was held from the history: this page starts the chat as a first load
            // does, and paging older goes on below it.
            if (!state().loading && !batch.empty()) {
                setState(state().copyWith({.hasMore = more}));
                if (more)
                    detach(_prefetchOlder(), "chat: prefetching older messages");
            }
        } else if (!batch.empty() && more && !chatrules::reaches(batch, *target)) {
            // More than a page arrived since the history was last read: page back to it, so
            // nothing in between stays missing.
            co_await _fillGap(messages, *target, batch);
            if (!mounted())
                co_return true;
        }
        _readNewest(batch);
    }
    _newestRead(true, upAtStart && linkUp_ && drops == drops_);
    if (isVisible())
        _markConversationRead();
    co_return true;
}

QCoro::Task<bool> ChatController::_fillGap(std::shared_ptr<MessageApi> messages, chatrules::HistoryMark target,
                                           std::vector<MessagePtr> newest)
{
    const auto userId = currentUserId();
    auto anchor = chatrules::oldestRealId(newest);
    std::optional<QString> oldestRead = anchor;
    for (int i = 0; anchor && i < chatrules::kMaxGapPages; ++i) {
        std::optional<HistoryResult> page;
        try {
            page = co_await _page(messages, userId, anchor);
        } catch (...) {
            break;
        }
        if (!mounted())
            co_return true;
        const auto batch = shared(page->messages.value_or(std::vector<Message>{}));
        if (batch.empty())
            co_return true;
        _applyServerBatch(batch);
        if (chatrules::reaches(batch, target)
            || !page->hasMore.value_or(batch.size() >= std::size_t(chatrules::kPageSize)))
            co_return true;
        anchor = chatrules::oldestRealId(batch);
        oldestRead = anchor;
    }
    // The gap stays open (longer than the pages read back, or a page failed): the messages held
    // below it go, so that what is held is one run of the history again and paging older
    // fills in the rest from the gap's lower edge.
    if (oldestRead && mounted()) {
        setState(
            state().copyWith({.messages = chatrules::dropOlderThan(state().messages, *oldestRead), .hasMore = true}));
        ++historyEpoch_;
    }
    co_return false;
}

// ---- sending ------------------------------------------------------------------------------

MessagePtr ChatController::_optimistic(const QString& clientMessageId, MessageType type, QString content) const
{
    Message m;
    m.clientMessageId = clientMessageId;
    m.id = QStringLiteral("temp_") + clientMessageId;
    m.senderId = currentUserId().value_or(QStringLiteral("me"));
    m.content = std::move(content);
    m.type = type;
    m.receiverId = key_.targetId;
    m.createdAt = QDateTime::fromMSecsSinceEpoch(clock().nowMs());
    m.isMine = true;
    m.sendStatus = SendStatus::sending;
    return std::make_shared<const Message>(std::move(m));
}

void ChatController::_bump(const QString& preview, const MessagePtr& optimistic)
{
    try {
        ref_.notifier(conversationsProvider)->bumpOnSend(preview, key_.isGroup, key_.targetId, optimistic->createdAt);
    } catch (...) {
        // The list is a courtesy here; the send goes on without it.
    }
}

void ChatController::_confirmBump(const std::optional<Message>& server)
{
    try {
        const std::int64_t sequence = server && server->raw ? decimalIntOf(field(*server->raw, "serverSequence")) : 0;
        ref_.notifier(conversationsProvider)
            ->confirmSend(server ? previewOf(*server) : QString(), key_.isGroup, key_.targetId,
                          sequence > 0 ? std::optional<std::int64_t>(sequence) : std::nullopt);
    } catch (...) {
        logCaught("chat: telling the list a send was answered");
    }
}

void ChatController::_refreshConversations()
{
    try {
        detach(ref_.notifier(conversationsProvider)->silentRefresh(), "chat: refreshing the conversation list");
    } catch (...) {
        logCaught("chat: refreshing the conversation list");
    }
}

void ChatController::send(const QString& text, std::optional<QString> replyToId, std::optional<QString> replyContent,
                          std::optional<QString> replySenderName)
{
    if (!mounted())
        return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    const QString clientMessageId = MessageApi::newClientMessageId(clock());
    Message m = *_optimistic(clientMessageId, MessageType::text, trimmed);
    m.replyToId = replyToId;
    m.replyContent = std::move(replyContent);
    m.replySenderName = std::move(replySenderName);
    auto optimistic = std::make_shared<const Message>(std::move(m));
    _upsert(optimistic);
    keepUnsent(*optimistic);
    _bump(trimmed, optimistic);
    detach(_deliver(clientMessageId, trimmed, QStringLiteral("text"), std::nullopt, std::move(replyToId), takeTurn()),
           "chat: sending a message");
}

ChatController::DeliveryTurn ChatController::takeTurn()
{
    DeliveryTurn turn{lastDelivery_, Completion<bool>()};
    lastDelivery_ = turn.mine;
    return turn;
}

void ChatController::sendMedia(QByteArray bytes, std::optional<QString> content, QString fileName, bool isFile,
                               bool isVideo, QString mimeType, std::optional<QString> replyToId,
                               std::optional<QString> sourcePath)
{
    if (!mounted())
        return;
    const MessageType type = isFile ? MessageType::file : isVideo ? MessageType::video : MessageType::image;
    QString text;
    if (type == MessageType::image)
        text = content && !content->trimmed().isEmpty() ? *content : QString();
    else
        text = fileName;
    const QString clientMessageId = MessageApi::newClientMessageId(clock());
    Message m = *_optimistic(clientMessageId, type, text);
    m.replyToId = replyToId;
    if (type == MessageType::image)
        m.localBytes = bytes;
    m.uploadProgress = 0.0;
    auto optimistic = std::make_shared<const Message>(std::move(m));
    _upsert(optimistic);
    keepUnsent(*optimistic);
    _bump(previewOf(*optimistic), optimistic);
    if (sourcePath && sourcePath->isEmpty())
        sourcePath.reset();
    Unsent unsent{std::move(bytes), std::move(sourcePath), std::move(fileName),  std::move(mimeType),
                  std::move(text),  kindName(type),        std::move(replyToId), std::nullopt};
    // A resend reads the file again: the bytes go with the upload alone.
    Unsent kept = unsent;
    if (kept.sourcePath)
        kept.bytes = QByteArray();
    unsent_.insert(clientMessageId, std::move(kept));
    detach(_uploadAndDeliver(clientMessageId, std::move(unsent), takeTurn()),
           "chat: uploading and sending an attachment");
}

QCoro::Task<> ChatController::handOnAfter(DeliveryTurn turn)
{
    co_await turn.before.wait();
    turn.mine.complete(true);
}

bool ChatController::heldAsStored(const QString& clientMessageId) const
{
    const auto& held = state().messages;
    return std::any_of(held.begin(), held.end(), [&](const MessagePtr& m) {
        return m->clientMessageId == clientMessageId && !m->id.startsWith(QLatin1String("temp_"));
    });
}

bool ChatController::stillWanted(const QString& clientMessageId) const
{
    return mounted() && !cancelled_.contains(clientMessageId) && !heldAsStored(clientMessageId);
}

QCoro::Task<> ChatController::_deliver(QString clientMessageId, QString content, QString type,
                                       std::optional<QString> mediaUrl, std::optional<QString> replyToId,
                                       DeliveryTurn turn)
{
    auto keep = self();
    TurnDone handOn{turn.mine};
    // The message sent before this one goes first: two requests out at once may reach the
    // service in either order.
    co_await turn.before.wait();
    if (!mounted())
        co_return;
    if (!stillWanted(clientMessageId)) {
        // Deleted while it waited, or the history shows it stored already: nothing to send.
        cancelled_.remove(clientMessageId);
        unsent_.remove(clientMessageId);
        forgetUnsent(clientMessageId);
        co_return;
    }
    std::optional<Message> server;
    std::exception_ptr failure;
    try {
        auto messages = api();
        const auto userId = currentUserId();
        SendOptions options;
        options.clientMessageId = clientMessageId;
        options.mediaUrl = std::move(mediaUrl);
        options.replyToId = std::move(replyToId);
        options.type = std::move(type);
        std::weak_ptr<ChatController> weak = keep;
        options.stillWanted = [weak, clientMessageId] {
            auto c = weak.lock();
            return c && c->stillWanted(clientMessageId);
        };
        server = co_await messages->send(std::move(content), userId, key_.isGroup, key_.targetId, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!mounted())
        co_return;
    const bool deleted = cancelled_.remove(clientMessageId);
    _confirmBump(server);
    if (failure) {
        // A late attempt's failure says nothing about a message the history already shows
        // stored, nor about one the user deleted: neither is marked failed.
        if (!deleted && !heldAsStored(clientMessageId)) {
            _markFailedBy(clientMessageId, failure, true);
        } else {
            unsent_.remove(clientMessageId);
            forgetUnsent(clientMessageId);
        }
        co_return;
    }
    // (Deleted while its request was out but stored all the same: it is shown, as it was sent.)
    unsent_.remove(clientMessageId);
    forgetUnsent(clientMessageId);
    _replaceTemp(clientMessageId, server);
}

QCoro::Task<> ChatController::_uploadAndDeliver(QString clientMessageId, Unsent unsent, DeliveryTurn turn)
{
    auto keep = self();
    std::optional<QString> url = unsent.uploadedUrl;
    if (!url) {
        // Uploads do not wait for each other, and the messages sent after this one wait for
        // its upload only so long: then it gives up its place.
        auto gaveUpPlace = std::make_shared<bool>(false);
        std::unique_ptr<Timer> grace = clock().singleShot(kUploadGrace, [gaveUpPlace, turn] {
            *gaveUpPlace = true;
            detach(handOnAfter(turn), "chat: handing on a slow upload's place");
        });
        std::weak_ptr<ChatController> weak = keep;
        http::Progress progress = [weak, clientMessageId](qint64 sent, qint64 total) {
            if (total <= 0)
                return;
            if (auto c = weak.lock(); c && c->mounted())
                c->_setProgress(clientMessageId, std::clamp(double(sent) / double(total), 0.0, 1.0));
        };
        std::exception_ptr failure;
        bool unreadable = false;
        if (unsent.bytes.isEmpty() && unsent.sourcePath) {
            // A resend: the file is read again from where it came.
            std::optional<QByteArray> read = co_await readAttachmentFile(*unsent.sourcePath);
            if (read)
                unsent.bytes = std::move(*read);
            else
                unreadable = true;
        }
        if (!unreadable && mounted() && stillWanted(clientMessageId)) {
            try {
                auto messages = api();
                // Handed over, not copied: the bytes are let go of as soon as the upload ends,
                // whatever its outcome (a resend has what it needs in unsent_).
                QByteArray handed = std::exchange(unsent.bytes, QByteArray());
                url =
                    co_await messages->upload(std::move(handed), unsent.fileName, unsent.mimeType, std::move(progress));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        grace->cancel();
        const bool cancelled = !mounted() || unreadable || failure || !stillWanted(clientMessageId);
        if (cancelled && !*gaveUpPlace)
            detach(handOnAfter(turn), "chat: handing on the place of an attachment that does not go");
        if (!mounted())
            co_return;
        if (unreadable && stillWanted(clientMessageId)) {
            _confirmBump(std::nullopt);
            _markFailed(clientMessageId, std::nullopt, QStringLiteral("文件读取失败，请检查文件是否仍然存在"));
            co_return;
        }
        if (failure && !cancelled_.contains(clientMessageId)) {
            _confirmBump(std::nullopt);
            _markFailedBy(clientMessageId, failure, false);
            co_return;
        }
        if (cancelled) {
            // Deleted while it uploaded: it never goes.
            cancelled_.remove(clientMessageId);
            unsent_.remove(clientMessageId);
            forgetUnsent(clientMessageId);
            _confirmBump(std::nullopt);
            co_return;
        }
        if (auto held = unsent_.find(clientMessageId); held != unsent_.end()) {
            held->uploadedUrl = url;
            held->bytes = QByteArray(); // a resend now only sends the message
        }
        if (*gaveUpPlace)
            turn = takeTurn(); // after the messages that went on without it
    }
    co_await _deliver(clientMessageId, std::move(unsent.content), std::move(unsent.type), std::move(url),
                      std::move(unsent.replyToId), std::move(turn));
}

void ChatController::_setProgress(const QString& clientMessageId, double progress)
{
    std::vector<MessagePtr> list = state().messages;
    bool changed = false;
    for (auto& m : list) {
        if (m->clientMessageId != clientMessageId || progress <= m->uploadProgress.value_or(0.0))
            continue;
        m = std::make_shared<const Message>(m->copyWith({.uploadProgress = progress}));
        changed = true;
    }
    if (changed)
        setState(state().copyWith({.messages = std::move(list)}));
}

void ChatController::_replaceTemp(const QString& clientMessageId, const std::optional<Message>& server)
{
    if (!mounted())
        return;
    const auto& held = state().messages;
    const auto found = std::find_if(held.begin(), held.end(),
                                    [&](const MessagePtr& m) { return m->clientMessageId == clientMessageId; });
    if (found == held.end()) {
        if (server)
            _upsert(std::make_shared<const Message>(*server));
        return;
    }
    std::vector<MessagePtr> list;
    list.reserve(held.size() + 1);
    if (!server) {
        // Sent, but the answer held no message: the optimistic copy stays, confirmed.
        for (const auto& m : held)
            list.push_back(m.get() == found->get()
                               ? std::make_shared<const Message>(m->copyWith({.sendStatus = SendStatus::sent}))
                               : m);
        _sortAndSet(std::move(list));
        return;
    }
    bool read = (*found)->isRead || server->isRead;
    bool revoked = server->isRevoked;
    for (const auto& m : held) {
        if (m->id == server->id) {
            read = read || m->isRead;
            revoked = revoked || m->isRevoked;
        }
    }
    for (const auto& m : held) {
        if (m->clientMessageId != clientMessageId && m->id != server->id)
            list.push_back(m);
    }
    Message confirmed = *server;
    confirmed.isRead = read;
    confirmed.isRevoked = revoked;
    if (!confirmed.replyToId)
        confirmed.replyToId = (*found)->replyToId;
    list.push_back(std::make_shared<const Message>(std::move(confirmed)));
    _sortAndSet(std::move(list));
}

void ChatController::_markFailedBy(const QString& clientMessageId, std::exception_ptr failure, bool sending)
{
    if (isRetryableNetworkFailure(failure) || failedUnconfirmed(failure))
        retryable_.insert(clientMessageId);
    FailInfo info = failInfo(failure, sending);
    _markFailed(clientMessageId, std::move(info.code), std::move(info.reason));
}

void ChatController::_markFailed(const QString& clientMessageId, std::optional<QString> code,
                                 std::optional<QString> reason)
{
    if (!mounted())
        return;
    std::vector<MessagePtr> list = state().messages;
    for (auto& m : list) {
        // Only the optimistic copy: the service's copy of the message is stored, whatever
        // became of an attempt.
        if (m->clientMessageId != clientMessageId || !m->id.startsWith(QLatin1String("temp_")))
            continue;
        Message failed = *m;
        failed.sendStatus = SendStatus::failed;
        failed.failCode = code;
        failed.failReason = reason;
        m = std::make_shared<const Message>(std::move(failed));
    }
    setState(state().copyWith({.messages = std::move(list)}));
}

void ChatController::keepUnsent(const Message& optimistic)
{
    if (!optimistic.clientMessageId)
        return;
    try {
        UnsentEntry e;
        e.clientMessageId = *optimistic.clientMessageId;
        e.chat = key_;
        e.type = kindName(optimistic.type);
        e.content = optimistic.content;
        e.replyToId = optimistic.replyToId;
        e.replyContent = optimistic.replyContent;
        e.replySenderName = optimistic.replySenderName;
        e.createdMs = optimistic.createdAt ? optimistic.createdAt->toMSecsSinceEpoch() : clock().nowMs();
        ref_.read(unsentStoreProvider)->put(std::move(e));
        kept_.insert(*optimistic.clientMessageId);
    } catch (...) {
        logCaught("chat: keeping an unsent message");
    }
}

void ChatController::forgetUnsent(const QString& clientMessageId)
{
    if (!kept_.remove(clientMessageId))
        return;
    try {
        ref_.read(unsentStoreProvider)->remove(clientMessageId);
    } catch (...) {
        logCaught("chat: forgetting a sent message");
    }
}

void ChatController::settleKept()
{
    if (kept_.isEmpty() && unsent_.isEmpty())
        return;
    // What the list still holds unconfirmed (its own temporary copy); the rest came back from the
    // service (a page or a push that carries the message), or was removed.
    QSet<QString> optimistic;
    for (const auto& m : state().messages) {
        if (m->clientMessageId && m->id.startsWith(QLatin1String("temp_")))
            optimistic.insert(*m->clientMessageId);
    }
    for (const QString& id : QSet<QString>(kept_)) {
        if (!optimistic.contains(id))
            forgetUnsent(id);
    }
    for (auto it = unsent_.begin(); it != unsent_.end();)
        it = optimistic.contains(it.key()) ? std::next(it) : unsent_.erase(it);
}

void ChatController::restoreKept()
{
    std::vector<UnsentEntry> entries;
    try {
        entries = ref_.read(unsentStoreProvider)->of(key_);
    } catch (...) {
        logCaught("chat: reading the unsent messages");
        return;
    }
    if (entries.empty())
        return;
    std::vector<MessagePtr> list = state().messages;
    for (const auto& e : entries) {
        Message m;
        m.clientMessageId = e.clientMessageId;
        m.id = QStringLiteral("temp_") + e.clientMessageId;
        m.senderId = currentUserId().value_or(QStringLiteral("me"));
        m.content = e.content;
        m.type = e.type == QLatin1String("image") ? MessageType::image
            : e.type == QLatin1String("video")    ? MessageType::video
            : e.type == QLatin1String("file")     ? MessageType::file
                                                  : MessageType::text;
        m.receiverId = key_.targetId;
        m.createdAt = QDateTime::fromMSecsSinceEpoch(e.createdMs);
        m.isMine = true;
        m.replyToId = e.replyToId;
        m.replyContent = e.replyContent;
        m.replySenderName = e.replySenderName;
        m.sendStatus = SendStatus::failed;
        // A text goes again as it was; an attachment's file was not kept, only what it was.
        m.failReason = QString::fromUtf8(m.type == MessageType::text ? kKeptTextReason : kKeptAttachmentReason);
        list.push_back(std::make_shared<const Message>(std::move(m)));
        kept_.insert(e.clientMessageId);
    }
    _sortAndSet(std::move(list));
}

void ChatController::retryFailedSends()
{
    if (!mounted() || retryable_.isEmpty())
        return;
    // In the order they were sent; each takes its turn behind the others.
    std::vector<MessagePtr> again;
    for (const auto& m : state().messages) {
        if (m->sendStatus == SendStatus::failed && m->clientMessageId && retryable_.contains(*m->clientMessageId)
            && canResend(*m))
            again.push_back(m);
    }
    retryable_.clear();
    for (const auto& m : again)
        detach(resend(m), "chat: sending a failed message again");
}

bool ChatController::canResend(const Message& message) const
{
    if (message.sendStatus != SendStatus::failed || !message.clientMessageId || message.clientMessageId->isEmpty())
        return false;
    return message.type == MessageType::text || unsent_.contains(*message.clientMessageId);
}

QCoro::Task<> ChatController::resend(MessagePtr message)
{
    if (!message || !mounted() || !canResend(*message))
        co_return;
    const QString clientMessageId = *message->clientMessageId;
    std::vector<MessagePtr> list = state().messages;
    const bool heldFailed = std::any_of(list.begin(), list.end(), [&](const MessagePtr& m) {
        return m->clientMessageId == clientMessageId && m->sendStatus == SendStatus::failed;
    });
    if (!heldFailed)
        co_return;
    auto keep = self();
    retryable_.remove(clientMessageId);
    std::optional<Unsent> unsent;
    if (const auto held = unsent_.constFind(clientMessageId); held != unsent_.constEnd())
        unsent = *held;
    const bool uploadsAgain = unsent && !unsent->uploadedUrl;
    for (auto& m : list) {
        if (m->clientMessageId != clientMessageId)
            continue;
        Message again = *m;
        again.sendStatus = SendStatus::sending;
        again.failCode.reset();
        again.failReason.reset();
        if (uploadsAgain)
            again.uploadProgress = 0.0; // a new upload shows its own progress from the start
        m = std::make_shared<const Message>(std::move(again));
    }
    setState(state().copyWith({.messages = std::move(list)}));
    if (unsent) {
        co_await _uploadAndDeliver(clientMessageId, std::move(*unsent), takeTurn());
        co_return;
    }
    const QString kind = QStringLiteral("text");
    co_await _deliver(clientMessageId, message->content, kind, std::nullopt, message->replyToId, takeTurn());
}

QCoro::Task<> ChatController::revoke(QString messageId)
{
    auto keep = self();
    auto messages = api();
    _showAndRethrow(co_await failureOf(messages->revoke(messageId)));
    if (!mounted())
        co_return;
    // The newest message recalled: the list's preview must not keep its text. The service's
    // list says so too, but a list entry updated here since (the send) counts as fresher.
    const auto& held = state().messages;
    const bool newest = !held.empty() && held.back()->id == messageId;
    _markRevoked(messageId);
    if (newest) {
        try {
            ref_.notifier(conversationsProvider)->applyRecall(key_.isGroup, key_.targetId);
        } catch (...) {
            logCaught("chat: showing a recall in the conversation list");
        }
    }
}

QCoro::Task<> ChatController::deleteForMe(QSet<QString> messageIds)
{
    if (messageIds.isEmpty())
        co_return;
    auto keep = self();
    std::vector<QString> onServer;
    for (const QString& id : messageIds) {
        if (!id.startsWith(QLatin1String("temp_")))
            onServer.push_back(id);
    }
    if (!onServer.empty()) {
        auto messages = api();
        co_await messages->deleteForMe(key_.isGroup, std::move(onServer), key_.targetId);
    }
    if (!mounted())
        co_return;
    std::vector<MessagePtr> list;
    for (const auto& m : state().messages) {
        if (!messageIds.contains(m->id)) {
            list.push_back(m);
            continue;
        }
        if (!m->clientMessageId || !m->id.startsWith(QLatin1String("temp_")))
            continue;
        // A message removed before the service has it is never sent: not a failed one again,
        // not one still waiting for its turn or its upload.
        const QString& clientId = *m->clientMessageId;
        unsent_.remove(clientId);
        retryable_.remove(clientId);
        forgetUnsent(clientId);
        if (m->sendStatus == SendStatus::sending)
            cancelled_.insert(clientId);
    }
    setState(state().copyWith({.messages = std::move(list)}));
    _refreshConversations();
}

QCoro::Task<> ChatController::clear()
{
    auto keep = self();
    auto messages = api();
    _showAndRethrow(co_await failureOf(messages->clear(key_.targetId, key_.isGroup)));
    if (!mounted())
        co_return;
    setState(state().copyWith({.messages = std::vector<MessagePtr>{}, .hasMore = false}));
    historyThrough_.reset();
    _refreshConversations();
}

// ---- live updates and read marking --------------------------------------------------------

void ChatController::_onPushed(const Json& event)
{
    try {
        if (!mounted() || !event.is_object())
            return;
        const bool isGroupMessage = textOf(field(event, "chatType")) == "group";
        if (isGroupMessage != key_.isGroup || !mentions(event, key_.targetId))
            return; // cannot be this chat's: not worth parsing (every living chat sees every push)
        auto message = std::make_shared<const Message>(Message::fromJson(event, currentUserId()));
        if (messageBelongsToChat(*message, isGroupMessage, key_.isGroup, key_.targetId))
            _upsert(message);
    } catch (...) {
        // A malformed event is dropped here.
    }
}

void ChatController::_showAndRethrow(const std::exception_ptr& failure)
{
    if (!failure)
        return;
    if (mounted())
        setState(state().copyWith({.error = failureText(failure)}));
    std::rethrow_exception(failure);
}

void ChatController::_markRevoked(const QString& messageId)
{
    if (!mounted())
        return;
    std::vector<MessagePtr> list = state().messages;
    bool changed = false;
    for (auto& m : list) {
        if (m->id == messageId && !m->isRevoked) {
            m = std::make_shared<const Message>(m->copyWith({.isRevoked = true}));
            changed = true;
        }
    }
    if (changed)
        setState(state().copyWith({.messages = std::move(list)}));
}

bool ChatController::isShown() const
{
    return pageVisible_ && mounted();
}

bool ChatController::isVisible() const
{
    return isShown() && ref_.read(visibleChatProvider) == std::optional<ChatKey>(key_);
}

void ChatController::onVisible()
{
    if (!mounted())
        return;
    const bool before = isShown();
    pageVisible_ = true;
    if (isVisible())
        _markConversationRead();
    if (!before && !state().loading)
        detach(_reloadSilently(), "chat: reloading the shown page");
}

void ChatController::onHidden()
{
    if (mounted())
        pageVisible_ = false;
}

void ChatController::onVisibleChatChanged(const std::optional<ChatKey>* previous, const std::optional<ChatKey>& next)
{
    if (!pageVisible_ || !mounted())
        return;
    const std::optional<ChatKey> mine = key_;
    if ((previous && *previous == mine) || next != mine)
        return;
    _markConversationRead();
    if (!state().loading)
        detach(_reloadSilently(), "chat: reloading the chosen chat");
}

void ChatController::_markConversationRead()
{
    if (!isVisible())
        return;
    ProviderContainer& c = ref_.container();
    if (!c.exists(conversationsProvider))
        return;
    const auto list = c.read(conversationsProvider);
    if (!list.hasValue())
        return;
    for (const auto& conversation : *list.valuePtr()) {
        if (conversation->isGroup == key_.isGroup && conversation->targetId == key_.targetId) {
            detach(c.notifier(conversationsProvider)->markReadRemote(conversation->id),
                   "chat: marking the conversation read");
            return;
        }
    }
}

const NotifierProviderFamily<ChatKey, ChatController> chatControllerProvider{
    [](Ref ref, const ChatKey& key) {
        ref.keepAlive(); // lives until sign-out invalidates the family
        return ChatController::create(ref, key.targetId, key.isGroup);
    },
    Disposal::autoDispose};

} // namespace nalvo
