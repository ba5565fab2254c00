#pragma once

// The members a group's avatar collage shows: at most the first nine, as the service lists
// them. One entry per group id, kept once built; every entry is rebuilt for the next account
// (it watches the signed-in user id).

#include "data/api/group_api.h"
#include "libs/reactive/providers.h"

#include <QString>

#include <vector>

namespace nalvo {

extern const FutureProviderFamily<QString, std::vector<MemberBrief>> groupMemberAvatarsProvider;

} // namespace nalvo
