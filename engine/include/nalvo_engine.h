/*
 * The UI engine's embedding interface: plain C, one header, opaque handles.
 *
 * The executable (the runner) creates a project that says where the application lives,
 * creates a view controller from it, registers the native plug-ins through their
 * registrars and shows its window when the first frame arrives. The application library
 * and the plug-ins talk to each other only through the messenger: named channels that
 * carry byte messages, each answered by exactly one (possibly empty) response.
 *
 * Strings are UTF-8 and NUL-terminated. Native handles (a window, a monitor) are passed as
 * opaque pointer-sized values: an HWND or HMONITOR on Windows, a widget or screen pointer
 * elsewhere. Every function is called on the thread that created the view controller.
 * Every handle argument may be NULL; a call with a NULL handle does nothing and answers the
 * "nothing" value of its result type.
 *
 * The header builds as C and as C++ (including MinGW-w64 without Qt).
 */
#ifndef NALVO_ENGINE_H
#define NALVO_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(NALVO_ENGINE_BUILD)
#define NALVO_ENGINE_EXPORT __declspec(dllexport)
#elif defined(NALVO_ENGINE_STATIC)
#define NALVO_ENGINE_EXPORT
#else
#define NALVO_ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define NALVO_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped only by incompatible changes; additions keep it. */
#define NALVO_ENGINE_API_VERSION 1

/* The entry point looked up in the application library when the project names none. */
#define NALVO_APP_DEFAULT_ENTRY "nalvo_app_main"

typedef struct NalvoProject* NalvoProjectRef;
typedef struct NalvoViewController* NalvoViewControllerRef;
typedef struct NalvoEngine* NalvoEngineRef;
typedef struct NalvoView* NalvoViewRef;
typedef struct NalvoPluginRegistrar* NalvoPluginRegistrarRef;
typedef struct NalvoMessenger* NalvoMessengerRef;
typedef struct NalvoMessageResponseHandle NalvoMessageResponseHandle;

/* A native window (HWND) or monitor (HMONITOR) as a pointer-sized value. */
typedef void* NalvoNativeWindow;
typedef void* NalvoNativeMonitor;

/* ---------------------------------------------------------------------------------------
 * Project: where the application lives and how to start it.
 *
 * The three paths may be relative; they are then resolved against the folder that holds
 * the running executable, never against the current directory or a library search path.
 * A project is a value: the view controller copies what it needs, and the caller destroys
 * the project whenever it likes.
 */

/* Any path may be NULL (treated as empty). Never answers NULL except when out of memory. */
NALVO_ENGINE_EXPORT NalvoProjectRef nalvo_project_create(const char* assets_path, const char* icu_data_path,
                                                         const char* app_library_path);
/* A deep copy (paths, entry point, arguments and the three integers). */
NALVO_ENGINE_EXPORT NalvoProjectRef nalvo_project_clone(NalvoProjectRef project);
NALVO_ENGINE_EXPORT void nalvo_project_destroy(NalvoProjectRef project);

/* NULL or "" selects NALVO_APP_DEFAULT_ENTRY. */
NALVO_ENGINE_EXPORT void nalvo_project_set_entry_point(NalvoProjectRef project, const char* name);
/* Replaces the argument list with a copy of argv[0..argc-1]; a NULL element becomes "". */
NALVO_ENGINE_EXPORT void nalvo_project_set_arguments(NalvoProjectRef project, int argc, const char* const* argv);
/* The adapter preference: 0 the system's choice, 1 power saving, 2 high performance. */
NALVO_ENGINE_EXPORT void nalvo_project_set_gpu_preference(NalvoProjectRef project, int preference);
/* Two further engine integers, index 0 or 1; other indexes are ignored. Both start at 0. */
NALVO_ENGINE_EXPORT void nalvo_project_set_reserved(NalvoProjectRef project, int index, int value);

/* Read back; the strings stay valid until the project is changed or destroyed. */
NALVO_ENGINE_EXPORT const char* nalvo_project_assets_path(NalvoProjectRef project);
NALVO_ENGINE_EXPORT const char* nalvo_project_icu_data_path(NalvoProjectRef project);
NALVO_ENGINE_EXPORT const char* nalvo_project_app_library_path(NalvoProjectRef project);
/* The name as set ("" when none was set). */
NALVO_ENGINE_EXPORT const char* nalvo_project_entry_point(NalvoProjectRef project);
NALVO_ENGINE_EXPORT int nalvo_project_argument_count(NalvoProjectRef project);
/* NULL for an index out of range. */
NALVO_ENGINE_EXPORT const char* nalvo_project_argument(NalvoProjectRef project, int index);
NALVO_ENGINE_EXPORT int nalvo_project_gpu_preference(NalvoProjectRef project);
NALVO_ENGINE_EXPORT int nalvo_project_reserved(NalvoProjectRef project, int index);

/* ---------------------------------------------------------------------------------------
 * View controller: owns the engine and its view.
 *
 * Creation always answers a controller (NULL only when out of memory); when the engine
 * failed to start (no application library, no entry point) the controller has no engine
 * and no view, and the caller is expected to give up.
 */

/* width and height in physical pixels. */
NALVO_ENGINE_EXPORT NalvoViewControllerRef nalvo_view_controller_create(int width, int height, NalvoProjectRef project);
/* Shuts the engine down: pending messages are dropped, unanswered ones answered empty. */
NALVO_ENGINE_EXPORT void nalvo_view_controller_destroy(NalvoViewControllerRef controller);
/* NULL when missing. */
NALVO_ENGINE_EXPORT NalvoEngineRef nalvo_view_controller_get_engine(NalvoViewControllerRef controller);
NALVO_ENGINE_EXPORT NalvoViewRef nalvo_view_controller_get_view(NalvoViewControllerRef controller);
/* Asks the view to draw again now, even when nothing changed. */
NALVO_ENGINE_EXPORT void nalvo_view_controller_force_redraw(NalvoViewControllerRef controller);

/*
 * Offers a message of the top-level window to the engine (Windows; elsewhere never
 * handled). Answers 1 when the engine handled it, with its result in *result; 0 when it did
 * not, leaving *result untouched. "Handled with result 0" and "not handled" differ.
 * wparam and lparam are WPARAM (unsigned) and LPARAM (signed) as pointer-sized integers.
 */
NALVO_ENGINE_EXPORT int nalvo_view_controller_handle_top_level_window_proc(NalvoViewControllerRef controller,
                                                                           NalvoNativeWindow window, uint32_t message,
                                                                           uintptr_t wparam, intptr_t lparam,
                                                                           intptr_t* result);

/* The view's native window: the child window to parent into the top-level window. */
NALVO_ENGINE_EXPORT NalvoNativeWindow nalvo_view_get_native_window(NalvoViewRef view);

/* ---------------------------------------------------------------------------------------
 * Engine.
 */

NALVO_ENGINE_EXPORT void nalvo_engine_reload_system_fonts(NalvoEngineRef engine);

/*
 * A one-shot callback, called once on the window's thread when the engine presents its next
 * frame, then forgotten. Setting another replaces one not yet called; NULL clears it.
 */
typedef void (*NalvoNextFrameCallback)(void* user_data);
NALVO_ENGINE_EXPORT void nalvo_engine_set_next_frame_callback(NalvoEngineRef engine, NalvoNextFrameCallback callback,
                                                              void* user_data);

/* The registrar for a plug-in's registration name (ASCII). The same name gives the same
 * registrar; it lives as long as the engine. */
NALVO_ENGINE_EXPORT NalvoPluginRegistrarRef nalvo_engine_get_plugin_registrar(NalvoEngineRef engine,
                                                                              const char* plugin_name);
/* The engine's messenger, as the application sees it. */
NALVO_ENGINE_EXPORT NalvoMessengerRef nalvo_engine_get_messenger(NalvoEngineRef engine);

/* ---------------------------------------------------------------------------------------
 * Process-wide helpers, usable before any engine exists.
 */

/* Dots per inch of a monitor (96 is 100 %); 96 when it cannot be told. NULL: the primary. */
NALVO_ENGINE_EXPORT uint32_t nalvo_get_dpi_for_monitor(NalvoNativeMonitor monitor);
/* Re-attaches the engine's standard output and error to the process's, after the process
 * reopened them (for example on a new console). */
NALVO_ENGINE_EXPORT void nalvo_resync_output_streams(void);

/* ---------------------------------------------------------------------------------------
 * Plug-in registrar: what a plug-in keeps to open its channels.
 */

NALVO_ENGINE_EXPORT NalvoMessengerRef nalvo_plugin_registrar_get_messenger(NalvoPluginRegistrarRef registrar);
/* NULL when the engine has no view. */
NALVO_ENGINE_EXPORT NalvoViewRef nalvo_plugin_registrar_get_view(NalvoPluginRegistrarRef registrar);
/* The registration name the registrar was asked for. */
NALVO_ENGINE_EXPORT const char* nalvo_plugin_registrar_name(NalvoPluginRegistrarRef registrar);

/* A plug-in's one export: its registration function. */
typedef void (*NalvoPluginRegisterFunction)(NalvoPluginRegistrarRef registrar);

/* ---------------------------------------------------------------------------------------
 * Messenger: named channels between the application and the plug-ins.
 *
 * Delivery is queued on the engine's event loop: a send never runs a handler or a reply
 * callback before it returns, and messages on one messenger are delivered in the order in
 * which they were sent. Every message is answered exactly once: by the handler's
 * nalvo_messenger_send_response, or with an empty response when no handler is set for its
 * channel, when the handler is removed or the engine shuts down before answering. An empty
 * response means "not implemented". A second response to the same message is ignored.
 */

typedef struct NalvoPlatformMessage {
    size_t struct_size; /* sizeof(NalvoPlatformMessage) */
    const char* channel;
    const uint8_t* message;
    size_t message_size;
    const NalvoMessageResponseHandle* response_handle; /* for nalvo_messenger_send_response */
} NalvoPlatformMessage;

/* Called for each message sent to a channel; the message's storage lives only during the
 * call, the response handle until it has been answered. */
typedef void (*NalvoMessageCallback)(NalvoMessengerRef messenger, const NalvoPlatformMessage* message, void* user_data);
/* The answer to a sent message: data may be NULL when size is 0 (not implemented). */
typedef void (*NalvoBinaryReply)(const uint8_t* data, size_t size, void* user_data);

/* Answers 1 when the message was queued, 0 when it was not (no messenger, no channel). */
NALVO_ENGINE_EXPORT int nalvo_messenger_send(NalvoMessengerRef messenger, const char* channel, const uint8_t* message,
                                             size_t message_size);
/* As nalvo_messenger_send; reply (may be NULL) is called exactly once with the answer when
 * the message was queued, and never when it was not. */
NALVO_ENGINE_EXPORT int nalvo_messenger_send_with_reply(NalvoMessengerRef messenger, const char* channel,
                                                        const uint8_t* message, size_t message_size,
                                                        NalvoBinaryReply reply, void* user_data);
/* Answers a message; data is copied. Only the first answer per handle counts. */
NALVO_ENGINE_EXPORT void nalvo_messenger_send_response(NalvoMessengerRef messenger,
                                                       const NalvoMessageResponseHandle* handle, const uint8_t* data,
                                                       size_t data_size);
/* Sets the handler of a channel, replacing any; a NULL callback removes it. */
NALVO_ENGINE_EXPORT void nalvo_messenger_set_callback(NalvoMessengerRef messenger, const char* channel,
                                                      NalvoMessageCallback callback, void* user_data);

/* ---------------------------------------------------------------------------------------
 * Application library: what the engine hands to the application's entry point.
 */

typedef struct NalvoAppHost {
    size_t struct_size; /* sizeof(NalvoAppHost); later fields are appended */
    uint32_t api_version; /* NALVO_ENGINE_API_VERSION of the engine */
    NalvoMessengerRef messenger; /* the application's side of every channel */
    void* root_view; /* the engine's root view (a widget pointer with Qt) */
} NalvoAppHost;

/* The entry point; argv holds the project's arguments (UTF-8). The result is kept by the
 * engine for diagnostics only. */
typedef int (*NalvoAppEntry)(const NalvoAppHost* host, int argc, const char* const* argv);

#ifdef __cplusplus
}
#endif

#endif /* NALVO_ENGINE_H */
