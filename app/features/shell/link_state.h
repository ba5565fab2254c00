#pragma once

// The realtime link as the user should know it: whether it is up, as the socket service last
// said. Unknown while nobody is signed in, until it says anything (a sign-in's first link is
// still being made), and again after each change of the signed-in user; down from the moment a link closes or fails
// to open until one authenticates again. While it is down nothing new arrives: the title bar
// says so and the peers' presence counts as unknown.

#include "data/models/link_state.h"
#include "libs/reactive/provider_container.h"
#include "libs/reactive/providers.h"

#include <memory>

namespace nalvo {

class LinkStateController final : public Notifier<LinkState> {
public:
    static std::shared_ptr<LinkStateController> create(Ref ref);
    ~LinkStateController() override;

private:
    LinkStateController();
    void dispose() override;

    std::unique_ptr<QObject> connections_;
};

extern const NotifierProvider<LinkStateController> linkStateProvider;

} // namespace nalvo
