#include "core/channels/app_host.h"

namespace nalvo {

namespace {
NalvoMessengerRef messenger = nullptr;
QWidget* root = nullptr;
} // namespace

void setAppHost(const NalvoAppHost* host)
{
    // An older engine's table may be shorter: read only what it has.
    if (!host || host->struct_size < sizeof(NalvoAppHost)) {
        messenger = nullptr;
        root = nullptr;
        return;
    }
    messenger = host->messenger;
    root = static_cast<QWidget*>(host->root_view);
}

NalvoMessengerRef appMessenger()
{
    return messenger;
}
QWidget* appRootView()
{
    return root;
}

} // namespace nalvo
