/*
 * Static forwards that let the socket tests feed bytes to a link, set its account key and read its
 * sync state. It keeps no state of its own.
 */
#pragma once

#include "core/socket/nalvo_realtime.h"

namespace nalvo {

// Reaches the link's receive path and sync state without a socket.
struct NalvoRealtimeTestAccess {
    static void feed(NalvoRealtime& link, QByteArrayView bytes) { link._onData(bytes); }
    static void setAccount(NalvoRealtime& link, const QString& key) { link.accountKey_ = key; }
    static qint64 cursor(const NalvoRealtime& link) { return link._cursor(); }
    static int followUps(const NalvoRealtime& link) { return link.followUpPages_; }
    // Bytes held back because they do not yet form a whole frame.
    static qsizetype buffered(const NalvoRealtime& link) { return link.buffer_.size(); }
    static bool authFailed(QByteArrayView payload) { return NalvoRealtime::_authFailed(payload); }
    static QString uuid() { return NalvoRealtime::_uuid(); }
    static QString accountOf(const QString& token) { return NalvoRealtime::_accountOf(token); }
};

} // namespace nalvo
