#pragma once

// The member briefs of a group's avatar collage live with the other group lookups.

#include "features/groups/groups_controller.h"
