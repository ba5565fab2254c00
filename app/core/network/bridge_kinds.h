#pragma once

// The response shapes a translated request names in its x-nalvo-kind header. The request
// side (bridge_translate.cpp) sets them, the response side (bridge_shape.cpp) dispatches on
// them; both use these names so that a typo cannot split the two.

namespace nalvo::bridge_kind {

inline constexpr const char* login = "login";
inline constexpr const char* tokens = "tokens";
inline constexpr const char* profile = "profile";
inline constexpr const char* search = "search";
inline constexpr const char* friends = "friends";
inline constexpr const char* blocklist = "blocklist";
inline constexpr const char* blocked = "blocked";
inline constexpr const char* unblocked = "unblocked";
inline constexpr const char* privacy = "privacy";
inline constexpr const char* friendOne = "friendOne";
inline constexpr const char* requests = "requests";
inline constexpr const char* conversations = "conversations";
inline constexpr const char* messages = "messages";
inline constexpr const char* message = "message";
inline constexpr const char* groups = "groups";
inline constexpr const char* groupDetail = "groupDetail";
inline constexpr const char* groupMembers = "groupMembers";
inline constexpr const char* version = "version";
inline constexpr const char* scan = "scan";
inline constexpr const char* challengeSms = "challengeSms";
inline constexpr const char* loginSms = "loginSms";
inline constexpr const char* empty = "empty";

inline constexpr const char* all[] = {login,    tokens,       profile,  search,      friends,      blocklist,
                                      blocked,  unblocked,    privacy,  friendOne,   requests,     conversations,
                                      messages, message,      groups,   groupDetail, groupMembers, version,
                                      scan,     challengeSms, loginSms, empty};

} // namespace nalvo::bridge_kind
