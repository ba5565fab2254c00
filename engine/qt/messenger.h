#pragma once

// The in-process messenger: two sides (the application and the platform, where every
// plug-in sits) that send each other byte messages on named channels. A message sent on one
// side reaches the handler that the other side set for its channel.
//
// Everything is queued on the event loop through one FIFO, so delivery is asynchronous and in
// send order, answers included. Each message is answered exactly once: by its handler, or
// empty when nobody handles its channel or the hub shuts down first.

#include "nalvo_engine.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct NalvoMessenger;

namespace nalvo::engine {

enum class Side { App = 0, Platform = 1 };

class MessageHub final : public QObject {
public:
    MessageHub();
    ~MessageHub() override;

    NalvoMessengerRef messenger(Side side) const { return sides_[static_cast<int>(side)]; }

    bool send(Side from, const char* channel, const std::uint8_t* data, std::size_t size, NalvoBinaryReply reply,
              void* user);
    void respond(const NalvoMessageResponseHandle* handle, const std::uint8_t* data, std::size_t size);
    void setHandler(Side side, const char* channel, NalvoMessageCallback callback, void* user);

    // Refuses every later send, drops the handlers and answers every message not answered yet
    // (empty, or with the answer already queued), at once and in order.
    void shutdown();
    bool closed() const { return closed_; }

    // The messenger behind a handle, or null when the handle is no live messenger (its hub is
    // gone): calls through stale handles become no-ops.
    static NalvoMessenger* live(NalvoMessengerRef ref);

private:
    struct Reply {
        NalvoBinaryReply callback = nullptr;
        void* user = nullptr;
    };
    struct Item {
        bool isAnswer = false;
        std::uint64_t id = 0;
        Side to = Side::App;
        std::string channel;
        std::vector<std::uint8_t> bytes;
        Reply reply;
    };
    struct Handler {
        NalvoMessageCallback callback = nullptr;
        void* user = nullptr;
    };

    void post(Item item);
    void processOne();
    void deliver(Item& item);
    static void answer(const Reply& reply, const std::vector<std::uint8_t>& bytes);

    NalvoMessengerRef sides_[2];
    std::map<std::string, Handler> handlers_[2];
    std::deque<Item> queue_;
    std::map<std::uint64_t, Reply> unanswered_;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

} // namespace nalvo::engine

struct NalvoMessenger {
    nalvo::engine::MessageHub* hub;
    nalvo::engine::Side side;
};
