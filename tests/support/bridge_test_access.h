/*
 * Forwards calls to members of NalvoBridge and adds no logic of its own, so a test sees the
 * bridge's own results. Functions that take a bridge act on that instance, while the others call
 * static members and need none. No state is held here, and a change to a forwarded member's name
 * or signature has to be followed in this struct.
 */
#pragma once

#include "core/network/nalvo_bridge.h"

namespace nalvo {

// The one way tests reach the bridge's private pieces: its caches and the
// helpers of the translation, upload and shaping files.
struct NalvoBridgeTestAccess {
    using Caches = NalvoBridge::SessionCaches;
    // Hands out the bridge's live caches, not a copy: a test's writes change what the bridge sees
    // next, and the reference is valid only as long as the bridge.
    static Caches& caches(NalvoBridge& b) { return b.caches_; }
    static const Caches& caches(const NalvoBridge& b) { return b.caches_; }

    // Request side.
    static void _remote(NalvoBridge& b, http::Request& request, const QByteArray& method, const QString& path,
                        std::optional<Json> body, const QString& kind,
                        std::vector<std::pair<QString, QString>> query = {},
                        std::optional<QString> target = std::nullopt)
    {
        // body, query and target arrive by value and are moved on. A caller that leaves out the
        // last two passes an empty query list and no target.
        b._remote(request, method, path, std::move(body), kind, std::move(query), std::move(target));
    }
    static Json _messagePayload(const NalvoBridge& b, const Json& body) { return b._messagePayload(body); }
    static QString _uuid(const NalvoBridge& b) { return b._uuid(); }
    static QString _randomHex(const NalvoBridge& b, int n) { return b._randomHex(n); }
    static void _noteSequence(NalvoBridge& b, const std::string& id, const Json& value) { b._noteSequence(id, value); }
    static QString _serverType(const QString& t) { return NalvoBridge::_serverType(t); }
    // An empty optional is a result of its own, distinct from an empty string.
    static std::optional<QString> _attachmentId(const QString& url) { return NalvoBridge::_attachmentId(url); }
    static Json _profilePatch(const Json& body) { return NalvoBridge::_profilePatch(body); }
    static Json _privacyPatch(const Json& body) { return NalvoBridge::_privacyPatch(body); }
    static QString _idList(const Json& v) { return NalvoBridge::_idList(v); }
    static QString _loginId(const QString& t) { return NalvoBridge::_loginId(t); }
    static QString _e164(const QString& t) { return NalvoBridge::_e164(t); }
    static QString _attachmentKind(const QString& t) { return NalvoBridge::_attachmentKind(t); }
    static QString _idFromInit(const Json& answer) { return NalvoBridge::_idFromInit(answer); }
    static std::string _conversationKey(bool isGroup, const std::string& id)
    {
        return NalvoBridge::_conversationKey(isGroup, id);
    }
    static std::int64_t _sequenceOf(const Json& v) { return NalvoBridge::_sequenceOf(v); }
    static Json _bodyMap(const http::Body& body) { return NalvoBridge::_bodyMap(body); }

    // Response side.
    static QCoro::Task<Json> _shape(NalvoBridge& b, const http::Response& r, const QString& kind)
    {
        // Passes the bridge's task straight through instead of awaiting it in a second coroutine.
        // The response and kind come in by reference, so keep them and the bridge alive until the
        // task has finished.
        return b._shape(r, kind);
    }
    static QCoro::Task<QString> _downloadUrl(NalvoBridge& b, QString id, QString authorization)
    {
        return b._downloadUrl(std::move(id), std::move(authorization));
    }
    static Json _ok(Json data) { return NalvoBridge::_ok(std::move(data)); }
    static Json _fail(const QString& message, std::optional<QString> code = std::nullopt, Json data = nullptr)
    {
        // Without a code the bridge gets std::nullopt, not an empty string, so a test can tell the
        // two cases apart.
        return NalvoBridge::_fail(message, std::move(code), std::move(data));
    }
    static Json _userMap(const Json& user) { return NalvoBridge::_userMap(user); }
    // Returns nothing: the outcome is read from target, which is changed in place.
    static void _absorbPresence(Json& target, const Json& source) { NalvoBridge::_absorbPresence(target, source); }
    // The list holds pointers, so the Json values must outlive the call; their order in the braces
    // is the order the bridge receives.
    static std::string _firstTime(std::initializer_list<const Json*> candidates)
    {
        return NalvoBridge::_firstTime(candidates);
    }
    static std::string _uiType(const std::string& t) { return NalvoBridge::_uiType(t); }
    static std::string _displayType(const std::string& type, const std::string& content)
    {
        return NalvoBridge::_displayType(type, content);
    }
    static std::string _listPreview(const std::string& type, const std::string& content)
    {
        return NalvoBridge::_listPreview(type, content);
    }
};

} // namespace nalvo
