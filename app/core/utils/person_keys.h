#pragma once

// The one place that knows how a person's fields are spelt. The service has named a person's
// account number, city and presence many ways. The bridge reads its answers with the
// `answer` lists and writes each field under the client's own key; the models (Friend, User,
// a conversation's target) read those maps with the lists above them, the client's key
// first. Every model reads a field with the same list, so a friend's card and a conversation
// cannot take one person's field from different keys.

#include "core/utils/json_readers.h"

namespace nalvo::person_keys {

// The client's maps: the key the bridge writes, then the older spellings a map may still
// carry (a record stored by an earlier version, a service that is not bridged). The first
// present key decides, even when its value is blank.
extern const Keys id;
extern const Keys nickname;
extern const Keys avatar;
extern const Keys account; // the account number, Friend::tesmarId
extern const Keys city; // Friend::ipCity
extern const Keys online; // Friend::isOnline
extern const Keys lastSeen; // Friend::lastActiveAt
extern const Keys hideIp; // Friend::hideIp

// The service's answers as the bridge reads them: the service's own spelling first. The city
// and the account number are the first non-blank value, the last-seen time the first usable
// one, online any set flag; for hiding the IP the first key that is there decides.
namespace answer {
extern const Keys account;
extern const Keys city;
extern const Keys online;
extern const Keys lastSeen;
extern const Keys hideIp;
// Objects of a user that may hold the presence fields once more, read after the user's own.
extern const Keys presenceObjects;
} // namespace answer

} // namespace nalvo::person_keys
