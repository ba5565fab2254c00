#include "core/config/app_config.h"

// The engine resolves this symbol by name to check that it loaded the right library.
extern "C" __attribute__((visibility("default"))) const char* nalvo_app_version()
{
    return nalvo::AppConfig::version;
}
