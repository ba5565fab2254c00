/*
 * Defines the key lists that the header declares. Position is priority: readers try the keys from
 * left to right, so moving or inserting one changes which value wins when a map carries several
 * spellings.
 */
#include "core/utils/person_keys.h"

namespace nalvo::person_keys {

// A Keys value only refers to its elements; these arrays live as long as the lists, so copies
// passed to readers stay valid.
const Keys id{"id", "userId", "_id"};
const Keys nickname{"nickname", "nickName", "display_name", "name"};
const Keys avatar{"avatar", "avatarUrl", "avatar_url", "headImg"};
const Keys account{"tesmarId", "tesmarID", "nalvo_id", "account"};
// "ip" stands last so that an address serves only when no place key does.
const Keys city{"ipCity", "ip_city", "ip_region", "region", "city", "ip"};
const Keys online{"isOnline", "is_online", "online"};
const Keys lastSeen{"lastActiveAt",   "last_active_at", "last_seen_at", "lastSeenAt",
                    "last_online_at", "lastOnlineAt",   "online_at",    "last_seen"};
const Keys hideIp{"hideIP", "hideIp", "hide_ip"};

namespace answer {
const Keys account{"nalvo_id", "tesmarId"};
const Keys city{"ip_city",  "ipCity", "ip_region",   "ipRegion",   "region",       "city",
                "province", "area",   "ip_location", "ipLocation", "last_ip_city", "ip"};
const Keys online{"is_online", "isOnline", "online"};
const Keys lastSeen{"last_seen_at", "lastSeenAt", "last_online_at", "lastOnlineAt", "last_active_at",
                    "lastActiveAt", "online_at",  "last_seen",      "seen_at",      "last_online"};
const Keys hideIp{"hide_ip", "hideIP", "hideIp"};
const Keys presenceObjects{"presence", "status", "location", "geo", "ip_info", "online_status"};
} // namespace answer

} // namespace nalvo::person_keys
