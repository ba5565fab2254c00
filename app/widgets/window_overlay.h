#pragma once

// The layer of in-window pop-ups of one top-level window: the dialogs' barriers, in the order
// they opened, and above all of them the toast. Lives as a child of the window, so it ends
// with the window, and keeps its layers covering the window as it resizes.

#include "libs/async/time_source.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace nalvo {

namespace detail {
class ToastHandle;
}

// A widget with this property (an int, pixels from its own top) keeps the toast below that
// line while no dialog is open: the main window's headers, which name what is on screen.
inline constexpr const char* kToastClearanceProperty = "nalvoToastClearance";
// The same for a dialog open or not: the window's own title bar, which a toast never covers.
inline constexpr const char* kToastAlwaysClearanceProperty = "nalvoToastAlwaysClearance";
// A dialog panel with this property (an int, pixels from the window's top) stays below that
// line, which the window's own controls hold, and may use the room under it down to a small
// margin instead of keeping the same margin above and below.
inline constexpr const char* kPanelTopClearanceProperty = "nalvoPanelTopClearance";

class WindowOverlay final : public QObject {
    Q_OBJECT
public:
    // The overlay of context's top-level window, created on first use; null without a context.
    static WindowOverlay* of(QWidget* context);
    // What times the toasts and the turning busy marks of context's window (the system clock
    // unless a test says so).
    static void setTimeSource(QWidget* context, TimeSource& time);
    // That clock, without creating an overlay for a window that has none.
    static TimeSource& timeOf(const QWidget* context);

    QWidget* window() const { return window_; }
    TimeSource& time() const { return *time_; }

    // A full-window layer above everything shown so far (and below the toast).
    void addLayer(QWidget* layer);
    // Takes a layer out of the stack at once (it may be deleted later).
    void removeLayer(QWidget* layer);
    // The layer on top, or null when no dialog is open.
    QWidget* topLayer() const;
    // Puts the layers and the toast back in order: dialogs as they opened, the toast last.
    void restack();

    std::shared_ptr<detail::ToastHandle> activeToast() const { return toast_; }
    void setActiveToast(std::shared_ptr<detail::ToastHandle> toast);
    // The toast card on screen, for placing and stacking.
    void setToastWidget(QWidget* card);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowOverlay(QWidget* window);
    void layoutToast();

    QWidget* window_;
    TimeSource* time_;
    std::vector<QPointer<QWidget>> layers_;
    QPointer<QWidget> toastWidget_;
    std::shared_ptr<detail::ToastHandle> toast_;
};

} // namespace nalvo
