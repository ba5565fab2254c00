#pragma once

// A named channel of method calls over the engine's messenger, used the same way by the
// application and by the plug-ins. Each side constructs a MethodChannel of the same name on
// its own messenger: invokeMethod on one side reaches the handler of the other.

#include "engine/codec/codec.h"
#include "nalvo_engine.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace nalvo::channel {

// The other side answered with an error.
class PlatformError : public std::runtime_error {
public:
    PlatformError(std::string code, std::string message = {}, Value details = {});
    std::string code;
    std::string message;
    Value details;
};

// Nobody on the other side handles the method (or the channel, or the engine has ended).
class NotImplementedError : public std::runtime_error {
public:
    NotImplementedError(std::string channel, std::string method);
    std::string channel;
    std::string method;
};

// The answer to one incoming call. Exactly one answer is sent: later ones are ignored, and a
// result dropped without an answer answers the error "no_response".
class MethodResult {
public:
    struct State;
    explicit MethodResult(std::shared_ptr<State> state);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(Value value = {});
    void error(std::string code, std::string message = {}, Value details = {});
    void notImplemented();
    bool answered() const;

private:
    std::shared_ptr<State> state_;
};

class MethodChannel {
public:
    using Handler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

    // `messenger` may be null: every call then fails as not implemented.
    MethodChannel(NalvoMessengerRef messenger, std::string name);
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return name_; }

    // The success value. Throws PlatformError for an error answer, NotImplementedError for
    // the empty one, and PlatformError("malformed_response") for bytes that decode to
    // nothing. The channel may be destroyed while the call waits.
    QCoro::Task<Value> invokeMethod(std::string method, Value arguments = {});
    // A call whose answer nobody waits for (events). False when it could not be sent.
    bool notify(const std::string& method, Value arguments = {});

    // Replaces the handler; an empty function removes it. A handler that throws answers the
    // error "handler_failed"; a call that does not decode is answered "malformed_call".
    void setMethodCallHandler(Handler handler);

private:
    static void onMessage(NalvoMessengerRef messenger, const NalvoPlatformMessage* message, void* user);

    NalvoMessengerRef messenger_;
    std::string name_;
    Handler handler_;
};

} // namespace nalvo::channel
