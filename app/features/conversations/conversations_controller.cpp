#include "features/conversations/conversations_controller.h"

#include "core/utils/json_readers.h"
#include "features/auth/auth_controller.h"
#include "features/chat/message_preview.h"
#include "features/contacts/friends_controller.h"
#include "providers.h"
#include "libs/async/detach.h"
#include "libs/async/worker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScopeGuard>

#include <algorithm>

namespace nalvo {

namespace {

// How long the first fetch of a build waits at most for a link on its way up. A link that
// fails ends the wait at once; one that is merely slow (a loaded machine, a distant service)
// still connects well within this.
constexpr std::chrono::milliseconds kLinkPatience{5000};

// Answers this long are made into the list on a worker (a short one is made faster than the
// hand-over).
constexpr std::size_t kShapeAwayConversations = 200;

QCoro::Task<> sendReadMarker(std::shared_ptr<MessageApi> api, QString conversationId, std::int64_t sequence)
{
    try {
        co_await api->markConversationRead(std::move(conversationId), sequence);
    } catch (...) {
        // A read marker is background work the user did not start.
    }
}

ConversationPtr shared(Conversation c)
{
    return std::make_shared<const Conversation>(std::move(c));
}

bool isVisible(const std::optional<ChatKey>& visible, const Conversation& c)
{
    return visible && visible->isGroup == c.isGroup && visible->targetId == c.targetId;
}

} // namespace

ConversationsController::ConversationsController() : catchUp_(std::make_unique<ConversationListStream>())
{
}

ConversationsController::~ConversationsController() = default;

std::shared_ptr<ConversationsController> ConversationsController::self()
{
    return std::static_pointer_cast<ConversationsController>(shared_from_this());
}

QString ConversationsController::_targetKey(bool isGroup, const QString& targetId)
{
    return (isGroup ? QStringLiteral("true:") : QStringLiteral("false:")) + targetId;
}

ConversationList ConversationsController::_sortByTime(ConversationList list)
{
    std::vector<std::pair<qint64, ConversationPtr>> keyed;
    keyed.reserve(list.size());
    for (auto& c : list)
        keyed.emplace_back(updateMillis(*c), std::move(c));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second->isPinned != b.second->isPinned)
            return a.second->isPinned;
        return a.first > b.first;
    });
    list.clear();
    for (auto& [ms, c] : keyed)
        list.push_back(std::move(c));
    return list;
}

ConversationPreferences ConversationsController::_preferences() const
{
    const auto userId = ref().read(currentUserIdProvider);
    return ConversationPreferences(*ref().read(sharedPreferencesProvider), userId.value_or(QString()));
}

QDateTime ConversationsController::now() const
{
    return QDateTime::fromMSecsSinceEpoch(ref().read(serviceSettingsProvider).clock().nowMs());
}

std::shared_ptr<const ConversationList> ConversationsController::_current(bool strict) const
{
    const AsyncValue<ConversationList> s = state();
    if (s.hasValue())
        return s.sharedValue();
    if (strict && s.isError())
        std::rethrow_exception(s.failure());
    return nullptr;
}

void ConversationsController::_setList(ConversationList list)
{
    // The list replaced may hold the last references to a long answer's entries (a reload
    // replaces them all): they are let go of on a worker, once the watchers took the new one.
    auto previous = _current(false);
    setState(AsyncValue<ConversationList>::data(std::move(list)));
    if (previous && previous->size() >= kShapeAwayConversations)
        releaseOnWorker(std::move(previous));
}

QCoro::Task<ConversationList> ConversationsController::build(Ref ref)
{
    const quint64 build = ++build_;
    buildDisposed_ = false;
    byTarget_.clear();
    heldPushes_.clear();
    unconfirmedSends_.clear();
    countedUnread_.clear();
    subscriptions_ = std::make_unique<QObject>();
    ref.onDispose([this, build] {
        if (build_ != build)
            return;
        buildDisposed_ = true;
        subscriptions_.reset();
        heldPushes_.clear();
        if (linkAwaited_) {
            const Completion<bool> link = *linkAwaited_; // the waiter may drop the member
            link.complete(false);
        }
    });

    // Built again after a sign-out by whoever still watches the list: nobody to load it for.
    if (ref.container().exists(authControllerProvider) && ref.notifier(authControllerProvider)->signedOut())
        co_return ConversationList{};

    // Events reach the list through these slots, which keep every failure to themselves.
    auto socket = ref.read(socketServiceProvider);
    QObject* context = subscriptions_.get();
    QObject::connect(socket.get(), &SocketService::messages, context, [this](const Json& event) {
        try {
            _onIncoming(event);
        } catch (...) {
            // A malformed event, or no list to count it in: dropped.
        }
    });
    QObject::connect(socket.get(), &SocketService::connectionState, context, [this](bool connected) {
        if (connected && linkAwaited_ && !linkAwaited_->done()) {
            // The first fetch waited for this connection: sent now, it covers it.
            lastConnected_ = true;
            const Completion<bool> link = *linkAwaited_; // the waiter drops the member
            link.complete(true);
            return;
        }
        if (!connected && linkAwaited_ && !linkAwaited_->done()) {
            // The link the first fetch waited for failed: the list is asked for now, and the
            // link's next connection catches up with a reload.
            lastConnected_ = false;
            const Completion<bool> link = *linkAwaited_; // the waiter drops the member
            link.complete(false);
            return;
        }
        if (connected && !lastConnected_)
            (void)_silentReload();
        lastConnected_ = connected;
    });
    // A resync asks to look again for what the link may have missed. While the first fetch is
    // out, that fetch is the look: anything after it arrives live, or is caught up with by the
    // reload of the link's next connection. (The window's first focus at start-up asks for one
    // on a link that has just connected; it would fetch the whole list a second time.)
    QObject::connect(socket.get(), &SocketService::resyncSignal, context, [this] {
        if (firstFetchOut_ == build_ && !buildDisposed_)
            return;
        (void)_silentReload();
    });

    // At sign-in the link is on its way up while the list is first asked for. Its connection
    // would ask for the whole list again at once (whatever the link missed while it was down
    // must show), so a long list would be fetched, read and drawn twice. The first fetch waits
    // a moment for that connection instead, and then covers it; a link that takes longer is
    // caught up with by a reload as before.
    if (socket->isConnecting()) {
        auto keep = self();
        // A sign-out starts at once but ends this build only once the service has been told;
        // the wait must not outlast the session it was for and then fetch for nobody.
        const QString account = ref.read(signedInUserIdProvider);
        Completion<bool> link;
        linkAwaited_ = link;
        // Completed from the event loop, not from inside the timer's own callback: the wait's
        // end drops the timer.
        const auto giveUp = [link] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [link] { link.complete(false); }, Qt::QueuedConnection);
        };
        linkPatience_ = ref.read(serviceSettingsProvider).clock().singleShot(kLinkPatience, giveUp);
        co_await link.wait();
        if (build_ == build) {
            linkAwaited_.reset();
            linkPatience_.reset();
        }
        if (!current(build) || ref.read(signedInUserIdProvider) != account)
            co_return ConversationList{};
    }
    firstFetchOut_ = build;
    const auto fetched = qScopeGuard([this, build, keep = self()] {
        if (firstFetchOut_ == build)
            firstFetchOut_ = 0;
    });
    co_return co_await _fetch();
}

QCoro::Task<ConversationList> ConversationsController::_fetch()
{
    auto keep = self();
    const quint64 build = build_;
    auto api = ref().read(messageApiProvider);
    // The service may have answered from before a change made here while the request was out
    // (the recall of a message just sent): that answer would put the old preview back. Asked
    // again, it includes the change; a list that keeps changing is taken on the third answer,
    // merged by time as below.
    std::vector<Conversation> server;
    for (int attempt = 1;; ++attempt) {
        const quint64 edits = localEdits_;
        server = co_await api->conversations();
        if (!current(build))
            co_return ConversationList{};
        if (edits == localEdits_ || attempt == 3)
            break;
    }

    // The answer is made into the list in one piece, away from the event loop when it is long:
    // the loop then only takes the finished list (and, below, what was pushed meanwhile).
    ListShaping shaping{.server = std::move(server),
                        .held = _current(false),
                        .sendsOut = {},
                        .marks = _preferences()._read(),
                        .visible = ref().read(visibleChatProvider),
                        .byTarget = byTarget_};
    for (auto it = unconfirmedSends_.cbegin(); it != unconfirmedSends_.cend(); ++it) {
        if (it.value() > 0)
            shaping.sendsOut.insert(it.key());
    }
    ShapedList shaped;
    if (shaping.server.size() < kShapeAwayConversations) {
        shaped = shapeList(std::move(shaping));
    } else {
        auto in = std::make_shared<ListShaping>(std::move(shaping));
        const auto shape = [in] { return shapeList(std::move(*in)); };
        shaped = co_await onWorker(shape);
        if (!current(build))
            co_return ConversationList{};
    }
    byTarget_ = std::move(shaped.byTarget);
    for (const auto& [id, sequence] : shaped.readMarkers)
        _pushRead(id, sequence);

    // What was pushed while no list was held: the answer already counts the messages up to the
    // sequence it shows of each chat, the rest are applied as they would have been.
    ConversationList list = std::move(shaped.list);
    // The service names a private chat after the peer: the user's remark for the friend wins,
    // here as in the contacts (read only when the friend list is loaded already; it retitles the
    // list itself when it loads later).
    if (ref().container().exists(friendsProvider)) {
        if (const FriendList* friends = ref().read(friendsProvider).valuePtr()) {
            if (auto titled = _withRemarks(list, *friends))
                list = std::move(*titled);
        }
    }
    bool changed = false;
    bool unlistedPush = false;
    for (const Json& event : std::exchange(heldPushes_, {})) {
        const PushOutcome outcome = applyPush(list, event, true);
        changed = changed || outcome.changed;
        unlistedPush = unlistedPush || outcome.reload;
        if (!outcome.shownRead.isEmpty())
            _pushRead(outcome.shownRead, readThroughOf(list, outcome.shownRead));
    }
    if (unlistedPush)
        (void)_silentReload();
    co_return changed ? _sortByTime(std::move(list)) : list;
}

ConversationsController::ShapedList ConversationsController::shapeList(ListShaping in)
{
    ShapedList out;
    out.byTarget = std::move(in.byTarget);
    ConversationList fresh;
    fresh.reserve(in.server.size());
    for (Conversation& c : in.server) {
        auto entry = shared(std::move(c));
        out.byTarget.insert(_targetKey(entry->isGroup, entry->targetId), entry);
        fresh.push_back(std::move(entry));
    }
    // Let go of the moved-from answer here, not on the loop.
    std::vector<Conversation>().swap(in.server);

    // A locally fresher entry (a send or a push the server does not list yet) keeps what it
    // knows; entries only the current list has are dropped.
    if (in.held) {
        QHash<QString, ConversationPtr> byId;
        byId.reserve(qsizetype(in.held->size()));
        for (const auto& c : *in.held)
            byId.insert(c->id, c);
        for (auto& entry : fresh) {
            const auto it = byId.constFind(entry->id);
            if (it == byId.constEnd() || !fresherThanFetched(**it, *entry, in.sendsOut))
                continue;
            const Conversation& local = **it;
            Conversation merged = *entry;
            merged.lastMessage = local.lastMessage ? local.lastMessage : entry->lastMessage;
            merged.unreadCount = local.unreadCount;
            merged.readThrough = local.readThrough;
            merged.lastSequence = local.lastSequence;
            merged.updatedAt = local.updatedAt;
            entry = shared(std::move(merged));
        }
    }

    ConversationList list = ConversationPreferences::applyMarks(in.marks, fresh);
    fresh.clear();
    const auto readTimes =
        ConversationPreferences::timesIn(in.marks, QString::fromUtf8(ConversationPreferences::kRead));
    const auto readSequences =
        ConversationPreferences::timesIn(in.marks, QString::fromUtf8(ConversationPreferences::kReadSequence));
    const auto unreadFlags =
        ConversationPreferences::flagsIn(in.marks, QString::fromUtf8(ConversationPreferences::kUnread));
    for (auto& c : list) {
        if (c->unreadCount <= 0)
            continue;
        const auto readAt = readTimes.constFind(c->id);
        const bool manual = unreadFlags.value(c->id, false);
        // Read here through its newest message: by sequence where both are known, since the
        // service's whole seconds cannot tell a message read here from the next one of the
        // same second; by update time otherwise.
        const auto readSequence = readSequences.constFind(c->id);
        const bool bySequence = readSequence != readSequences.constEnd() && c->lastSequence > 0;
        const bool readHere = !manual
            && (bySequence ? *readSequence >= c->lastSequence
                           : readAt != readTimes.constEnd() && c->updatedAt && *readAt >= updateMillis(*c));
        if (!readHere && !isVisible(in.visible, *c))
            continue;
        c = shared(c->copyWith({.unreadCount = 0}));
        out.readMarkers.emplace_back(c->id, c->readThrough);
    }
    out.list = _sortByTime(std::move(list));
    return out;
}

std::int64_t ConversationsController::readThroughOf(const ConversationList& list, const QString& conversationId)
{
    for (const auto& c : list) {
        if (c->id == conversationId)
            return c->readThrough;
    }
    return 0;
}

std::optional<ConversationList>
ConversationsController::_withRemarks(const ConversationList& list,
                                      const std::vector<std::shared_ptr<const Friend>>& friends) const
{
    QHash<QString, QString> remarks;
    QSet<QString> known;
    for (const FriendPtr& f : friends) {
        known.insert(f->id);
        if (const QString r = f->remark.value_or(QString()).trimmed(); !r.isEmpty())
            remarks.insert(f->id, r);
    }
    std::optional<ConversationList> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ConversationPtr& c = list[i];
        if (c->isGroup || !known.contains(c->targetId))
            continue;
        std::optional<QString> title;
        if (const auto r = remarks.constFind(c->targetId); r != remarks.constEnd()) {
            title = *r;
        } else if (const auto fetched = byTarget_.constFind(_targetKey(false, c->targetId));
                   fetched != byTarget_.constEnd()) {
            title = (*fetched)->title; // a remark taken away: the service's name again
        } else {
            continue;
        }
        if (title == c->title)
            continue;
        if (!out)
            out = list;
        (*out)[i] = shared(c->copyWith({.title = title}));
    }
    return out;
}

void ConversationsController::applyFriendRemarks(const std::vector<std::shared_ptr<const Friend>>& friends)
{
    const auto held = _current(false);
    if (!held || !mounted())
        return;
    auto titled = _withRemarks(*held, friends);
    if (!titled)
        return;
    QStringList retitled;
    for (std::size_t i = 0; i < titled->size(); ++i) {
        if ((*titled)[i] != (*held)[i])
            retitled.push_back((*titled)[i]->targetId);
    }
    _setList(std::move(*titled));
    for (const QString& targetId : retitled)
        followSelection(targetId);
}

void ConversationsController::_noteRemark(const QString& targetId, const QString& remark)
{
    if (ref().container().exists(friendsProvider))
        ref().container().notifier(friendsProvider)->applyRemark(targetId, remark);
}

// The service's times have whole seconds and the local ones do not, so times cannot order a
// send against a message of the same second. Sequences can: the entry whose preview shows the
// higher one is the newer. Only a send still out (or an entry without sequences) falls back
// to the times.
bool ConversationsController::fresherThanFetched(const Conversation& local, const Conversation& fetched,
                                                 const QSet<QString>& sendsOut)
{
    if (!sendsOut.contains(_targetKey(local.isGroup, local.targetId)) && local.lastSequence > 0
        && fetched.lastSequence > 0)
        return local.lastSequence > fetched.lastSequence;
    return updateMillis(local) > updateMillis(fetched);
}

QCoro::Task<> ConversationsController::refresh()
{
    auto keep = self();
    const quint64 build = build_;
    if (!current(build))
        co_return;
    setState(AsyncValue<ConversationList>::loading().withPrevious(state()));
    std::optional<ConversationList> list;
    std::exception_ptr failure;
    try {
        list = co_await _fetch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current(build))
        co_return;
    if (failure)
        setState(AsyncValue<ConversationList>::error(failure).withPrevious(state()));
    else
        _setList(std::move(*list));
}

SharedResult<bool> ConversationsController::_silentReload()
{
    if (silent_.valid() && !silent_.done() && silentBuild_ == build_)
        return silent_;
    silentBuild_ = build_;
    silent_ = SharedResult<bool>::start(_reload(build_));
    return silent_;
}

QCoro::Task<bool> ConversationsController::_reload(quint64 build)
{
    auto keep = self();
    if (!current(build))
        co_return false;
    std::optional<ConversationList> list;
    try {
        list = co_await _fetch();
    } catch (...) {
        co_return false; // a failed silent reload leaves the list as it was
    }
    if (!current(build))
        co_return false;
    _setList(*list);
    try {
        Q_EMIT catchUp_->lists(*list);
    } catch (...) {
        qWarning("conversations: a catch-up listener failed");
    }
    co_return true;
}

QCoro::Task<> ConversationsController::silentRefresh()
{
    auto keep = self();
    if (!current(build_))
        co_return;
    const SharedResult<bool> flight = _silentReload();
    co_await flight.wait();
}

void ConversationsController::_onIncoming(const Json& event)
{
    if (!event.is_object())
        return;
    const auto held = _current(true);
    if (!held) {
        // The first answer is on its way: the push is applied to it once it is in.
        if (!buildDisposed_ && state().isLoading())
            heldPushes_.push_back(event);
        return;
    }
    ConversationList list = *held;
    const PushOutcome outcome = applyPush(list, event, false);
    if (outcome.changed) {
        ++localEdits_;
        _setList(_sortByTime(std::move(list)));
    }
    if (outcome.reload)
        (void)_silentReload();
    if (!outcome.shownRead.isEmpty())
        detach(markReadRemote(outcome.shownRead), "conversations: marking a shown chat read");
}

namespace {

bool showRecall(ConversationList& list, bool isGroup, const QString& targetId)
{
    bool changed = false;
    const QString recalled = QStringLiteral("消息已撤回");
    for (auto& c : list) {
        if (c->isGroup == isGroup && c->targetId == targetId && c->lastMessage != recalled) {
            c = shared(c->copyWith({.lastMessage = recalled}));
            changed = true;
        }
    }
    return changed;
}

} // namespace

ConversationsController::PushOutcome ConversationsController::applyPush(ConversationList& list, const Json& event,
                                                                        bool heldThroughAnswer)
{
    PushOutcome outcome;
    const Message message = Message::fromJson(event, ref().read(currentUserIdProvider));
    if (message.isMine)
        return outcome;
    const bool isGroup = textOf(field(event, "chatType")) == "group";
    const QString target = isGroup ? message.receiverId.value_or(QString()) : message.senderId;
    const auto found = std::find_if(list.begin(), list.end(), [&](const ConversationPtr& c) {
        return c->isGroup == isGroup && c->targetId == target;
    });
    if (found == list.end()) {
        outcome.reload = true;
        return outcome;
    }
    const ConversationPtr c = *found;
    const std::int64_t sequence = message.raw ? decimalIntOf(field(*message.raw, "serverSequence")) : 0;
    if (message.isRevoked) {
        // A recall changes the preview when it is of the newest message, and a message that
        // is gone is no longer waiting to be read.
        if (sequence >= c->readThrough)
            outcome.changed = showRecall(list, isGroup, target);
        if (c->unreadCount > 0) {
            auto counted = countedUnread_.find(c->id);
            if (counted == countedUnread_.end() || !counted->remove(message.id)) {
                // Counted by the service (a list fetched while it was unread): its count says.
                outcome.reload = true;
            } else {
                for (auto& entry : list) {
                    if (entry->id == c->id)
                        entry =
                            shared(entry->copyWith({.unreadCount = std::max<std::int64_t>(0, entry->unreadCount - 1)}));
                }
                outcome.changed = true;
            }
        }
        return outcome;
    }
    // Pushed again; or held while the answer was on its way and listed by it (so counted).
    if (sequence >= 1 && (c->readThrough >= sequence || (heldThroughAnswer && c->lastSequence >= sequence)))
        return outcome;

    const bool visible = isVisible(ref().read(visibleChatProvider), *c);
    if (!visible && !message.id.isEmpty())
        countedUnread_[c->id].insert(message.id);
    // A message older than the one the entry shows (pushed late, after one's own later send
    // was stored) is counted but leaves the preview and the time alone. While a send is still
    // out its sequence is unknown: the push is shown, and the send's answer settles it.
    const bool older = sequence >= 1 && c->lastSequence >= sequence
        && !unconfirmedSends_.value(_targetKey(c->isGroup, c->targetId), 0);
    Conversation::Changes changes{.readThrough = std::max(c->readThrough, sequence),
                                  .unreadCount = visible ? 0 : c->unreadCount + 1};
    if (!older) {
        changes.lastMessage = previewOf(message);
        changes.lastSequence = std::max(c->lastSequence, sequence);
        changes.updatedAt = message.createdAt ? *message.createdAt : now();
    }
    *found = shared(c->copyWith(changes));
    outcome.changed = true;
    if (visible)
        outcome.shownRead = c->id;
    return outcome;
}

void ConversationsController::applyRecall(bool isGroup, const QString& targetId)
{
    if (buildDisposed_)
        return;
    const auto held = _current(false);
    if (!held)
        return;
    ConversationList list = *held;
    if (!showRecall(list, isGroup, targetId))
        return;
    ++localEdits_;
    _setList(std::move(list));
}

void ConversationsController::bumpOnSend(const QString& preview, bool isGroup, const QString& targetId,
                                         std::optional<QDateTime> time, std::optional<std::int64_t> sequence)
{
    if (buildDisposed_)
        return;
    const auto held = _current(false);
    ConversationList list = held ? *held : ConversationList{};
    auto matches = [&](const ConversationPtr& c) { return c && c->isGroup == isGroup && c->targetId == targetId; };
    const auto listed = std::find_if(list.begin(), list.end(), matches);
    ConversationPtr selected = ref().read(selectedConversationProvider);
    if (!matches(selected))
        selected = nullptr;

    ConversationPtr entry = listed != list.end() ? *listed : byTarget_.value(_targetKey(isGroup, targetId));
    if (!entry)
        entry = selected;
    if (!entry)
        return;

    const ConversationPreferences prefs = _preferences();
    // Both go to the store at once; the store shows each to the next read before it waits.
    detach(prefs.setTime(QString::fromUtf8(ConversationPreferences::kHidden), entry->id, std::nullopt),
           "conversations: storing a local mark");
    detach(prefs.setFlag(QString::fromUtf8(ConversationPreferences::kUnread), entry->id, std::nullopt),
           "conversations: storing a local mark");
    const ConversationList alone = prefs.apply(ConversationList{entry}, true);
    const Conversation& base = *alone.front();
    Conversation bumped = base.copyWith({.lastMessage = preview, .unreadCount = 0, .updatedAt = time ? *time : now()});
    if (sequence && *sequence > 0)
        bumped.lastSequence = std::max(bumped.lastSequence, *sequence);
    else
        ++unconfirmedSends_[_targetKey(isGroup, targetId)];
    if (selected) {
        bumped.avatar = selected->avatar;
        bumped.title = selected->title;
    }
    if (listed != list.end())
        *listed = shared(std::move(bumped));
    else
        list.push_back(shared(std::move(bumped)));
    ++localEdits_;
    _setList(_sortByTime(std::move(list)));
}

void ConversationsController::confirmSend(const QString& preview, bool isGroup, const QString& targetId,
                                          std::optional<std::int64_t> sequence)
{
    const QString key = _targetKey(isGroup, targetId);
    bool stillOut = false;
    if (const auto out = unconfirmedSends_.find(key); out != unconfirmedSends_.end()) {
        stillOut = --*out > 0;
        if (!stillOut)
            unconfirmedSends_.erase(out);
    }
    if (buildDisposed_ || !sequence || *sequence <= 0)
        return;
    const auto held = _current(false);
    if (!held)
        return;
    ConversationList list = *held;
    bool changed = false;
    for (auto& c : list) {
        if (c->isGroup != isGroup || c->targetId != targetId || c->lastSequence >= *sequence)
            continue;
        // A fetch may have put an older preview back meanwhile; a later send still out keeps
        // its own preview.
        Conversation::Changes changes{.lastSequence = *sequence};
        if (!stillOut)
            changes.lastMessage = preview;
        c = shared(c->copyWith(changes));
        changed = true;
    }
    if (!changed)
        return;
    ++localEdits_;
    _setList(std::move(list));
}

QCoro::Task<> ConversationsController::markReadRemote(QString conversationId)
{
    auto keep = self();
    const auto held = _current(true);
    std::int64_t sequence = 0;
    if (held) {
        for (const auto& c : *held) {
            if (c->id == conversationId) {
                sequence = c->readThrough;
                break;
            }
        }
    }
    markRead(conversationId);
    if (const auto now = _current(false)) {
        for (const auto& c : *now) {
            if (c->id == conversationId) {
                if (c->updatedAt)
                    _rememberRead(conversationId, updateMillis(*c), c->lastSequence);
                break;
            }
        }
    }
    auto api = ref().read(messageApiProvider);
    co_await sendReadMarker(std::move(api), std::move(conversationId), sequence);
}

void ConversationsController::markRead(const QString& conversationId)
{
    const auto held = _current(true);
    countedUnread_.remove(conversationId);
    detach(_preferences().setFlag(QString::fromUtf8(ConversationPreferences::kUnread), conversationId, std::nullopt),
           "conversations: storing a local mark");
    if (!held)
        return;
    ConversationList list = *held;
    bool changed = false;
    for (auto& c : list) {
        if (c->id == conversationId && c->unreadCount != 0) {
            c = shared(c->copyWith({.unreadCount = 0}));
            changed = true;
        }
    }
    if (changed)
        _setList(std::move(list));
}

void ConversationsController::_rememberRead(const QString& conversationId, qint64 millis, std::int64_t sequence)
{
    const ConversationPreferences prefs = _preferences();
    // Each mark only moves forward.
    const auto remember = [&](const char* name, qint64 value) {
        const QString section = QString::fromUtf8(name);
        const auto stored = prefs.times(section);
        if (const auto it = stored.constFind(conversationId); it != stored.constEnd() && *it >= value)
            return;
        detach(prefs.setTime(section, conversationId, value), "conversations: storing a local mark");
    };
    remember(ConversationPreferences::kRead, millis);
    if (sequence > 0)
        remember(ConversationPreferences::kReadSequence, sequence);
}

void ConversationsController::_pushRead(const QString& conversationId, std::int64_t throughSequence)
{
    detach(sendReadMarker(ref().read(messageApiProvider), conversationId, throughSequence),
           "conversations: sending a read marker");
}

void ConversationsController::_replace(const QString& conversationId,
                                       const std::function<Conversation(const Conversation&)>& change)
{
    const auto held = _current(true);
    if (!held)
        return;
    ConversationList list = *held;
    for (auto& c : list) {
        if (c->id == conversationId)
            c = shared(change(*c));
    }
    _setList(_sortByTime(std::move(list)));
}

QCoro::Task<> ConversationsController::markUnread(QString conversationId)
{
    auto keep = self();
    const quint64 build = build_;
    _current(true);
    const ConversationPreferences prefs = _preferences();
    const QString read = QString::fromUtf8(ConversationPreferences::kRead);
    const QString unread = QString::fromUtf8(ConversationPreferences::kUnread);
    QCoro::Task<> forget = prefs.setTime(read, conversationId, std::nullopt);
    QCoro::Task<> mark = prefs.setFlag(unread, conversationId, true);
    co_await std::move(forget);
    co_await std::move(mark);
    if (!current(build))
        co_return;
    _replace(conversationId,
             [](const Conversation& c) { return c.unreadCount > 0 ? c : c.copyWith({.unreadCount = 1}); });
}

QCoro::Task<> ConversationsController::_storeMark(QString section, QString conversationId, bool value,
                                                  std::function<Conversation(const Conversation&)> change)
{
    auto keep = self();
    const quint64 build = build_;
    _current(true);
    const ConversationPreferences prefs = _preferences();
    co_await prefs.setFlag(section, conversationId, value);
    if (!current(build))
        co_return;
    _replace(conversationId, change);
}

QCoro::Task<> ConversationsController::setPinned(QString conversationId, bool pinned)
{
    std::function<Conversation(const Conversation&)> change = [pinned](const Conversation& c) {
        return c.copyWith({.isPinned = pinned});
    };
    return _storeMark(QString::fromUtf8(ConversationPreferences::kPinned), std::move(conversationId), pinned,
                      std::move(change));
}

QCoro::Task<> ConversationsController::setMuted(QString conversationId, bool muted)
{
    std::function<Conversation(const Conversation&)> change = [muted](const Conversation& c) {
        return c.copyWith({.isMuted = muted});
    };
    return _storeMark(QString::fromUtf8(ConversationPreferences::kMuted), std::move(conversationId), muted,
                      std::move(change));
}

QCoro::Task<> ConversationsController::remove(QString conversationId)
{
    auto keep = self();
    const quint64 build = build_;
    const auto held = _current(false);
    if (!held)
        co_return;
    const auto it =
        std::find_if(held->begin(), held->end(), [&](const ConversationPtr& c) { return c->id == conversationId; });
    if (it == held->end())
        co_return;
    const qint64 hiddenAt = updateMillis(**it);
    const QString section = QString::fromUtf8(ConversationPreferences::kHidden);
    const ConversationPreferences prefs = _preferences();
    co_await prefs.setTime(section, conversationId, hiddenAt);
    if (!current(build))
        co_return;
    if (const auto now = _current(false))
        _setList(_preferences().apply(*now));
}

QCoro::Task<> ConversationsController::setRemark(QString conversationId, QString friendId, QString remark)
{
    auto keep = self();
    const quint64 build = build_;
    auto api = ref().read(friendApiProvider);
    co_await api->setRemark(friendId, remark);
    if (!current(build))
        co_return;
    const QString trimmed = remark.trimmed();
    QString targetId;
    if (const auto held = _current(false)) {
        for (const auto& c : *held) {
            if (c->id == conversationId && !c->isGroup)
                targetId = c->targetId;
        }
    }
    if (!friendId.isEmpty())
        _noteRemark(friendId, trimmed);
    if (trimmed.isEmpty()) {
        co_await refresh();
    } else {
        _replace(conversationId, [trimmed](const Conversation& c) { return c.copyWith({.title = trimmed}); });
    }
    if (current(build) && !targetId.isEmpty())
        followSelection(targetId);
}

void ConversationsController::followSelection(const QString& targetId)
{
    // The open chat's header shows the selected conversation's title: a new name of this
    // chat in the list is its name there too.
    const ConversationPtr selected = ref().read(selectedConversationProvider);
    if (!selected || selected->isGroup || selected->targetId != targetId)
        return;
    const auto held = _current(false);
    if (!held)
        return;
    for (const auto& c : *held) {
        if (!c->isGroup && c->targetId == targetId) {
            if (c->title != selected->title)
                ref().set(selectedConversationProvider, shared(selected->copyWith({.title = c->title})));
            return;
        }
    }
}

void ConversationsController::applyRemarkByTarget(const QString& targetId, const QString& remark)
{
    const auto held = _current(true);
    const QString trimmed = remark.trimmed();
    _noteRemark(targetId, trimmed);
    if (!held || trimmed.isEmpty())
        return;
    ConversationList list = *held;
    for (auto& c : list) {
        if (!c->isGroup && c->targetId == targetId)
            c = shared(c->copyWith({.title = trimmed}));
    }
    _setList(std::move(list));
    followSelection(targetId);
}

const AsyncNotifierProvider<ConversationsController> conversationsProvider;

} // namespace nalvo
