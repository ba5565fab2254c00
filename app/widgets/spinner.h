#pragma once

// The one turning busy mark of the client: a faint full ring with a turning arc. Its angle is
// read from the window's clock (`WindowOverlay::timeOf`), so a test on a fake clock sees it move
// exactly as far as it advanced time, and nothing turns while the mark is hidden.

#include "libs/async/time_source.h"

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QIcon;
class QPainter;

namespace nalvo {

inline constexpr int kSpinTurnMs = 900; // one full turn
inline constexpr int kSpinFrameMs = 40; // between two painted frames

// Degrees clockwise from twelve o'clock at a monotonic time.
qreal spinAngleAt(qint64 monotonicMs);
// One frame of the ring into box.
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal angle);
// One frame as an icon of size × size logical pixels (for buttons that show a busy mark).
QIcon spinnerIcon(const QColor& color, qreal angle, int size = 16);

// Drives the frames of the marks one widget paints. Either running (a widget that is all mark:
// a timer while the widget is shown) or pulsed (painted rows: each paint of a mark asks for
// the next frame, so the frames stop by themselves when no mark is painted any more). Hiding
// the widget drops the pending frame.
class SpinClock final : public QObject {
public:
    // frame runs once per frame; by default it repaints watched.
    explicit SpinClock(QWidget* watched, std::function<void()> frame = {});
    ~SpinClock() override;

    qreal angle() const;
    void setRunning(bool running);
    bool running() const { return running_; }
    // Asks for one more frame, unless one is pending or the widget is hidden.
    void pulse();
    // A frame is pending.
    bool ticking() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();

    QWidget* watched_;
    std::function<void()> frame_;
    bool running_ = false;
    std::unique_ptr<Timer> timer_;
};

// A widget that is only a turning ring, turning while shown.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 24, QWidget* parent = nullptr);
    // The accent colour unless one is set.
    void setColor(QColor color);
    QSize sizeHint() const override { return {size_, size_}; }
    qreal angle() const { return clock_->angle(); }
    bool ticking() const { return clock_->ticking(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QColor color_;
    SpinClock* clock_;
};

// Shows a turning white ring as the icon of a filled button while busy, and no icon otherwise.
void setButtonSpinning(QAbstractButton* button, bool busy, const QColor& color = Qt::white, int size = 16);

} // namespace nalvo
