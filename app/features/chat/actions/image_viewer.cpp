/*
 * Shows one chat picture over the whole window and lets the user zoom, drag, copy and save it. A
 * transparent canvas child takes the mouse and keyboard input and passes it to the viewer, which
 * holds the zoom and pan and paints the picture beneath it. Loading starts in the constructor and
 * ends in either a picture or the failed state. Copy and save share one busy flag, whether started
 * by button, menu or key. The viewer can be closed during any wait, so its coroutines test a
 * guarded pointer before they touch members again.
 */
#include "features/chat/actions/image_viewer.h"

#include "core/network/api_endpoints.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/chat/actions/image_export.h"
#include "features/chat/actions/message_menu.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/accessibility.h"
#include "widgets/focus_ring.h"
#include "widgets/image_cache.h"
#include "widgets/toast.h"
#include "libs/async/detach.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace nalvo {

namespace viewer_detail {

// The picture to assistive tools: a graphic named for what it shows (loading, failed).
class CanvasAccessible final : public QAccessibleWidget {
public:
    CanvasAccessible(QWidget* canvas, const ImageViewer* viewer)
        : QAccessibleWidget(canvas, QAccessible::Graphic), viewer_(viewer)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("图片");
        // Failure is tested before the null picture, because a failed load leaves the picture null
        // too and would otherwise be announced as still loading.
        if (t == QAccessible::Description && viewer_) {
            if (viewer_->failed())
                return QStringLiteral("加载失败");
            if (viewer_->picture().isNull())
                return QStringLiteral("加载中");
            // This is the decoded size in pixels, which can be smaller than the stored photo
            // because loading bounds it.
            const QSize size = viewer_->picture().size();
            return QString::number(size.width()) + QStringLiteral(" × ") + QString::number(size.height());
        }
        return QAccessibleWidget::text(t);
    }

private:
    // Guarded, so a query arriving after the viewer is gone falls back to the base class's text.
    QPointer<const ImageViewer> viewer_;
};

// Draws nothing itself. It turns input into calls on the viewer and tells a tap, which closes,
// from a drag, which pans.
class ViewerCanvas final : public QWidget, public AccessibleSource {
public:
    explicit ViewerCanvas(ImageViewer* viewer) : QWidget(viewer), viewer_(viewer)
    {
        ensureAccessibility();
        setObjectName(QStringLiteral("imageViewerCanvas"));
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QAccessibleInterface* makeAccessible() override { return new CanvasAccessible(this, viewer_); }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // Qt reports 120 units for one notch of a common wheel, and finer devices send fractions
        // of that. Two notches up give 1.15 squared, about 1.32, and one notch down divides by
        // 1.15, so equal turns cancel out unless a zoom limit was hit. A purely horizontal scroll
        // gives zero and is skipped.
        const double notches = event->angleDelta().y() / 120.0;
        if (notches != 0)
            viewer_->zoomBy(std::pow(1.15, notches));
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::RightButton) {
            // The point is copied out now because the event does not outlive this handler, while
            // the menu task does.
            detach(viewer_->showMenu(event->globalPosition().toPoint()), "image viewer: the context menu");
            event->accept();
            return;
        }
        if (event->button() == Qt::LeftButton) {
            pressAt_ = event->position();
            last_ = pressAt_;
            dragged_ = false;
            pressed_ = true;
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressed_)
            return;
        const QPointF now = event->position();
        // Small jitter still counts as a tap: a move of (3, 0) stays below the limit, while (2, 2)
        // reaches it. Once set, the flag stays until the next left press, so dragging back to the
        // start does not close the viewer.
        if (!dragged_ && (now - pressAt_).manhattanLength() >= 4)
            dragged_ = true;
        if (dragged_) {
            // On the first drag step last_ is still the press point, so the pixels spent reaching
            // the threshold are included and the picture does not lag behind the pointer.
            viewer_->panBy(now - last_);
            last_ = now;
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !pressed_)
            return;
        pressed_ = false;
        // A tap (no drag) closes the viewer.
        if (!dragged_)
            viewer_->reject();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Only the Ctrl bit is tested, so Ctrl+C with a further modifier copies as well.
        if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
            detach(viewer_->copy(), "image viewer: copying the picture");
            event->accept();
            return;
        }
        event->ignore(); // Escape and the rest go on to the dialog
    }

private:
    // The viewer is the canvas's parent and owns it, so a plain pointer is enough.
    ImageViewer* viewer_;
    QPointF pressAt_;
    QPointF last_;
    bool pressed_ = false;
    bool dragged_ = false;
};

} // namespace viewer_detail

namespace {

constexpr int kButtonEdge = 40;
constexpr int kButtonGap = 8;
constexpr int kButtonInset = 20;
constexpr int kButtonIcon = 21;

// The largest picture the viewer decodes, in device pixels.
QSize viewerPictureBound()
{
    // Without a screen, 1920 by 1080 at ratio 1 is assumed, which gives a bound of 3840 by 2160.
    // At ratio 1.5 the same screen gives 5760 by 3240, and the edge limit cuts that to 4096 by
    // 3240, each side on its own.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize logical = screen ? screen->size() : QSize(1920, 1080);
    const qreal dpr = screen ? screen->devicePixelRatio() : 1.0;
    const QSize bound = (QSizeF(logical) * dpr * kViewerSharpZoom).toSize();
    return bound.boundedTo(QSize(kViewerMaxEdge, kViewerMaxEdge));
}

// Clicking such a button does not take the keyboard focus, so Ctrl+C on the picture keeps working
// afterwards. The corner radius is half the edge, 20 of 40 pixels, which makes the button a
// circle.
QToolButton* roundButton(IconKind icon, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setToolTip(tip); // own text
    b->setAccessibleName(tip);
    // Tab reaches them (the focus starts on the picture, whose keys are the viewer's).
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(kButtonEdge, kButtonEdge);
    b->setIcon(themeIcon(icon, Qt::white, kButtonIcon));
    b->setIconSize(QSize(kButtonIcon, kButtonIcon));
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral("QToolButton{background:rgba(255,255,255,36);border:none;border-radius:%1px;}"
                                    "QToolButton:hover{background:rgba(255,255,255,60);}")
                         .arg(kButtonEdge / 2));
    addFocusRing(b, kButtonEdge / 2.0);
    return b;
}

} // namespace

// The canvas is created before the buttons, which puts it first in the tab order and below them in
// the stack. Members are initialised in the order the class declares them, so reordering the
// fields changes both.
ImageViewer::ImageViewer(ProviderContainer& providers, QString url, QWidget* parent)
    : DialogPanel(parent), providers_(providers), url_(std::move(url)), canvas_(new viewer_detail::ViewerCanvas(this)),
      copy_(roundButton(IconKind::copy, QStringLiteral("复制"), this)),
      save_(roundButton(IconKind::download, QStringLiteral("保存"), this)),
      close_(roundButton(IconKind::close, QStringLiteral("关闭"), this))
{
    setObjectName(QStringLiteral("imageViewer"));
    setAccessibleName(QStringLiteral("查看图片"));
    setContentsMargins(0, 0, 0, 0);
    // Tab goes round the picture and the buttons from left to right: the order they are made in.
    setAttribute(Qt::WA_TranslucentBackground);
    connect(copy_, &QToolButton::clicked, this, [this] { detach(copy(), "image viewer: copying the picture"); });
    connect(save_, &QToolButton::clicked, this, [this] { detach(save(), "image viewer: saving the picture"); });
    connect(close_, &QToolButton::clicked, this, [this] { reject(); });
    // Kept last, because the task runs right away up to its first suspension and already uses the
    // members set above.
    detach(_resolveProvider(), "image viewer: finding the picture's source");
}

ImageViewer::~ImageViewer() = default;

QWidget* ImageViewer::canvas() const
{
    return canvas_;
}

// Loads the picture in two steps: it first decides whether a spinner is needed, then waits for the
// decoded image. Every outcome while the viewer lives stops the timer.
QCoro::Task<> ImageViewer::_resolveProvider()
{
    QPointer<ImageViewer> self(this);
    std::shared_ptr<ImageLoader> loader;
    QString key;
    try {
        loader = providers_.read(imageLoaderProvider);
        key = stableImageCacheKey(url_);
        // A cached file is drawn without a spinner; anything else comes from the network.
        fromNetwork_ = !loader->hasCachedFile(key);
    } catch (...) {
        // When the loader itself could not be read, it stays null and the viewer fails below. When
        // only the cache check threw, the load is still tried, with the spinner on.
        fromNetwork_ = true;
    }
    if (fromNetwork_) {
        TimeSource& clock = providers_.read(serviceSettingsProvider).clock();
        // The viewer owns the timer, so the captured pointer cannot outlive it. Twelve steps of 30
        // degrees make one turn in 960 ms.
        spin_ = clock.every(std::chrono::milliseconds(80), [this] {
            ++spinStep_;
            update();
        });
    }
    update();
    if (!loader) {
        failed_ = true;
        spin_.reset();
        co_return;
    }
    try {
        // Decoded at the size it can show, not the photo's: brought down to fit twice the
        // screen (sharp up to a zoom of two in a window filling it), and not kept in the memory
        // cache once the viewer closes.
        ImageRequest request{QUrl(url_), key, viewerPictureBound(), ImageFit::within, false};
        QImage image = co_await loader->load(request);
        if (!self)
            co_return;
        image_ = std::move(image);
    } catch (...) {
        // The load can also fail after the viewer was closed, so this branch needs the same test
        // as the successful one.
        if (!self)
            co_return;
        failed_ = true;
    }
    spin_.reset();
    update();
    // The canvas's description has just changed from loading to the size or the failure, and
    // assistive tools learn of it only through this event.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(canvas_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

// A call made while a copy or save is running is dropped, not queued. The helper reports failures
// as false and does not throw them, so the flag is cleared whenever the viewer is still there.
QCoro::Task<> ImageViewer::copy()
{
    if (busy_)
        co_return;
    busy_ = true;
    QPointer<ImageViewer> self(this);
    const bool copied = co_await _copyImageToClipboard(providers_, url_);
    if (!self)
        co_return;
    busy_ = false;
    if (copied)
        detach(showAppToast(this, QStringLiteral("图片已复制")), "image viewer: confirming the copy");
    else
        detach(showAppToast(this, QStringLiteral("复制失败"), ToastOptions{.isError = true}),
               "image viewer: reporting a failed copy");
}

// The busy flag stays set while the file dialog is open, so a copy started meanwhile does nothing.
QCoro::Task<> ImageViewer::save()
{
    if (busy_)
        co_return;
    busy_ = true;
    QPointer<ImageViewer> self(this);
    QPointer<QWidget> context(this);
    const std::optional<QString> path = co_await _saveImageToDisk(providers_, context, url_);
    if (!self)
        co_return;
    busy_ = false;
    // An empty path stands for a cancelled dialog as well as for a failure, so only a completed
    // save is announced.
    if (path)
        detach(showAppToast(this, QStringLiteral("已保存到本地")), "image viewer: confirming the save");
}

// The menu answers with an action's name, which is mapped back to the enum. An unknown name
// matches neither branch. No member is used after the inner waits, so the guard is tested just
// once.
QCoro::Task<> ImageViewer::showMenu(QPoint globalPos)
{
    QPointer<ImageViewer> self(this);
    const std::vector<MessageMenuEntry> entries{{MessageAction::copy, QStringLiteral("复制"), IconKind::copy},
                                                {MessageAction::save, QStringLiteral("保存"), IconKind::download}};
    QMenu* menu = makeMessageMenu(entries, this);
    menu->setObjectName(QStringLiteral("imageViewerMenu"));
    const std::optional<QString> value = co_await popUpMenuAndWait(menu, globalPos);
    if (!self || !value)
        co_return;
    const std::optional<MessageAction> action = messageActionNamed(*value);
    if (action == MessageAction::copy)
        co_await copy();
    else if (action == MessageAction::save)
        co_await save();
}

void ImageViewer::zoomBy(double factor)
{
    // Clamping the stored value means turning back takes effect at once: 4.5 times 1.15 would be
    // 5.175, is kept at 5.0, and the next notch down shrinks from there.
    zoom_ = std::clamp(zoom_ * factor, kViewerMinZoom, kViewerMaxZoom);
    update();
}

// The offset is in widget pixels and is not scaled by the zoom, so the picture follows the pointer
// one to one at every zoom.
void ImageViewer::panBy(QPointF delta)
{
    pan_ += delta;
    update();
}

QRectF ImageViewer::pictureRect() const
{
    // Also keeps the divisions below away from an empty picture.
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF natural = image_.deviceIndependentSize();
    // The smaller ratio makes the whole picture fit, enlarging small ones too. A 1600 by 1200
    // picture in an 800 by 800 window gets 0.5 and is shown as 800 by 600 at (0, 100). Zoom 2
    // makes it 1600 by 1200 at (-400, -200), growing around its own centre.
    const double fit = std::min(width() / natural.width(), height() / natural.height());
    const QSizeF shown = natural * fit * zoom_;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + pan_;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

// Paints exactly one state, in order of precedence: picture, failure, spinner. While a cached file
// is still being read nothing is drawn, which avoids a brief flash of the spinner.
void ImageViewer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor soft(255, 255, 255, 138); // white at 54 %
    if (!image_.isNull()) {
        p.drawImage(pictureRect(), image_);
    } else if (failed_) {
        const QRectF box(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48);
        paintIcon(p, IconKind::brokenImage, box, soft);
    } else if (fromNetwork_) {
        const QRectF box(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
        QPen pen(soft, 3.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Angles are in sixteenths of a degree and positive ones run counterclockwise, so the
        // negative start turns the arc clockwise: step 3 starts at -90 degrees. The inset of 2
        // keeps the 3.5 pixel pen inside the box.
        p.drawArc(box.adjusted(2, 2, -2, -2), -(spinStep_ * 30) * 16, 270 * 16);
    }
}

void ImageViewer::resizeEvent(QResizeEvent* event)
{
    DialogPanel::resizeEvent(event);
    canvas_->setGeometry(rect());
    layoutButtons();
    // Queued so that the geometry is not changed from inside its own resize event, and the host
    // can finish placing the panel first. The call is dropped if the viewer is destroyed before it
    // runs.
    QMetaObject::invokeMethod(
        this, [this] { fillWindow(); }, Qt::QueuedConnection);
}

void ImageViewer::moveEvent(QMoveEvent* event)
{
    DialogPanel::moveEvent(event);
    QMetaObject::invokeMethod(
        this, [this] { fillWindow(); }, Qt::QueuedConnection);
}

// Setting the geometry sends new move or resize events, which queue this method again. The
// comparison ends that cycle once the viewer matches its parent.
void ImageViewer::fillWindow()
{
    // The host centres panels within a margin; the viewer takes the whole window.
    if (QWidget* host = parentWidget(); host && geometry() != host->rect())
        setGeometry(host->rect());
}

void ImageViewer::layoutButtons()
{
    // Places the buttons from the right edge inwards: at a width of 800 close is at 740, save at
    // 692 and copy at 644. Raising them keeps them above the canvas, which covers the whole viewer
    // and would otherwise take their clicks.
    int x = width() - kButtonInset - kButtonEdge;
    for (QToolButton* b : {close_, save_, copy_}) {
        b->move(x, kButtonInset);
        b->raise();
        x -= kButtonEdge + kButtonGap;
    }
}

// Returns at once while the viewer stays open, and its result is not used. The viewer keeps a
// reference to the providers, so they must outlive it.
void _openImageViewer(ProviderContainer& providers, QWidget* context, const QString& url)
{
    if (!context || url.isEmpty())
        return;
    auto* viewer = new ImageViewer(providers, url);
    DialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 222); // 87 % black
    detach(showDialog<bool>(context, viewer, options), "image viewer: showing the viewer");
}

} // namespace nalvo
