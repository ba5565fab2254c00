#pragma once

// One chat image over the whole window: contain fit, wheel zoom (0.8 to 5 times), drag to pan,
// copy and save from the buttons, the context menu or Ctrl+C. The picture comes from the
// image cache the bubbles fill: an image already shown opens without a download.

#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>

#include <memory>

class QToolButton;

namespace nalvo {

class ChatViewHost;
class ProviderContainer;
class Timer;

namespace viewer_detail {

// The picture area: painting, zoom, pan, the closing tap, the menu and Ctrl+C.
class ViewerCanvas;

} // namespace viewer_detail

class ImageViewer final : public DialogPanel {
    Q_OBJECT
public:
    ImageViewer(ProviderContainer& providers, QString url, QWidget* parent = nullptr);
    ~ImageViewer() override;

    const QString& url() const { return url_; }
    bool busy() const { return busy_; }
    bool fromNetwork() const { return fromNetwork_; }
    // A spinner shows while a network picture has not arrived.
    bool showsSpinner() const { return fromNetwork_ && image_.isNull() && !failed_; }
    bool failed() const { return failed_; }
    const QImage& picture() const { return image_; }
    double zoom() const { return zoom_; }
    QWidget* canvas() const;
    QToolButton* copyButton() const { return copy_; }
    QToolButton* saveButton() const { return save_; }
    QToolButton* closeButton() const { return close_; }

    // The actions behind the buttons, the menu and Ctrl+C; one runs at a time.
    QCoro::Task<> copy();
    QCoro::Task<> save();

    QSize sizeHint() const override { return {100000, 100000}; }

    // Internal to the canvas.
    void zoomBy(double factor);
    void panBy(QPointF delta);
    QRectF pictureRect() const;
    QCoro::Task<> showMenu(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QCoro::Task<> _resolveProvider();
    void fillWindow();
    void layoutButtons();

    ProviderContainer& providers_;
    QString url_;
    bool busy_ = false;
    bool fromNetwork_ = false;
    bool failed_ = false;
    QImage image_;
    double zoom_ = 1.0;
    QPointF pan_;
    viewer_detail::ViewerCanvas* canvas_;
    QToolButton* copy_;
    QToolButton* save_;
    QToolButton* close_;
    std::unique_ptr<Timer> spin_;
    int spinStep_ = 0;
};

inline constexpr double kViewerMinZoom = 0.8;
inline constexpr double kViewerMaxZoom = 5.0;
// The picture is decoded to fit this many times the screen, and never past this edge.
inline constexpr double kViewerSharpZoom = 2.0;
inline constexpr int kViewerMaxEdge = 4096;

// Shows the viewer over context's window, on a barrier of 87 % black.
void _openImageViewer(ProviderContainer& providers, QWidget* context, const QString& url);

} // namespace nalvo
