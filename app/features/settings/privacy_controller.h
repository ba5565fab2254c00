#pragma once

// The account's privacy switches as the service holds them: a map from setting key to value,
// loaded when first read and reset at sign-out.

#include "core/utils/json.h"
#include "features/remote_value_controller.h"

namespace nalvo {

class PrivacyController final : public RemoteValueController<Json> {
public:
    using RemoteValueController::RemoteValueController;
};

extern const NotifierProvider<PrivacyController> privacyProvider;

} // namespace nalvo
