/*
 * Has the user drag a puzzle piece to its gap, screens the recorded movement locally, then asks
 * AuthApi to check it and closes with the ticket. The track turns mouse, keyboard and assistive
 * input into dragStart, dragUpdate and then dragEnd or dragCancel on the dialog, which holds the
 * position, the trail and the puzzle that both child widgets read when painting. While a load or a
 * check runs, drags are refused. Either coroutine can outlast the dialog, so after an await each
 * one looks at its QPointer and gone() before touching a member. A failed check brings a new
 * puzzle; a trail refused locally keeps the present one.
 */
#include "features/auth/slide_captcha_dialog.h"

#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/signin_widgets.h"
#include "providers.h"
#include "widgets/focus_ring.h"
#include "widgets/spinner.h"
#include "libs/async/detach.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace nalvo {

namespace {

// These sizes hold the layout until the first puzzle arrives. The largest offset is the width less
// the piece: 280 - 48 = 232.
constexpr int kDefaultWidth = 280;
constexpr int kDefaultHeight = 148;
constexpr int kDefaultPiece = 48;
constexpr int kDefaultMaxOffset = 232;
constexpr int kTrackHeight = 40;
constexpr auto kSamplePeriod = std::chrono::milliseconds(30);
// The least time between a puzzle appearing and its check being sent; checkTask waits out what is
// left.
constexpr auto kMinimumShown = std::chrono::milliseconds(450);

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

QLabel* plainLabel(QWidget* parent, int px, QFont::Weight weight = QFont::Normal)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(themeFont(px, weight));
    return l;
}

// Pixels of a valid puzzle copied into an image of its own (the bytes may go away).
QImage imageOf(const QByteArray& rgba, int width, int height)
{
    // This constructor wraps the buffer without copying or measuring it, so rgba must hold width *
    // 4 bytes for each row: 165,760 for 280 by 148. loadTask calls isValid() before it comes here.
    const QImage view(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                      QImage::Format_RGBA8888);
    return view.copy();
}

class RefreshButton final : public QToolButton {
public:
    explicit RefreshButton(QWidget* parent) : QToolButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(28, 28);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        paintSigninIcon(p, SigninIcon::refresh, QRectF(4, 4, 20, 20), isEnabled() ? t.text : t.border);
    }
};

} // namespace

// ---- the trail rules ----------------------------------------------------------------------

bool slideTrailAccepted(const std::vector<int>& trail, int offset)
{
    // A trail needs 8 to 4096 points. Since recordSlideSample drops repeats, these are changes of
    // position and not moments in time.
    if (trail.size() < 8 || trail.size() > 4096)
        return false;
    // The drag has to begin near the left end. If a cancelled drag left the knob at 50, the next
    // trail starts at 50 and is refused, and dragEnd then puts the knob back to 0.
    if (trail.front() > 12)
        return false;
    // The trail must end within 2 pixels of the offset to be sent. The wider type keeps the
    // subtraction from overflowing.
    if (std::abs(static_cast<long long>(trail.back()) - offset) > 2)
        return false;
    long long backwards = 0;
    std::set<long long> stepSizes;
    for (std::size_t i = 1; i < trail.size(); ++i) {
        const long long step = static_cast<long long>(trail[i]) - trail[i - 1];
        if (step == 0)
            continue;
        // Trails from recordSlideSample stay below this limit, because it splits jumps until at
        // most 90 pixels remain.
        if (std::llabs(step) > 116)
            return false;
        if (step < 0)
            backwards += -step;
        stepSizes.insert(step);
    }
    // Small corrections to the left are allowed, up to 77 pixels in total. Steps keep their sign,
    // so 3 and -3 count as two sizes. The trail 0, 2, 5, 9, 14, 20, 27, 35 has seven sizes and
    // passes for offset 35; one that moves 5 pixels every time has a single size and fails.
    return backwards <= 77 && stepSizes.size() >= 3;
}

namespace detail {

// Halves go up even below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
// Trail, offset and painting share this function, so the place shown is the place sent.
int roundHalfUp(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}

void recordSlideSample(std::vector<int>& trail, double position, int bound)
{
    // A negative bound counts as 0, since std::clamp needs its lower limit not to exceed the upper
    // one.
    const int v = std::clamp(roundHalfUp(position), 0, std::max(0, bound));
    if (trail.empty()) {
        trail.push_back(v);
        return;
    }
    // A knob at rest adds nothing, and a position recorded by both the timer and a move is kept
    // once.
    if (v == trail.back())
        return;
    int c = trail.back();
    const int s = v > c ? 1 : -1;
    // A long jump is filled in with steps of 28 to 44 pixels, which cannot overshoot as more than
    // 90 remain. From 0 to 232 the distance 232 gives 232 % 17 + 28 = 39, then come 73, 107, 141
    // and 175; 57 pixels are left, so the loop ends and 232 is added last.
    while (std::abs(v - c) > 90) {
        const int d = std::abs(v - c);
        c += s * ((d % 17) + 28);
        trail.push_back(c);
    }
    trail.push_back(v);
}

} // namespace detail

// ---- the dialog ---------------------------------------------------------------------------

SlideCaptchaDialog::SlideCaptchaDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), providers_(providers), time_(&providers.read(serviceSettingsProvider).clock()),
      shownAt_(time_->monotonic())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 4);
    column->setSpacing(10);

    auto* head = new QHBoxLayout;
    title_ = plainLabel(this, Theme::fontTitle, QFont::DemiBold);
    title_->setText(u("安全验证"));
    refresh_ = new RefreshButton(this);
    refresh_->setToolTip(u("换一张"));
    refresh_->setAccessibleName(u("换一张"));
    connect(refresh_, &QAbstractButton::clicked, this, [this] { _load(); });
    head->addWidget(title_);
    head->addStretch(1);
    head->addWidget(refresh_);
    column->addLayout(head);

    hint_ = plainLabel(this, Theme::fontSmall + 1);
    hint_->setText(u("拖动下方滑块，把拼图移到缺口处"));
    column->addWidget(hint_);

    picture_ = new detail::SlidePicture(this);
    column->addWidget(picture_);
    track_ = new detail::SlideTrack(this);
    column->addWidget(track_);

    errorLabel_ = plainLabel(this, Theme::fontSmall + 1);
    errorLabel_->setWordWrap(true);
    errorLabel_->hide();
    column->addWidget(errorLabel_);

    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    auto* cancel = new LinkButton(u("取消"), this);
    cancel->setMuted(true);
    cancel_ = cancel;
    connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
    foot->addWidget(cancel_);
    column->addLayout(foot);

    // Both calls touch the child widgets, so they come after all of these exist. A QCoro task runs
    // at once up to its first suspension, so the load is already under way when the constructor
    // returns.
    refreshView();
    _load();
}

SlideCaptchaDialog::~SlideCaptchaDialog()
{
    // The timer's callback holds a bare this, so it goes before the rest of the dialog is taken
    // down.
    sampler_.reset();
}

QCoro::Task<std::optional<QString>> SlideCaptchaDialog::show(QWidget* context, ProviderContainer& providers)
{
    auto* panel = new SlideCaptchaDialog(providers);
    DialogOptions options;
    // A press beside the panel does not count as cancelling; the cancel button does that through
    // reject().
    options.dismissOnBarrier = false;
    std::optional<QString> ticket = co_await showDialog<QString>(context, panel, options);
    co_return ticket;
}

// The old puzzle stays in place during a reload, so the panel falls back to the default size only
// before the first one has loaded.
int SlideCaptchaDialog::boardWidth() const
{
    return puzzle_ ? static_cast<int>(puzzle_->width) : kDefaultWidth;
}
int SlideCaptchaDialog::boardHeight() const
{
    return puzzle_ ? static_cast<int>(puzzle_->height) : kDefaultHeight;
}
int SlideCaptchaDialog::pieceSize() const
{
    return puzzle_ ? static_cast<int>(puzzle_->piece) : kDefaultPiece;
}

bool SlideCaptchaDialog::gone() const
{
    return isFinished();
}

// Carries the dialog's state into its widgets. Call it after changing loading_, verifying_,
// dragging_, error_ or the puzzle; a mere move of the knob needs only the two repaints in
// dragUpdate.
void SlideCaptchaDialog::refreshView()
{
    const Theme& t = Theme::of(this);
    picture_->setFixedSize(boardWidth(), boardHeight());
    track_->setFixedSize(boardWidth(), kTrackHeight);
    hint_->setFixedWidth(boardWidth());
    errorLabel_->setFixedWidth(boardWidth());
    refresh_->setEnabled(!loading_ && !verifying_);
    QPalette muted = hint_->palette();
    muted.setColor(QPalette::WindowText, t.mutedText);
    hint_->setPalette(muted);
    QPalette err = errorLabel_->palette();
    err.setColor(QPalette::WindowText, t.error);
    errorLabel_->setPalette(err);
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    track_->setCursor(loading_ || verifying_ ? Qt::ArrowCursor
                                             : (dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor));
    picture_->update();
    track_->update();
    // A new board size or an error line changes the panel's size, so the barrier has to place it
    // again afterwards.
    adjustSize();
    if (parentWidget())
        if (auto* barrier = qobject_cast<detail::DialogBarrier*>(parentWidget()))
            barrier->placePanel();
}

void SlideCaptchaDialog::_load()
{
    // The refresh button is off meanwhile; a second load would only race the first.
    if (loading_ || gone())
        return;
    detach(loadTask(), "captcha: loading the puzzle");
}

QCoro::Task<> SlideCaptchaDialog::loadTask()
{
    // The pointer turns null if the dialog is destroyed during the await; this alone could not
    // tell.
    QPointer<SlideCaptchaDialog> self(this);
    loading_ = true;
    // The knob returns to the start before the new picture arrives, so no position is carried over
    // from the old puzzle.
    position_ = 0.0;
    trail_.clear();
    refreshView();
    std::optional<QString> failure;
    std::optional<SlidePuzzle> next;
    QImage board, piece;
    try {
        // The local shared pointer keeps the API object alive across the await, whatever happens
        // to the dialog.
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        SlidePuzzle p = co_await api->slidePuzzle();
        // Thrown inside the try, an unusable puzzle takes the same path as a failed request.
        if (!p.isValid())
            throw ApiException(u("验证图片加载失败，请重试"));
        board = imageOf(p.boardRgba, static_cast<int>(p.width), static_cast<int>(p.height));
        piece = imageOf(p.chipRgba, static_cast<int>(p.piece), static_cast<int>(p.piece));
        next = std::move(p);
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("验证图片加载失败，请重试"));
    } catch (...) {
        failure = u("验证图片加载失败，请重试");
    }
    if (!self || self->gone())
        co_return; // the new pictures go with this frame
    if (failure) {
        // The earlier puzzle and pictures, if there are any, stay usable, and the refresh button
        // comes back on.
        loading_ = false;
        error_ = failure;
        refreshView();
        co_return;
    }
    // Pictures and puzzle change together with no await in between, so a paint cannot mix an old
    // board with a new piece. error_ is left alone: after a failed check its message must outlive
    // this reload, and dragStart clears it.
    boardImage_ = std::move(board);
    pieceImage_ = std::move(piece);
    puzzle_ = std::move(next);
    // The minimum time shown is counted anew for each puzzle.
    shownAt_ = time_->monotonic();
    loading_ = false;
    refreshView();
}

void SlideCaptchaDialog::_record()
{
    const int bound = puzzle_ ? static_cast<int>(puzzle_->maxOffset) : kDefaultMaxOffset;
    detail::recordSlideSample(trail_, position_, bound);
}

// Without a puzzle the range is empty, so keys and assistive tools have nowhere to move the knob.
int SlideCaptchaDialog::maxPosition() const
{
    return puzzle_ ? int(std::max<std::int64_t>(0, puzzle_->maxOffset)) : 0;
}

void SlideCaptchaDialog::dragStart()
{
    if (loading_ || verifying_)
        return;
    dragging_ = true;
    trail_.clear();
    // The trail opens with the place where the knob stands, which need not be 0 after a cancelled
    // drag.
    trail_.push_back(detail::roundHalfUp(position_));
    sampler_ = time_->every(kSamplePeriod, [this] {
        if (dragging_)
            _record();
    });
    error_.reset();
    refreshView();
}

void SlideCaptchaDialog::dragUpdate(double dx)
{
    if (loading_ || verifying_ || !puzzle_)
        return;
    // The position stays fractional, so small moves add up instead of being rounded away. It stops
    // at the ends: 230.5 plus 5 gives 232 when that is the largest offset.
    position_ = std::clamp(position_ + dx, 0.0, static_cast<double>(std::max<std::int64_t>(0, puzzle_->maxOffset)));
    picture_->update();
    track_->update();
    _record();
}

// Ends the drag without a check. The knob stays where it is, and the trail is dropped when the
// next drag starts.
void SlideCaptchaDialog::dragCancel()
{
    dragging_ = false;
    sampler_.reset();
    refreshView();
}

void SlideCaptchaDialog::dragEnd()
{
    dragging_ = false;
    sampler_.reset();
    if (loading_ || verifying_ || !puzzle_) {
        refreshView();
        return;
    }
    // Records the resting place, so that the trail ends at the very offset computed below.
    _record();
    const int offset = detail::roundHalfUp(position_);
    // Up to 3 pixels counts as a touch and not as an attempt: there is no message and no request.
    if (offset <= 3) {
        refreshView();
        return;
    }
    if (!slideTrailAccepted(trail_, offset)) {
        // The refusal costs no request and no puzzle; the knob goes back to 0 and the same picture
        // can be tried again.
        position_ = 0.0;
        trail_.clear();
        error_ = u("拖得太快了，请按住滑块慢慢拖到缺口");
        refreshView();
        return;
    }
    // Set before the task starts, so input is already locked while it waits.
    verifying_ = true;
    refreshView();
    detach(checkTask(offset, trail_), "captcha: checking the slide");
}

// The trail is taken by value because a reference could dangle once the coroutine has suspended.
QCoro::Task<> SlideCaptchaDialog::checkTask(int offset, std::vector<int> trail)
{
    QPointer<SlideCaptchaDialog> self(this);
    std::optional<QString> failure;
    QString ticket;
    try {
        const auto shown = time_->monotonic() - shownAt_;
        if (shown < kMinimumShown) {
            // A puzzle released 300 ms after it appeared waits another 150 ms; after 450 ms or
            // more there is no wait.
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumShown - shown);
            co_await sleepFor(*time_, rest);
        }
        // The dialog may have been closed during the wait, in which case no request is sent.
        if (!self || self->gone())
            co_return;
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        const QString challengeId = puzzle_->challengeId;
        ticket = co_await api->slideCheck(challengeId, offset, std::move(trail));
        if (!self || self->gone())
            co_return;
        // A reply without a ticket is handled as a failed check, because accept() needs one to
        // hand over.
        if (ticket.isEmpty())
            throw ApiException(u("验证失败，请重试"));
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("验证失败，请重试"));
    } catch (...) {
        failure = u("验证失败，请重试");
    }
    if (!self || self->gone())
        co_return;
    if (!failure) {
        // verifying_ stays set on success, so no further drag can begin while the dialog closes.
        accept(ticket);
        co_return;
    }
    error_ = failure;
    // The lock is released before the reload, which then sets loading_ and moves the knob back.
    // The message set above stays visible beside the new puzzle.
    verifying_ = false;
    refreshView();
    _load();
}

// ---- the picture and the track ------------------------------------------------------------

namespace detail {

SlidePicture::SlidePicture(SlideCaptchaDialog* dialog) : QWidget(dialog), dialog_(dialog), spin_(new SpinClock(this))
{
    ensureAccessibility();
}

// The drawing has no text of its own, so a name and an instruction are supplied for assistive
// tools.
QAccessibleInterface* SlidePicture::makeAccessible()
{
    class Picture final : public QAccessibleWidget {
    public:
        explicit Picture(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
        QString text(QAccessible::Text t) const override
        {
            if (t == QAccessible::Name)
                return QString::fromUtf8("安全验证");
            if (t == QAccessible::Description)
                return QString::fromUtf8("拖动下方滑块，把拼图移到缺口处");
            return QAccessibleWidget::text(t);
        }
    };
    return new Picture(this);
}

// Uses the same rounding as the offset sent for checking, so the piece is judged where the user
// sees it.
QRect SlidePicture::pieceRect() const
{
    const auto& p = dialog_->puzzle();
    const int y = p ? static_cast<int>(p->pieceY) : 0;
    return QRect(detail::roundHalfUp(dialog_->position()), y, dialog_->pieceSize(), dialog_->pieceSize());
}

void SlidePicture::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), Theme::radiusSmall, Theme::radiusSmall);
    // The clip rounds the corners of everything drawn after it, the raw board picture included.
    p.setClipPath(clip);
    if (!dialog_->hasPictures()) {
        p.fillRect(rect(), t.surfaceAlt);
        if (dialog_->loading()) {
            paintSpinner(p, QRectF(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24), t.accent, spin_->angle());
            spin_->pulse();
        } else {
            p.setPen(t.mutedText);
            p.setFont(themeFont(Theme::fontSmall + 1));
            p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("加载失败，点右上角换一张"));
        }
        return;
    }
    // Raw pixels at their own size: one board pixel per logical pixel.
    p.drawImage(QPoint(0, 0), dialog_->boardImage());
    const QRect piece = pieceRect();
    // A soft shadow under the piece, then the piece with a thin white border.
    for (int i = 3; i >= 1; --i) {
        // The largest outline is drawn first and faintest, with alphas of 0.10, 0.20 and 0.30;
        // they overlap, so the shadow darkens towards the piece. The shift of 2 pixels makes it
        // fall downwards.
        QColor shade = t.shadow;
        shade.setAlphaF(0.10 * (4 - i));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(QRectF(piece).adjusted(-i, -i + 2, i, i + 2), 3 + i, 3 + i);
    }
    p.drawImage(piece, dialog_->pieceImage());
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
    p.setBrush(Qt::NoBrush);
    // Half the pen's width inwards, so the border stays within the piece and does not make it look
    // larger than it is.
    p.drawRect(QRectF(piece).adjusted(0.75, 0.75, -0.75, -0.75));
    if (dialog_->loading()) {
        // During a reload the old pictures stay visible under a half-transparent white veil.
        p.fillRect(rect(), QColor(255, 255, 255, 128));
        paintSpinner(p, QRectF(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24), t.accent, spin_->angle());
        spin_->pulse();
    }
}

namespace {

// The knob as a slider: its position, the value a tool may set (moved there as a keyboard
// drag), and "Press" that lets it go.
class SlideAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SlideAccessible(SlideTrack* track) : QAccessibleWidget(track, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return track()->label();
        if (t == QAccessible::Description)
            return QString::fromUtf8("方向键移动滑块，回车松开");
        if (t == QAccessible::Value)
            return QString::number(detail::roundHalfUp(track()->dialog()->position()));
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters: with two base classes, the value interface lies at another address
        // than the object itself, and the caller gets only a void pointer.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = track()->dialog()->loading() || track()->dialog()->verifying();
        return s;
    }
    // Increase and Decrease move the knob as the arrow keys do (a first step short, steps in
    // quick succession longer), so a tool's drag looks like a hand's and passes the same check.
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            track()->keyRelease();
        else if (name == increaseAction() || name == decreaseAction())
            track()->arrowStep(name == increaseAction() ? 1 : -1, false);
        else
            QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override { return detail::roundHalfUp(track()->dialog()->position()); }
    // Moves by the difference through keyMove, so the value is set as part of a keyboard drag and
    // is not checked until "Press" lets go. A value that is not a number reads as 0.
    void setCurrentValue(const QVariant& value) override
    {
        const double target = std::clamp(value.toDouble(), 0.0, double(track()->dialog()->maxPosition()));
        track()->keyMove(target - track()->dialog()->position());
    }
    QVariant maximumValue() const override { return track()->dialog()->maxPosition(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The constructor accepts nothing but a SlideTrack, which is what makes this cast valid.
    SlideTrack* track() const { return static_cast<SlideTrack*>(widget()); }
};

constexpr auto kKeyRun = std::chrono::milliseconds(500); // presses this close are one movement

} // namespace

SlideTrack::SlideTrack(SlideCaptchaDialog* dialog) : QWidget(dialog), dialog_(dialog)
{
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    refreshAccessible(this);
}

QAccessibleInterface* SlideTrack::makeAccessible()
{
    return new SlideAccessible(this);
}

void SlideTrack::keyMove(double dx)
{
    // A mouse drag in progress shuts out the keyboard, so the two cannot feed one trail.
    if (dialog_->loading() || dialog_->verifying() || pressed_)
        return;
    // keyDrag_ can outlast the dialog's drag, for example when a mouse drag took over and ended.
    // Asking dragging() as well makes sure that a new trail is begun.
    if (!keyDrag_ || !dialog_->dragging()) {
        keyDrag_ = true;
        dialog_->dragStart();
    }
    const double before = dialog_->position();
    if (dx != 0)
        dialog_->dragUpdate(dx);
    // At either end of the range the clamp leaves the position as it was, and then no change is
    // announced.
    if (dialog_->position() != before && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, detail::roundHalfUp(dialog_->position()));
        QAccessible::updateAccessibility(&event);
    }
}

void SlideTrack::keyRelease()
{
    // Enter or Space on a knob that the keyboard has not moved does nothing.
    if (!keyDrag_)
        return;
    keyDrag_ = false;
    run_ = 0;
    dialog_->dragEnd();
}

void SlideTrack::arrowStep(int direction, bool fine)
{
    const auto now = dialog_->timeSource().monotonic();
    // A turn, a pause or a fine step starts slowly again.
    const bool going = direction == lastDirection_ && now - lastKey_ <= kKeyRun && !fine;
    run_ = going ? run_ + 1 : 0;
    lastKey_ = now;
    lastDirection_ = direction;
    // Quick presses in one direction move 2, 3, 4 and so on up to 12 pixels, so eleven of them
    // cover 77. The growing steps also supply the different step sizes that slideTrailAccepted
    // asks for; fine steps are always 1.
    const double step = fine ? 1.0 : double(std::min(2 + run_, 12));
    keyMove(direction * step);
}

void SlideTrack::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Arrow keys on the number pad carry this modifier and should work like the others.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        arrowStep(key == Qt::Key_Right ? 1 : -1, mods == Qt::ShiftModifier);
        event->accept();
        return;
    }
    if ((key == Qt::Key_Home || key == Qt::Key_End) && mods == Qt::NoModifier) {
        // A jump of its own: the arrows after it start slowly again.
        run_ = 0;
        lastDirection_ = 0;
        // keyMove takes a distance, so the jump is given as the difference from the present
        // position.
        keyMove(key == Qt::Key_End ? dialog_->maxPosition() - dialog_->position() : -dialog_->position());
        event->accept();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && mods == Qt::NoModifier) {
        // A held key lets go only once. Its repeats are still accepted, so they do not reach the
        // parent widget.
        if (!event->isAutoRepeat())
            keyRelease();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SlideTrack::focusOutEvent(QFocusEvent* event)
{
    // Leaving the knob is letting go without a check, as the toolkit cancelling a drag.
    if (keyDrag_) {
        keyDrag_ = false;
        run_ = 0;
        // No check follows, and the knob stays where the keys left it.
        dialog_->dragCancel();
    }
    QWidget::focusOutEvent(event);
}

// As wide as the piece and at the same rounded x, so the knob stands directly below it.
QRect SlideTrack::knobRect() const
{
    return QRect(detail::roundHalfUp(dialog_->position()), 0, dialog_->pieceSize(), height());
}

QString SlideTrack::label() const
{
    return dialog_->verifying() ? QString::fromUtf8("验证中…") : QString::fromUtf8("向右拖动滑块");
}

void SlideTrack::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surfaceAlt);
    p.drawRoundedRect(whole, Theme::radiusSmall, Theme::radiusSmall);
    const QRect knob = knobRect();
    // Tinted up to the knob's right edge.
    p.setPen(Qt::NoPen);
    p.setBrush(t.accentSoft);
    p.drawRoundedRect(QRectF(0.5, 0.5, knob.right() + 0.5, height() - 1.0), Theme::radiusSmall, Theme::radiusSmall);
    // The label is centred in the free track right of the knob, so the knob never covers part
    // of it; it gives way when it no longer fits.
    p.setPen(t.mutedText);
    p.setFont(themeFont(Theme::fontSmall + 1));
    // QRect::right() is the last pixel inside the rectangle, hence the 1: a 48-pixel knob at 100
    // ends at 147, and on a 280-pixel track the free part starts at 148 and is 132 wide.
    const QRect free(knob.right() + 1, 0, width() - knob.right() - 1, height());
    if (p.fontMetrics().horizontalAdvance(label()) + 8 <= free.width())
        p.drawText(free, Qt::AlignCenter, label());
    const bool idle = !dialog_->loading() && !dialog_->verifying();
    p.setPen(Qt::NoPen);
    p.setBrush(idle ? t.accent : t.neutral);
    p.drawRoundedRect(QRectF(knob).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radiusSmall, Theme::radiusSmall);
    paintSigninIcon(p, SigninIcon::arrowRight,
                    QRectF(knob.center().x() - 10 + 0.5, knob.center().y() - 10 + 0.5, 20, 20), t.onAccent);
    // The keyboard's ring goes round the whole track, the knob's light ring inside it.
    if (showsFocusRing(this)) {
        paintFocusRing(p, this, QRectF(rect()), Theme::radiusSmall);
        paintFocusRing(p, this, QRectF(knob).adjusted(3, 3, -3, -3), Theme::radiusSmall - 2, t.onAccent);
    }
}

void SlideTrack::mousePressEvent(QMouseEvent* event)
{
    // Only the knob starts a drag; a press elsewhere on the track does not make it jump there.
    if (event->button() != Qt::LeftButton || !knobRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    pressed_ = true;
    lastX_ = event->position().x();
    dialog_->dragStart();
}

void SlideTrack::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_)
        return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release never reached us (the pointer was taken away): the gesture is over.
        pressed_ = false;
        dialog_->dragCancel();
        return;
    }
    const double x = event->position().x();
    // Moves are passed on as differences. A pointer that ran past the end therefore moves the knob
    // back as soon as it turns round, without first having to return to the knob.
    const double dx = x - lastX_;
    lastX_ = x;
    if (dx != 0)
        dialog_->dragUpdate(dx);
}

void SlideTrack::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return;
    pressed_ = false;
    // Takes in any movement since the last move event, so the knob is checked where the button was
    // let go.
    const double dx = event->position().x() - lastX_;
    if (dx != 0)
        dialog_->dragUpdate(dx);
    dialog_->dragEnd();
}

void SlideTrack::hideEvent(QHideEvent*)
{
    keyDrag_ = false;
    // A hidden widget may not get the release, so a mouse drag ends here without a check.
    if (pressed_) {
        pressed_ = false;
        dialog_->dragCancel();
    }
}

} // namespace detail

} // namespace nalvo
