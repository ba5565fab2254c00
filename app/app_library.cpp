#include "core/channels/app_host.h"
#include "core/channels/platform_clients.h"
#include "core/config/app_config.h"
#include "core/platform/external_url.h"

#include "nalvo_engine.h"

#include <memory>
#include <utility>

// The engine resolves this symbol by name to check that it loaded the right library.
extern "C" __attribute__((visibility("default"))) const char* nalvo_app_version()
{
    return nalvo::AppConfig::version;
}

// The entry point the engine calls once, on the window's thread, with its host table and the
// launcher's arguments (which the application does not use). For now the client shows the
// engine's root view as it is: an empty window.
extern "C" __attribute__((visibility("default"))) int nalvo_app_main(
    const NalvoAppHost* host, int argc, const char* const* argv)
{
    (void)argc;
    (void)argv;
    nalvo::setAppHost(host);
    // Links leave through the URL plug-in, like every other native service.
    std::shared_ptr<nalvo::UrlLauncher> urls = nalvo::makeChannelUrlLauncher(nalvo::appMessenger());
    nalvo::setExternalUrlLauncher([urls](QUrl url) { return urls->launch(std::move(url)); });
    return 0;
}
