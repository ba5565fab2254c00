#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <functional>

namespace nalvo {

// Names one chat everywhere: the peer's user id of a private chat, or the group id. Never a
// conversation id, so a locally built conversation and the server's later entry for the same
// chat give the same key.
struct ChatKey {
    bool isGroup = false;
    QString targetId;

    bool operator==(const ChatKey&) const = default;
};

} // namespace nalvo

template <>
struct std::hash<nalvo::ChatKey> {
    std::size_t operator()(const nalvo::ChatKey& key) const noexcept
    {
        return qHash(key.targetId) ^ (key.isGroup ? 0x9e3779b97f4a7c15ull : 0u);
    }
};
