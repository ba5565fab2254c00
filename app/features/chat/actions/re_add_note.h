#pragma once

#include "libs/reactive/providers.h"

#include <QString>

namespace nalvo {

// The signed-in user's display name, "" while there is none: the note the re-add prompt
// starts with.
extern const Provider<QString> reAddNoteProvider;

} // namespace nalvo
