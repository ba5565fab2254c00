// A stub plug-in for the Windows runner's tests, built once per role with NALVO_STUB_ROLE
// set to the role's name. It records its registration and answers every call on its
// channel "nalvo/<role>" with the role's name, so a test sees that the channel is served.

#define NALVO_PLUGIN_BUILD
#include "plugins/win32/nalvo_plugins_win.h"

#include "engine/win32/stub_record_win.h"

#include <string>

#define NALVO_STR2(x) #x
#define NALVO_STR(x) NALVO_STR2(x)
#define NALVO_CAT3(a, b, c) a##b##c
#define NALVO_REGISTER_NAME(role) NALVO_CAT3(nalvo_, role, _plugin_register)

namespace {

constexpr char kRole[] = NALVO_STR(NALVO_STUB_ROLE);

void answer(NalvoMessengerRef messenger, const NalvoPlatformMessage* message, void*)
{
    nalvo::stub::record(std::string("call ") + kRole);
    nalvo_messenger_send_response(messenger, message->response_handle, reinterpret_cast<const uint8_t*>(kRole),
                                  sizeof kRole - 1);
}

} // namespace

extern "C" NALVO_PLUGIN_EXPORT void NALVO_REGISTER_NAME(NALVO_STUB_ROLE)(NalvoPluginRegistrarRef registrar)
{
    const char* name = nalvo_plugin_registrar_name(registrar);
    nalvo::stub::record(std::string("plugin ") + kRole + " registrar=" + (name ? name : "(none)"));
    const std::string channel = std::string("nalvo/") + kRole;
    nalvo_messenger_set_callback(nalvo_plugin_registrar_get_messenger(registrar), channel.c_str(), answer, nullptr);
}
