// The Win32 stand-in for the UI engine's embedding library: the runner links against it
// in the Windows lane so that it runs under Wine without a real engine. It keeps the C
// interface's contract (handles, the one-shot frame callback on the window thread, the
// queued messenger with exactly one answer per message) and takes its behaviour from the
// environment, read when a view controller is created:
//   NALVO_STUB_ENGINE              "missing": no engine and no view; "noview": no view
//   NALVO_STUB_FRAME_MS            the first frame this many ms after creation; "never"
//   NALVO_STUB_WORKING_GPU         frames only when the project's GPU preference is this
//   NALVO_STUB_SHOW_MS             the view shows its top-level window after this many ms
//   NALVO_STUB_CLOSE_AFTER_FRAME_MS  WM_CLOSE to the top-level window after the frame
//   NALVO_STUB_CLOSE_MS            WM_CLOSE to the top-level window after creation
//   NALVO_STUB_PROBE_CHANNELS      channels the "application" calls once at start
//   NALVO_STUB_DPI                 the DPI answered for every monitor
//   NALVO_STUB_SHUTDOWN_MS         destroying a controller whose engine never presented a
//                                  frame takes this long (a stuck engine is slow to end)
//   NALVO_STUB_RECORD              the record file (stub_record_win.h)

#define NALVO_ENGINE_BUILD
#include "nalvo_engine.h"

#include "engine/win32/stub_record_win.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

// Creating a view controller normally builds a hidden host window whose window procedure drives
// the rest: its timers raise the frame and show or close the top-level window, and posted messages
// advance one queue an item at a time. A sent message gets an id, waits in pending, reaches its
// channel's handler together with a response handle, and comes back through the same queue as a
// reply. The creating thread must pump messages, or queued traffic and the frame stay where they
// are. Projects are plain settings with no link to an engine. Destroying the controller shuts the
// engine down before freeing it.
struct NalvoProject {
    std::string assets;
    std::string icu;
    std::string app;
    std::string entry;
    std::vector<std::string> arguments;
    int gpuPreference = 0;
    int reserved[2] = {0, 0};
};

// Carries the message's id from the handler back to nalvo_messenger_send_response. The engine's
// unanswered map owns each handle and frees it once the message is answered, so a handler may keep
// the pointer for a late answer but must not free it.
struct NalvoMessageResponseHandle {
    std::uint64_t id;
};

// One messenger per engine serves the application's probes and the plug-ins alike. There is no
// notion of sides here: a message goes to whichever handler is set for its channel in the engine's
// single table.
struct NalvoMessenger {
    NalvoEngine* engine;
};

struct NalvoView {
    HWND window = nullptr;
};

struct NalvoPluginRegistrar {
    NalvoEngine* engine;
    std::string name;
};

namespace {

using nalvo::stub::environmentText;
using nalvo::stub::hexOf;
using nalvo::stub::record;

// Private to the host window and posted once per queued item. It carries no data itself;
// deliverOne() takes the oldest item instead.
constexpr UINT kDeliverMessage = WM_APP + 1;
// Timer ids are scoped to the host window and must differ from each other, since setting a timer
// under an id already in use replaces the earlier one.
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kShowTimer = 2;
constexpr UINT_PTR kCloseTimer = 3;
constexpr UINT_PTR kCloseAfterFrameTimer = 4;
constexpr wchar_t kHostClass[] = L"NalvoStubEngine.Host";
constexpr wchar_t kViewClass[] = L"NalvoStubEngine.View";

// Accepts nothing but decimal digits, so empty text, a sign, a space or a word such as "never"
// gives no value. "120" builds up as 1, 12, 120.
std::optional<int> environmentNumber(const wchar_t* name)
{
    const std::wstring text = environmentText(name);
    if (text.empty())
        return std::nullopt;
    int value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    return value;
}

std::string utf8Of(const std::wstring& text)
{
    if (text.empty())
        return {};
    // The first call measures and the second converts. Passing the explicit length instead of -1
    // keeps a terminator out of the count, so the string holds exactly the converted bytes.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string textOf(const char* s)
{
    return s ? s : "";
}

LRESULT CALLBACK hostProc(HWND, UINT, WPARAM, LPARAM);

// Window classes last for the whole process while controllers may come and go, so the flag makes
// later calls return before registering the same names again.
void registerClasses()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSW host{};
    host.lpfnWndProc = hostProc;
    host.hInstance = GetModuleHandleW(nullptr);
    host.lpszClassName = kHostClass;
    RegisterClassW(&host);
    WNDCLASSW view{};
    // The view needs no procedure of its own: the default one erases it with the white class
    // brush, which is all it ever draws.
    view.lpfnWndProc = DefWindowProcW;
    view.hInstance = GetModuleHandleW(nullptr);
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    view.lpszClassName = kViewClass;
    RegisterClassW(&view);
}

} // namespace

struct NalvoEngine {
    struct Handler {
        NalvoMessageCallback callback = nullptr;
        void* userData = nullptr;
    };
    struct Pending {
        NalvoBinaryReply reply = nullptr;
        void* userData = nullptr;
    };
    // One queue entry, either a message on its way to a handler or a reply on its way back. A
    // reply leaves channel empty, because the id alone leads to the callback in pending.
    struct Queued {
        bool isReply = false;
        std::uint64_t id = 0;
        std::string channel;
        std::string bytes;
    };

    HWND host = nullptr;
    NalvoView* view = nullptr;
    // Points back at the engine that contains it, and callers hold its address. The engine must
    // therefore stay at one address for life, which its heap allocation in
    // nalvo_view_controller_create ensures.
    NalvoMessenger messenger{this};
    std::map<std::string, std::unique_ptr<NalvoPluginRegistrar>> registrars;
    std::map<std::string, Handler> handlers;
    // Reply callbacks by message id, from the send until the reply is delivered. Messages sent
    // without a reply callback have an entry too, with a null callback.
    std::map<std::uint64_t, Pending> pending;
    // Messages handed to a handler that has not answered yet. The channel name is kept beside the
    // handle so that removing a handler can find the messages it leaves behind.
    std::map<std::uint64_t, std::pair<std::string, std::unique_ptr<NalvoMessageResponseHandle>>> unanswered;
    std::deque<Queued> queue;
    // Each name is allocated separately because probeReply receives a pointer to it; growing the
    // vector moves the owning pointers but not the strings.
    std::vector<std::unique_ptr<std::string>> probeNames;
    std::uint64_t nextId = 1;
    NalvoNextFrameCallback frameCallback = nullptr;
    void* frameUserData = nullptr;
    std::optional<int> closeAfterFrameMs;
    // Set by the first frame and read at destruction, where an engine that got this far skips the
    // simulated slow shutdown.
    bool presented = false;

    void post(Queued item)
    {
        queue.push_back(std::move(item));
        PostMessageW(host, kDeliverMessage, 0, 0);
    }

    // Queues the answer instead of calling the reply directly, so a sender's callback does not run
    // inside the handler that answers.
    void answer(std::uint64_t id, std::string bytes) { post(Queued{true, id, {}, std::move(bytes)}); }

    void deliverOne()
    {
        if (queue.empty())
            return;
        Queued item = std::move(queue.front());
        queue.pop_front();
        if (item.isReply) {
            const auto it = pending.find(item.id);
            if (it == pending.end())
                return;
            // The entry is copied and removed before the call, because the callback may send again
            // and so change the map.
            const Pending p = it->second;
            pending.erase(it);
            if (p.reply)
                p.reply(reinterpret_cast<const uint8_t*>(item.bytes.data()), item.bytes.size(), p.userData);
            return;
        }
        const auto handler = handlers.find(item.channel);
        if (handler == handlers.end() || !handler->second.callback) {
            // With no handler the sender still gets its reply: zero bytes, queued behind whatever
            // is already waiting.
            answer(item.id, {});
            return;
        }
        auto handle = std::make_unique<NalvoMessageResponseHandle>(NalvoMessageResponseHandle{item.id});
        const NalvoMessageResponseHandle* raw = handle.get();
        // Recorded before the handler runs, so that a handler answering from within its own
        // callback is already known to nalvo_messenger_send_response.
        unanswered[item.id] = {item.channel, std::move(handle)};
        // The message borrows the channel and bytes from the local item, so they are valid during
        // the handler call and no longer. The handle outlives the call.
        const NalvoPlatformMessage message{sizeof(NalvoPlatformMessage), item.channel.c_str(),
                                           reinterpret_cast<const uint8_t*>(item.bytes.data()), item.bytes.size(), raw};
        // A copy, because the handler may remove or replace itself during the call, which would
        // change the map entry.
        const Handler h = handler->second;
        h.callback(&messenger, &message, h.userData);
    }

    void frame()
    {
        presented = true;
        record("frame");
        // Clearing the slot before the call makes the callback one-shot, and a callback registered
        // from inside it is kept rather than wiped afterwards.
        const NalvoNextFrameCallback callback = std::exchange(frameCallback, nullptr);
        void* userData = std::exchange(frameUserData, nullptr);
        if (callback)
            callback(userData);
        if (closeAfterFrameMs)
            SetTimer(host, kCloseAfterFrameTimer, static_cast<UINT>(*closeAfterFrameMs), nullptr);
    }

    // The view starts as a child of the hidden host, so its root is the host until the runner
    // moves it into a window of its own. Until then this gives null, and the show and close timers
    // do nothing.
    HWND topLevel() const
    {
        if (!view || !view->window)
            return nullptr;
        const HWND root = GetAncestor(view->window, GA_ROOT);
        return root == host ? nullptr : root;
    }

    void shutDown()
    {
        // Whatever is still waiting for an answer hears "not implemented" now.
        auto waiting = std::exchange(pending, {});
        // Replies already queued but not delivered go too; their senders are still in the
        // moved-out entries and get the empty answer instead.
        queue.clear();
        unanswered.clear();
        for (const auto& [id, p] : waiting) {
            if (p.reply)
                p.reply(nullptr, 0, p.userData);
        }
        if (host) {
            // Detaching the engine first sends the messages that DestroyWindow raises to the
            // default procedure instead of an engine that is ending.
            SetWindowLongPtrW(host, GWLP_USERDATA, 0);
            DestroyWindow(host);
            host = nullptr;
        }
    }
};

struct NalvoViewController {
    std::unique_ptr<NalvoEngine> engine;
    std::unique_ptr<NalvoView> view;
};

namespace {

LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null while CreateWindowExW is still running and again during shutDown(); messages at those
    // times get default handling.
    auto* engine = reinterpret_cast<NalvoEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!engine)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == kDeliverMessage) {
        engine->deliverOne();
        return 0;
    }
    if (message == WM_TIMER) {
        // A window timer repeats until killed. Killing it before the work makes it one-shot, even
        // if a callback runs a message loop of its own.
        KillTimer(hwnd, wparam);
        switch (wparam) {
        case kFrameTimer:
            engine->frame();
            break;
        case kShowTimer:
            if (const HWND top = engine->topLevel()) {
                record("show");
                ShowWindow(top, SW_SHOWNORMAL);
            }
            break;
        case kCloseTimer:
        case kCloseAfterFrameTimer:
            if (const HWND top = engine->topLevel()) {
                record("close");
                PostMessageW(top, WM_CLOSE, 0, 0);
            }
            break;
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Receives a null pointer when shutDown() answers and a non-null one from the queue, even for zero
// bytes. A null is swapped for an empty string before the record line is built.
void probeReply(const uint8_t* data, size_t size, void* userData)
{
    const auto* channel = static_cast<const std::string*>(userData);
    record("reply channel=" + *channel + " data="
           + std::string(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const uint8_t*>("")), size));
}

} // namespace

extern "C" {

NalvoProjectRef nalvo_project_create(const char* assets_path, const char* icu_data_path, const char* app_library_path)
{
    auto* project = new NalvoProject;
    project->assets = textOf(assets_path);
    project->icu = textOf(icu_data_path);
    project->app = textOf(app_library_path);
    return project;
}

NalvoProjectRef nalvo_project_clone(NalvoProjectRef project)
{
    // A full copy with its own strings and arguments, so each project can be changed and destroyed
    // independently of the other.
    return project ? new NalvoProject(*project) : nullptr;
}

void nalvo_project_destroy(NalvoProjectRef project)
{
    delete project;
}

void nalvo_project_set_entry_point(NalvoProjectRef project, const char* name)
{
    if (project)
        project->entry = textOf(name);
}

void nalvo_project_set_arguments(NalvoProjectRef project, int argc, const char* const* argv)
{
    if (!project)
        return;
    // The new list replaces the old one entirely. A null argv or a count of zero leaves it empty,
    // and a null entry becomes an empty string so the later indexes still match.
    project->arguments.clear();
    for (int i = 0; i < argc && argv; ++i)
        project->arguments.push_back(textOf(argv[i]));
}

void nalvo_project_set_gpu_preference(NalvoProjectRef project, int preference)
{
    if (project)
        project->gpuPreference = preference;
}

void nalvo_project_set_reserved(NalvoProjectRef project, int index, int value)
{
    if (project && (index == 0 || index == 1))
        project->reserved[index] = value;
}

const char* nalvo_project_assets_path(NalvoProjectRef project)
{
    return project ? project->assets.c_str() : nullptr;
}

const char* nalvo_project_icu_data_path(NalvoProjectRef project)
{
    return project ? project->icu.c_str() : nullptr;
}

const char* nalvo_project_app_library_path(NalvoProjectRef project)
{
    return project ? project->app.c_str() : nullptr;
}

const char* nalvo_project_entry_point(NalvoProjectRef project)
{
    return project ? project->entry.c_str() : nullptr;
}

int nalvo_project_argument_count(NalvoProjectRef project)
{
    return project ? static_cast<int>(project->arguments.size()) : 0;
}

const char* nalvo_project_argument(NalvoProjectRef project, int index)
{
    if (!project || index < 0 || index >= static_cast<int>(project->arguments.size()))
        return nullptr;
    // The pointer refers to the project's own string and holds until the arguments are set again
    // or the project is destroyed.
    return project->arguments[static_cast<std::size_t>(index)].c_str();
}

int nalvo_project_gpu_preference(NalvoProjectRef project)
{
    return project ? project->gpuPreference : 0;
}

int nalvo_project_reserved(NalvoProjectRef project, int index)
{
    return project && (index == 0 || index == 1) ? project->reserved[index] : 0;
}

NalvoViewControllerRef nalvo_view_controller_create(int width, int height, NalvoProjectRef project)
{
    auto* controller = new NalvoViewController;
    const std::wstring mode = environmentText(L"NALVO_STUB_ENGINE");
    std::string line = "create size=" + std::to_string(width) + "x" + std::to_string(height);
    if (project) {
        line += " gpu=" + std::to_string(project->gpuPreference) + " reserved=" + std::to_string(project->reserved[0])
            + "," + std::to_string(project->reserved[1]) + " entry=" + project->entry + " assets=" + project->assets
            + " icu=" + project->icu + " app=" + project->app + " argc=" + std::to_string(project->arguments.size());
    }
    record(line);
    if (project) {
        for (std::size_t i = 0; i < project->arguments.size(); ++i)
            record("arg " + std::to_string(i) + " " + hexOf(project->arguments[i]));
    }
    if (mode == L"missing") {
        record("engine missing");
        // The caller gets a controller even here, but both its engine and its view getters return
        // null.
        return controller;
    }

    registerClasses();
    auto engine = std::make_unique<NalvoEngine>();
    engine->host =
        CreateWindowExW(0, kHostClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // From here hostProc can reach the engine. Moving the unique_ptr into the controller later
    // does not move the engine itself, so this pointer stays valid.
    SetWindowLongPtrW(engine->host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine.get()));
    if (mode != L"noview") {
        controller->view = std::make_unique<NalvoView>();
        controller->view->window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                                   engine->host, nullptr, GetModuleHandleW(nullptr), nullptr);
        engine->view = controller->view.get();
    } else {
        record("view missing");
    }

    const auto workingGpu = environmentNumber(L"NALVO_STUB_WORKING_GPU");
    // Without the variable every preference works. With it set to 1, a project with preference 0,
    // or no project at all, gets no frame timer and its engine never presents.
    const bool gpuWorks = !workingGpu || (project && project->gpuPreference == *workingGpu);
    const auto frameMs = environmentNumber(L"NALVO_STUB_FRAME_MS");
    // Needs its own test: environmentNumber() gives no value for "never", which value_or(0) below
    // would turn into a frame as soon as possible.
    const bool never = environmentText(L"NALVO_STUB_FRAME_MS") == L"never";
    if (gpuWorks && !never)
        SetTimer(engine->host, kFrameTimer, static_cast<UINT>(frameMs.value_or(0)), nullptr);
    if (const auto showMs = environmentNumber(L"NALVO_STUB_SHOW_MS"))
        SetTimer(engine->host, kShowTimer, static_cast<UINT>(*showMs), nullptr);
    if (const auto closeMs = environmentNumber(L"NALVO_STUB_CLOSE_MS"))
        SetTimer(engine->host, kCloseTimer, static_cast<UINT>(*closeMs), nullptr);
    engine->closeAfterFrameMs = environmentNumber(L"NALVO_STUB_CLOSE_AFTER_FRAME_MS");

    // The "application" asks each probed channel once as it starts; the calls are queued,
    // so they reach the plug-ins only after the runner has registered them.
    std::string channels = utf8Of(environmentText(L"NALVO_STUB_PROBE_CHANNELS"));
    // Splits at commas and skips empty names. For "a,,b" the first pass takes "a", the second
    // finds a comma right at start and sends nothing, and the third finds none, so the end is the
    // size, 4, and it takes "b"; start becomes 5 and the loop ends.
    for (std::size_t start = 0; start < channels.size();) {
        const std::size_t comma = std::min(channels.find(',', start), channels.size());
        if (comma > start) {
            engine->probeNames.push_back(std::make_unique<std::string>(channels.substr(start, comma - start)));
            const std::string& name = *engine->probeNames.back();
            static constexpr uint8_t hello[] = {'h', 'i'};
            nalvo_messenger_send_with_reply(&engine->messenger, name.c_str(), hello, sizeof hello, probeReply,
                                            engine->probeNames.back().get());
        }
        start = comma + 1;
    }
    controller->engine = std::move(engine);
    return controller;
}

void nalvo_view_controller_destroy(NalvoViewControllerRef controller)
{
    if (!controller)
        return;
    // Whether the thread's COM apartment is still open: the runner must end the engine
    // before it leaves the apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool comOpen = com == S_FALSE || com == RPC_E_CHANGED_MODE;
    if (SUCCEEDED(com))
        CoUninitialize();
    const auto shutdownMs = environmentNumber(L"NALVO_STUB_SHUTDOWN_MS");
    // Blocks the calling thread before anything is torn down, and only for an engine that
    // presented no frame.
    if (shutdownMs && controller->engine && !controller->engine->presented)
        Sleep(static_cast<DWORD>(*shutdownMs));
    record(std::string("destroy com=") + (comOpen ? "1" : "0"));
    if (controller->engine)
        controller->engine->shutDown();
    // A view still under the host was destroyed along with it in shutDown(), and one moved into
    // the runner's window may have gone with that window. IsWindow filters out both, leaving a
    // view that still exists.
    if (controller->view && controller->view->window && IsWindow(controller->view->window))
        DestroyWindow(controller->view->window);
    delete controller;
}

NalvoEngineRef nalvo_view_controller_get_engine(NalvoViewControllerRef controller)
{
    return controller ? controller->engine.get() : nullptr;
}

NalvoViewRef nalvo_view_controller_get_view(NalvoViewControllerRef controller)
{
    return controller ? controller->view.get() : nullptr;
}

void nalvo_view_controller_force_redraw(NalvoViewControllerRef controller)
{
    if (!controller || !controller->view)
        return;
    record("redraw");
    InvalidateRect(controller->view->window, nullptr, TRUE);
}

int nalvo_view_controller_handle_top_level_window_proc(NalvoViewControllerRef, NalvoNativeWindow, uint32_t, uintptr_t,
                                                       intptr_t, intptr_t*)
{
    return 0;
}

NalvoNativeWindow nalvo_view_get_native_window(NalvoViewRef view)
{
    return view ? view->window : nullptr;
}

void nalvo_engine_reload_system_fonts(NalvoEngineRef engine)
{
    if (engine)
        record("fonts");
}

void nalvo_engine_set_next_frame_callback(NalvoEngineRef engine, NalvoNextFrameCallback callback, void* user_data)
{
    if (!engine)
        return;
    // Holds one callback: a new one replaces the old without calling it, and null clears it. This
    // starts no timer, so the callback waits for the frame set up at creation.
    engine->frameCallback = callback;
    engine->frameUserData = callback ? user_data : nullptr;
}

NalvoPluginRegistrarRef nalvo_engine_get_plugin_registrar(NalvoEngineRef engine, const char* plugin_name)
{
    if (!engine)
        return nullptr;
    const std::string name = textOf(plugin_name);
    // The first request for a name creates its registrar and later ones return the same object.
    // The engine owns it, so the pointer must not be used after the controller is destroyed.
    auto& slot = engine->registrars[name];
    if (!slot)
        slot = std::make_unique<NalvoPluginRegistrar>(NalvoPluginRegistrar{engine, name});
    record("registrar " + name);
    return slot.get();
}

NalvoMessengerRef nalvo_engine_get_messenger(NalvoEngineRef engine)
{
    return engine ? &engine->messenger : nullptr;
}

uint32_t nalvo_get_dpi_for_monitor(NalvoNativeMonitor)
{
    // Zero or text that is not a number falls back to 96, the Windows DPI for 100% scaling.
    if (const auto dpi = environmentNumber(L"NALVO_STUB_DPI"); dpi && *dpi > 0)
        return static_cast<uint32_t>(*dpi);
    return 96;
}

void nalvo_resync_output_streams(void)
{
    record("resync");
}

NalvoMessengerRef nalvo_plugin_registrar_get_messenger(NalvoPluginRegistrarRef registrar)
{
    return registrar ? &registrar->engine->messenger : nullptr;
}

NalvoViewRef nalvo_plugin_registrar_get_view(NalvoPluginRegistrarRef registrar)
{
    return registrar ? registrar->engine->view : nullptr;
}

const char* nalvo_plugin_registrar_name(NalvoPluginRegistrarRef registrar)
{
    return registrar ? registrar->name.c_str() : nullptr;
}

int nalvo_messenger_send(NalvoMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size)
{
    return nalvo_messenger_send_with_reply(messenger, channel, message, message_size, nullptr, nullptr);
}

int nalvo_messenger_send_with_reply(NalvoMessengerRef messenger, const char* channel, const uint8_t* message,
                                    size_t message_size, NalvoBinaryReply reply, void* user_data)
{
    // A refused send returns 0 and does not call the reply. The host is null once shutDown() has
    // finished, so later sends end here.
    if (!messenger || !channel || !messenger->engine->host)
        return 0;
    NalvoEngine& engine = *messenger->engine;
    const std::uint64_t id = engine.nextId++;
    engine.pending[id] = {reply, user_data};
    // A null message is queued as zero bytes whatever size was given.
    engine.post({false, id, channel, std::string(reinterpret_cast<const char*>(message), message ? message_size : 0)});
    return 1;
}

void nalvo_messenger_send_response(NalvoMessengerRef messenger, const NalvoMessageResponseHandle* handle,
                                   const uint8_t* data, size_t data_size)
{
    if (!messenger || !handle)
        return;
    NalvoEngine& engine = *messenger->engine;
    const auto it = engine.unanswered.find(handle->id);
    if (it == engine.unanswered.end() || it->second.second.get() != handle)
        return; // answered before
    const std::uint64_t id = handle->id;
    engine.unanswered.erase(it);
    engine.answer(id, std::string(reinterpret_cast<const char*>(data), data ? data_size : 0));
}

void nalvo_messenger_set_callback(NalvoMessengerRef messenger, const char* channel, NalvoMessageCallback callback,
                                  void* user_data)
{
    if (!messenger || !channel)
        return;
    NalvoEngine& engine = *messenger->engine;
    if (callback) {
        // Handlers are looked up at delivery, so messages still queued go to the new handler.
        // Those the previous handler already received stay open for it to answer.
        engine.handlers[channel] = {callback, user_data};
        return;
    }
    engine.handlers.erase(channel);
    // Messages the removed handler never answered are answered empty.
    for (auto it = engine.unanswered.begin(); it != engine.unanswered.end();) {
        if (it->second.first == channel) {
            // Erasing during this walk is sound because answer() merely queues the reply; no
            // callback runs here that could change the map.
            engine.answer(it->first, {});
            it = engine.unanswered.erase(it);
        } else {
            ++it;
        }
    }
}

} // extern "C"
