#pragma once

namespace nalvo {

// Built-in configuration: the client has no configuration file.
struct AppConfig {
    static constexpr const char* version = "1.5.1";
    // The word naming the UI toolkit in the User-Agent.
    static constexpr const char* toolkit = "qt";
};

} // namespace nalvo
