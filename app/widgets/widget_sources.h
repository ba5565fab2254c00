#pragma once

// What the shared widgets read of the screens above them. The widgets are an area below the
// features, so these come handed down instead of reached for: each is a provider here with a
// neutral default, and the client's root container replaces it with the features' own
// (widgetSourceOverrides(), features/widget_sources.h). A container without them (a widget
// test, a tool) gets the defaults.

#include "data/api/group_api.h"
#include "data/models/friend.h"
#include "data/models/link_state.h"
#include "libs/reactive/providers.h"

#include <QSet>
#include <QString>

#include <vector>

namespace nalvo {

// The user ids an avatar draws as the official account. Default: the fixed id alone; the
// features': also every friend who passes the official tests.
extern const Provider<QSet<QString>> avatarOfficialIdsProvider;

// A group's member briefs for its avatar collage. Default: none (the group mark stands in); the
// features': the service's briefs for the signed-in account, asked again after a change of user
// and when the membership changes (invalidate the entry).
extern const FutureProviderFamily<QString, std::vector<MemberBrief>> groupMemberAvatarsProvider;

// The people the client already knows, for a card shown before the service answers. Default:
// none; the features': the friends list as loaded.
extern const Provider<std::vector<FriendPtr>> knownPeersProvider;

// The realtime link, for whether a peer's presence can be trusted. Default: unknown; the
// features': the shell's link state.
extern const Provider<LinkState> peerLinkStateProvider;

} // namespace nalvo
