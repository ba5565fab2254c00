#pragma once

// The user ids that count as the official account: "18", plus every friend whose account
// number, id or user name passes the official tests. Rebuilt whenever the friends list changes.

#include "libs/reactive/providers.h"

#include <QSet>
#include <QString>

namespace nalvo {

extern const Provider<QSet<QString>> officialUserIdsProvider;

} // namespace nalvo
