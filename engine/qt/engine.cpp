#include "engine/qt/engine_internal.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <utility>

#include <filesystem>
#include <system_error>

namespace nalvo::engine {

bool FramePump::eventFilter(QObject* watched, QEvent* event)
{
    if (!engine_.view() || watched != engine_.view()->widget.data())
        return false;
    if (event->type() == QEvent::Paint)
        engine_.framePresented();
    else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
        engine_.contentAdded();
    return false;
}

std::string executableFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path().string();
}

std::string resolveAgainstExecutable(const std::string& path)
{
    if (path.empty())
        return {};
    const std::filesystem::path p(path);
    if (p.is_absolute())
        return p.lexically_normal().string();
    const std::string folder = executableFolder();
    if (folder.empty())
        return {};
    return (std::filesystem::path(folder) / p).lexically_normal().string();
}

} // namespace nalvo::engine

NalvoEngine::NalvoEngine(NalvoView* view)
    : hub_(std::make_unique<nalvo::engine::MessageHub>()), pump_(std::make_unique<nalvo::engine::FramePump>(*this)),
      view_(view)
{
    if (view_ && view_->widget)
        view_->widget->installEventFilter(pump_.get());
}

NalvoEngine::~NalvoEngine()
{
    shutdown();
    if (view_ && view_->widget)
        view_->widget->removeEventFilter(pump_.get());
}

NalvoPluginRegistrarRef NalvoEngine::registrar(const std::string& name)
{
    auto& slot = registrars_[name];
    if (!slot)
        slot.reset(new NalvoPluginRegistrar{this, name});
    return slot.get();
}

void NalvoEngine::setNextFrameCallback(NalvoNextFrameCallback callback, void* user)
{
    nextFrame_ = callback;
    nextFrameUser_ = callback ? user : nullptr;
}

void NalvoEngine::scheduleFrame()
{
    if (frameScheduled_)
        return;
    frameScheduled_ = true;
    QMetaObject::invokeMethod(
        pump_.get(), [this] { presentFrame(); }, Qt::QueuedConnection);
}

void NalvoEngine::presentFrame()
{
    frameScheduled_ = false;
    QWidget* root = view_ ? view_->widget.data() : nullptr;
    // A shown window paints itself now. A hidden one is not drawn: nobody would see that
    // picture (at start-up a full 1280×720 root, a good part of the time to the first frame),
    // and showing the window paints it anyway. Its frame is ready once the widgets exist.
    if (root && root->isVisible()) {
        root->repaint();
    } else if (root && nextFrame_ && !patienceOver_
               && !root->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!waitingForContent_) {
            waitingForContent_ = true;
            // A child of the pump, so it goes with the engine: a one-shot timer of the toolkit's
            // that has not fired when the event loop ends is never deleted.
            auto* patience = new QTimer(pump_.get());
            patience->setSingleShot(true);
            QObject::connect(patience, &QTimer::timeout, pump_.get(), [this, patience] {
                patience->deleteLater();
                patienceOver_ = true;
                if (std::exchange(waitingForContent_, false))
                    scheduleFrame();
            });
            patience->start(contentPatienceMs_);
        }
        return;
    }
    framePresented();
}

void NalvoEngine::contentAdded()
{
    // Queued: the view is still being made when it is parented to the root.
    if (std::exchange(waitingForContent_, false))
        scheduleFrame();
}

void NalvoEngine::framePresented()
{
    ++frames_;
    if (!nextFrame_)
        return;
    const NalvoNextFrameCallback callback = nextFrame_;
    void* user = nextFrameUser_;
    nextFrame_ = nullptr;
    nextFrameUser_ = nullptr;
    QMetaObject::invokeMethod(
        pump_.get(), [callback, user] { callback(user); }, Qt::QueuedConnection);
}

void NalvoEngine::reloadFonts()
{
    // Font lookups go through fontconfig, which sees new files by itself; what is left is to
    // let every widget lay out its text again.
    QWidget* root = view_ ? view_->widget.data() : nullptr;
    if (!root)
        return;
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(root, &change);
    for (QWidget* w : root->findChildren<QWidget*>()) {
        QEvent each(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(w, &each);
    }
    root->update();
}

void NalvoEngine::shutdown()
{
    nextFrame_ = nullptr;
    nextFrameUser_ = nullptr;
    hub_->shutdown();
}
