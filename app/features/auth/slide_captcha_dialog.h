#pragma once

// The slide check before every SMS code: a board with a gap and a square piece that the user
// drags into it with the slider below. The drag's path is sampled, tested here first and then
// sent with the final position; the service answers with the ticket the SMS request carries.

#include "data/models/auth_models.h"
#include "libs/async/time_source.h"
#include "widgets/accessibility.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QAbstractButton;

namespace nalvo {

class ProviderContainer;

class TimeSource;
class Timer;
class SpinClock;

// Whether a drag's samples look like a hand moving the knob to offset: 8 to 4096 samples,
// starting at 12 or less, ending within 2 of offset, no step over 116, at most 77 backwards in
// all, and at least three different step sizes (steps of 0 left out).
bool slideTrailAccepted(const std::vector<int>& trail, int offset);

namespace detail {

// Rounds to the nearest integer, halves upwards.
int roundHalfUp(double value);

// Appends the sample of position (rounded, limited to 0..bound) unless it repeats the last
// one; a jump of more than 90 px is filled with samples 28 to 44 px apart.
void recordSlideSample(std::vector<int>& trail, double position, int bound);

class SlidePicture;
class SlideTrack;

} // namespace detail

class SlideCaptchaDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit SlideCaptchaDialog(ProviderContainer& providers, QWidget* parent = nullptr);
    ~SlideCaptchaDialog() override;

    // Opens the check over context's window; the ticket, or none when the user cancelled.
    static QCoro::Task<std::optional<QString>> show(QWidget* context, ProviderContainer& providers);

    const std::optional<SlidePuzzle>& puzzle() const { return puzzle_; }
    const QImage& boardImage() const { return boardImage_; }
    const QImage& pieceImage() const { return pieceImage_; }
    bool hasPictures() const { return puzzle_ && !boardImage_.isNull() && !pieceImage_.isNull(); }
    double position() const { return position_; }
    const std::vector<int>& trail() const { return trail_; }
    bool loading() const { return loading_; }
    bool verifying() const { return verifying_; }
    bool dragging() const { return dragging_; }
    const std::optional<QString>& error() const { return error_; }

    int boardWidth() const;
    int boardHeight() const;
    int pieceSize() const;

    // The largest position the knob takes (the puzzle's, 0 while there is none).
    int maxPosition() const;
    TimeSource& timeSource() const { return *time_; }

    // The drag as the knob reports it.
    void dragStart();
    void dragUpdate(double dx);
    void dragCancel();
    void dragEnd();

    QAbstractButton* refreshButton() const { return refresh_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QLabel* errorLabel() const { return errorLabel_; }
    detail::SlideTrack* track() const { return track_; }
    detail::SlidePicture* picture() const { return picture_; }

private:
    void _load();
    QCoro::Task<> loadTask();
    void _record();
    QCoro::Task<> checkTask(int offset, std::vector<int> trail);
    bool gone() const;
    void refreshView();

    ProviderContainer& providers_;
    TimeSource* time_;
    std::optional<SlidePuzzle> puzzle_;
    QImage boardImage_;
    QImage pieceImage_;
    std::chrono::steady_clock::time_point shownAt_;
    bool loading_ = false;
    bool verifying_ = false;
    std::optional<QString> error_;
    double position_ = 0.0;
    std::vector<int> trail_;
    std::unique_ptr<Timer> sampler_;
    bool dragging_ = false;

    QLabel* title_;
    QAbstractButton* refresh_;
    QLabel* hint_;
    detail::SlidePicture* picture_;
    detail::SlideTrack* track_;
    QLabel* errorLabel_;
    QAbstractButton* cancel_;
};

namespace detail {

// The board with the piece on it, or the grey panel while there is none.
class SlidePicture final : public QWidget, public AccessibleSource {
    Q_OBJECT
public:
    explicit SlidePicture(SlideCaptchaDialog* dialog);
    // A picture to assistive tools, named for what the check asks.
    QAccessibleInterface* makeAccessible() override;
    // Where the piece is drawn, in the picture's coordinates.
    QRect pieceRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SlideCaptchaDialog* dialog_;
    SpinClock* spin_;
};

// The 40 px slider track and its knob; drags on the knob drive the dialog. From the keyboard
// (a Tab stop, a slider to assistive tools) the arrows move the knob as a hand would: a first
// press moves it 2 px, presses that follow each other quickly (a held key) move it further
// each time, up to 12 px, Shift moves it 1 px, Home and End to either end; Enter or Space lets
// it go, which checks the position as a mouse release does.
class SlideTrack final : public QWidget, public AccessibleSource {
    Q_OBJECT
public:
    explicit SlideTrack(SlideCaptchaDialog* dialog);
    QRect knobRect() const;
    QString label() const;
    SlideCaptchaDialog* dialog() const { return dialog_; }
    // Moves the knob by dx as a keyboard drag (started by the first move), or to an end.
    void keyMove(double dx);
    // Lets a keyboard drag go: the position is checked.
    void keyRelease();
    // One arrow press towards direction (+1 right, -1 left), fine for one pixel: presses in
    // quick succession go further each time. A tool's Increase and Decrease are these too.
    void arrowStep(int direction, bool fine);

    QAccessibleInterface* makeAccessible() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SlideCaptchaDialog* dialog_;
    bool pressed_ = false;
    bool keyDrag_ = false;
    double lastX_ = 0;
    int run_ = 0; // keyboard moves in quick succession
    int lastDirection_ = 0;
    std::chrono::steady_clock::time_point lastKey_;
};

} // namespace detail

} // namespace nalvo
