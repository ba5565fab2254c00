#pragma once

// The Qt backing of the engine's C interface. The opaque handles of nalvo_engine.h are these
// structs. Tests and the Linux plug-in tests build an engine directly over a widget, without
// an application library.

#include "engine/qt/messenger.h"
#include "nalvo_engine.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct NalvoProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::string entryPoint;
    std::vector<std::string> arguments;
    int gpuPreference = 0;
    int reserved[2] = {0, 0};
};

struct NalvoView {
    QPointer<QWidget> widget;
};

struct NalvoPluginRegistrar {
    NalvoEngine* engine = nullptr;
    std::string name;
};

namespace nalvo::engine {

// Watches the root view's paints and carries the engine's queued calls.
class FramePump final : public QObject {
public:
    explicit FramePump(NalvoEngine& engine) : engine_(engine) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NalvoEngine& engine_;
};

// The folder of the running executable (from /proc/self/exe).
std::string executableFolder();
// `path` when absolute; else `path` below the executable's folder. Empty stays empty.
std::string resolveAgainstExecutable(const std::string& path);

} // namespace nalvo::engine

struct NalvoEngine {
    // `view` may be null (an engine without a view, as some tests use it).
    explicit NalvoEngine(NalvoView* view);
    ~NalvoEngine();
    NalvoEngine(const NalvoEngine&) = delete;
    NalvoEngine& operator=(const NalvoEngine&) = delete;

    nalvo::engine::MessageHub& hub() { return *hub_; }
    NalvoMessengerRef appMessenger() const { return hub_->messenger(nalvo::engine::Side::App); }
    NalvoMessengerRef platformMessenger() const { return hub_->messenger(nalvo::engine::Side::Platform); }
    NalvoView* view() const { return view_; }
    NalvoPluginRegistrarRef registrar(const std::string& name);

    void setNextFrameCallback(NalvoNextFrameCallback callback, void* user);
    // Renders the root view once on a later turn of the event loop (a hidden root is not
    // drawn: its frame is ready as it is); the next-frame callback follows. The first frame
    // of a hidden root is the first with the application's view in it: the window is shown at
    // that frame, and shown before, it would be an empty root of the engine's size, resized
    // and filled a moment later. A view that does not come within contentPatience() does not
    // keep the window from showing.
    void scheduleFrame();
    // The root gained a child widget.
    void contentAdded();
    static constexpr int kContentPatienceMs = 1000;
    void setContentPatienceMs(int ms) { contentPatienceMs_ = ms; }
    // A frame reached the screen (or the off-screen buffer): queue the pending callback.
    void framePresented();
    void reloadFonts();
    // Ends all traffic: see MessageHub::shutdown.
    void shutdown();

    int frames() const { return frames_; }

private:
    void presentFrame();

    std::unique_ptr<nalvo::engine::MessageHub> hub_;
    std::unique_ptr<nalvo::engine::FramePump> pump_;
    NalvoView* view_;
    std::map<std::string, std::unique_ptr<NalvoPluginRegistrar>> registrars_;
    NalvoNextFrameCallback nextFrame_ = nullptr;
    void* nextFrameUser_ = nullptr;
    bool frameScheduled_ = false;
    bool waitingForContent_ = false;
    bool patienceOver_ = false;
    int contentPatienceMs_ = kContentPatienceMs;
    int frames_ = 0;
};

struct NalvoViewController {
    std::unique_ptr<NalvoView> view;
    std::unique_ptr<NalvoEngine> engine;
    int entryResult = 0;
};
