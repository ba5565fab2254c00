/*
 * Turns method calls into messages for the engine's messenger and its replies back into values or
 * exceptions. An outgoing call is encoded, sent, and its coroutine suspended until the reply
 * callback resumes it. An incoming message is decoded and given to the handler with a
 * MethodResult, which may answer at once or later. The dispatcher and that result share one state,
 * and its answered flag keeps a call from being answered twice. The messenger holds a raw pointer
 * to a channel with a handler, so the channel unregisters itself when destroyed.
 */
#include "engine/channel/method_channel.h"

#include <coroutine>
#include <exception>
#include <utility>

namespace nalvo::channel {

// The base class is built first, so its text copies c and m before they are moved into the fields.
// It reads "code: message", or just the code when the message is empty.
PlatformError::PlatformError(std::string c, std::string m, Value d)
    : std::runtime_error(c + (m.empty() ? std::string() : ": " + m)), code(std::move(c)), message(std::move(m)),
      details(std::move(d))
{
}

NotImplementedError::NotImplementedError(std::string c, std::string m)
    : std::runtime_error("not implemented: " + c + "." + m), channel(std::move(c)), method(std::move(m))
{
}

// Shared by the dispatcher and the MethodResult, so the dispatcher can still answer after the
// handler has destroyed its result.
struct MethodResult::State {
    NalvoMessengerRef messenger = nullptr;
    const NalvoMessageResponseHandle* handle = nullptr;
    bool answered = false;
    bool dispatching = false; // the handler is running

    void send(const MethodResponse& response)
    {
        if (answered)
            return;
        // Marked before sending, so the response handle is used once at most.
        answered = true;
        const Bytes bytes = encodeResponse(response);
        nalvo_messenger_send_response(messenger, handle, bytes.data(), bytes.size());
    }
};

MethodResult::MethodResult(std::shared_ptr<State> state) : state_(std::move(state))
{
}

// A handler may keep the result and answer after it has returned. If it drops it instead, the
// caller gets "no_response" rather than waiting forever.
MethodResult::~MethodResult()
{
    // Dropped by a handler that is throwing: the dispatcher answers with the failure.
    if (state_->dispatching && std::uncaught_exceptions() > 0)
        return;
    if (!state_->answered)
        state_->send(MethodResponse::failure("no_response", "the handler dropped the call"));
}

void MethodResult::success(Value value)
{
    state_->send(MethodResponse::success(std::move(value)));
}

void MethodResult::error(std::string code, std::string message, Value details)
{
    state_->send(MethodResponse::failure(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented()
{
    state_->send(MethodResponse::notImplemented());
}

bool MethodResult::answered() const
{
    return state_->answered;
}

namespace {

// Waits for the reply of one sent message. The reply always comes on a later turn of the
// event loop (or never, when the send is refused), so the coroutine is suspended first.
class ReplyAwaiter {
public:
    // Owned jointly by the awaiter and by the box given to the messenger, so it lasts until both
    // are done with it.
    struct State {
        Bytes reply;
        bool sent = false;
        std::coroutine_handle<> waiter;
    };

    ReplyAwaiter(NalvoMessengerRef messenger, const std::string& channel, Bytes message)
        : state_(std::make_shared<State>()), messenger_(messenger), channel_(channel), message_(std::move(message))
    {
    }

    // Never ready, because the message is sent in await_suspend, once there is a handle to resume.
    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> h)
    {
        state_->waiter = h;
        auto* box = new std::shared_ptr<State>(state_);
        if (!nalvo_messenger_send_with_reply(messenger_, channel_.c_str(), message_.data(), message_.size(), &onReply,
                                             box)) {
            // A refused send will not call back, so the box is freed here. Returning false resumes
            // the coroutine at once, and await_resume gives none as sent is still false.
            delete box;
            state_->waiter = {};
            return false;
        }
        state_->sent = true;
        return true;
    }

    // None when the message could not be sent.
    std::optional<Bytes> await_resume()
    {
        if (!state_->sent)
            return std::nullopt;
        return std::move(state_->reply);
    }

private:
    // Takes over the box, which frees it on return. An empty reply leaves the bytes empty, and
    // that later decodes as "not implemented".
    static void onReply(const std::uint8_t* data, std::size_t size, void* user)
    {
        std::unique_ptr<std::shared_ptr<State>> box(static_cast<std::shared_ptr<State>*>(user));
        std::shared_ptr<State> state = *box;
        if (size && data)
            state->reply.assign(data, data + size);
        // The handle is cleared before resuming, so it is used once. The local state pointer keeps
        // the state alive even if the resumed coroutine finishes and destroys the awaiter.
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> state_;
    NalvoMessengerRef messenger_;
    std::string channel_;
    Bytes message_;
};

} // namespace

MethodChannel::MethodChannel(NalvoMessengerRef messenger, std::string name)
    : messenger_(messenger), name_(std::move(name))
{
}

MethodChannel::~MethodChannel()
{
    if (handler_)
        nalvo_messenger_set_callback(messenger_, name_.c_str(), nullptr, nullptr);
}

QCoro::Task<Value> MethodChannel::invokeMethod(std::string method, Value arguments)
{
    // Copies: the channel may be gone when the answer arrives.
    const std::string channel = name_;
    const MethodCall call{method, std::move(arguments)};
    ReplyAwaiter awaiter(messenger_, channel, encodeMethodCall(call));
    std::optional<Bytes> reply = co_await awaiter;
    // A refused send looks the same to the caller as a reply that says the method is not
    // implemented.
    if (!reply)
        throw NotImplementedError(channel, method);
    std::string why;
    std::optional<MethodResponse> response = decodeResponse(*reply, &why);
    if (!response)
        throw PlatformError("malformed_response", why);
    switch (response->kind) {
    case MethodResponse::Kind::NotImplemented:
        throw NotImplementedError(channel, method);
    case MethodResponse::Kind::Error:
        throw PlatformError(response->code, response->message, response->details);
    case MethodResponse::Kind::Success:
        break;
    }
    Value value = std::move(response->value);
    co_return value;
}

bool MethodChannel::notify(const std::string& method, Value arguments)
{
    const Bytes bytes = encodeMethodCall(MethodCall{method, std::move(arguments)});
    return nalvo_messenger_send(messenger_, name_.c_str(), bytes.data(), bytes.size()) != 0;
}

void MethodChannel::setMethodCallHandler(Handler handler)
{
    handler_ = std::move(handler);
    // The messenger keeps the raw this pointer, which is why a channel can be neither copied nor
    // moved.
    if (handler_)
        nalvo_messenger_set_callback(messenger_, name_.c_str(), &MethodChannel::onMessage, this);
    else
        nalvo_messenger_set_callback(messenger_, name_.c_str(), nullptr, nullptr);
}

void MethodChannel::onMessage(NalvoMessengerRef messenger, const NalvoPlatformMessage* message, void* user)
{
    auto* self = static_cast<MethodChannel*>(user);
    // Made before decoding, so that a malformed call can be answered too.
    auto state = std::make_shared<MethodResult::State>();
    state->messenger = messenger;
    state->handle = message->response_handle;
    std::string why;
    std::optional<MethodCall> call =
        decodeMethodCall(std::span<const std::uint8_t>(message->message, message->message_size), &why);
    if (!call) {
        state->send(MethodResponse::failure("malformed_call", why));
        return;
    }
    // A copy: the handler may replace itself.
    const Handler handler = self->handler_;
    if (!handler) {
        state->send(MethodResponse::notImplemented());
        return;
    }
    // When the handler throws, its result is destroyed during unwinding, before a catch block
    // runs. This flag keeps that destructor silent, so the caller gets "handler_failed" and not
    // "no_response". If the handler had already answered, the answer sent from the catch block is
    // ignored.
    state->dispatching = true;
    try {
        handler(*call, std::make_unique<MethodResult>(state));
        state->dispatching = false;
    } catch (const std::exception& e) {
        state->dispatching = false;
        state->send(MethodResponse::failure("handler_failed", e.what()));
    } catch (...) {
        state->dispatching = false;
        state->send(MethodResponse::failure("handler_failed"));
    }
}

} // namespace nalvo::channel
