#include "engine/qt/messenger.h"

#include <QMetaObject>

#include <set>

namespace nalvo::engine {

namespace {

// Every messenger alive in the process. Plug-ins and the application keep messenger handles
// in objects whose lifetime the engine does not control; a call after the engine ended must
// find nothing rather than freed memory.
std::set<NalvoMessenger*>& liveMessengers()
{
    static std::set<NalvoMessenger*> all;
    return all;
}

} // namespace

MessageHub::MessageHub()
{
    for (int i = 0; i < 2; ++i) {
        auto* m = new NalvoMessenger{this, static_cast<Side>(i)};
        liveMessengers().insert(m);
        sides_[i] = m;
    }
}

MessageHub::~MessageHub()
{
    shutdown();
    for (auto* m : sides_) {
        liveMessengers().erase(m);
        delete m;
    }
}

NalvoMessenger* MessageHub::live(NalvoMessengerRef ref)
{
    if (!ref)
        return nullptr;
    auto& all = liveMessengers();
    return all.count(ref) ? ref : nullptr;
}

bool MessageHub::send(Side from, const char* channel, const std::uint8_t* data, std::size_t size,
                      NalvoBinaryReply reply, void* user)
{
    if (closed_ || !channel || !*channel || (size && !data))
        return false;
    Item item;
    item.id = nextId_++;
    item.to = from == Side::App ? Side::Platform : Side::App;
    item.channel = channel;
    if (size)
        item.bytes.assign(data, data + size);
    item.reply = {reply, user};
    post(std::move(item));
    return true;
}

void MessageHub::respond(const NalvoMessageResponseHandle* handle, const std::uint8_t* data, std::size_t size)
{
    // The handle is the message's id, never reused, so a second answer (or one to a
    // message already answered at shutdown) finds nothing and is dropped.
    auto it = unanswered_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == unanswered_.end())
        return;
    Item item;
    item.isAnswer = true;
    item.reply = it->second;
    unanswered_.erase(it);
    if (size && data)
        item.bytes.assign(data, data + size);
    if (closed_) {
        answer(item.reply, item.bytes);
        return;
    }
    post(std::move(item));
}

void MessageHub::setHandler(Side side, const char* channel, NalvoMessageCallback callback, void* user)
{
    if (!channel || !*channel)
        return;
    auto& handlers = handlers_[static_cast<int>(side)];
    if (!callback)
        handlers.erase(channel);
    else if (!closed_)
        handlers[channel] = {callback, user};
}

void MessageHub::post(Item item)
{
    queue_.push_back(std::move(item));
    // One queued call per item: Qt runs them in posting order, each taking the oldest item.
    QMetaObject::invokeMethod(this, &MessageHub::processOne, Qt::QueuedConnection);
}

void MessageHub::processOne()
{
    if (queue_.empty())
        return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.isAnswer)
        answer(item.reply, item.bytes);
    else
        deliver(item);
}

void MessageHub::deliver(Item& item)
{
    auto& handlers = handlers_[static_cast<int>(item.to)];
    auto it = handlers.find(item.channel);
    if (it == handlers.end()) {
        // Nobody listens: the empty answer, "not implemented", queued like any other.
        Item none;
        none.isAnswer = true;
        none.reply = item.reply;
        post(std::move(none));
        return;
    }
    const Handler handler = it->second;
    const std::uint64_t id = item.id;
    unanswered_[id] = item.reply;
    NalvoPlatformMessage message{sizeof(NalvoPlatformMessage), item.channel.c_str(), item.bytes.data(),
                                 item.bytes.size(), reinterpret_cast<const NalvoMessageResponseHandle*>(id)};
    handler.callback(sides_[static_cast<int>(item.to)], &message, handler.user);
}

void MessageHub::answer(const Reply& reply, const std::vector<std::uint8_t>& bytes)
{
    if (reply.callback)
        reply.callback(bytes.empty() ? nullptr : bytes.data(), bytes.size(), reply.user);
}

void MessageHub::shutdown()
{
    if (closed_)
        return;
    closed_ = true;
    handlers_[0].clear();
    handlers_[1].clear();
    // Answers may send or respond again; those are refused or answered at once now.
    while (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        answer(item.reply, item.isAnswer ? item.bytes : std::vector<std::uint8_t>{});
    }
    while (!unanswered_.empty()) {
        auto it = unanswered_.begin();
        const Reply reply = it->second;
        unanswered_.erase(it);
        answer(reply, {});
    }
}

} // namespace nalvo::engine
