// The slide check driven with real mouse events on its knob, over a scripted service and a
// fake clock.

#include "core/theme/theme.h"
#include "features/auth/slide_captcha_dialog.h"

#include "ui/signin/signin_fixture.h"
#include "ui/signin/slide_drag.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

namespace nalvo {
namespace {

using namespace signintest;

// Neither key ends in "/", so counting puzzles does not count checks as well.
const std::string kPuzzle = "POST /v1/auth/captcha/slide";
const std::string kCheck = "POST /v1/auth/captcha/slide/check";

struct SlideCaptcha : SigninFixture {
    // Holds the running show() call. Its result is the ticket after a passed check and nullopt
    // after a cancel; done() tells whether the dialog has finished.
    std::unique_ptr<test::Running<std::optional<QString>>> shown;

    // The puzzle request is answered within the pump when its reply has no delay, so the returned
    // dialog has already loaded its puzzle or shown the failure. Replies must be scripted before
    // this call.
    SlideCaptchaDialog* open()
    {
        shown = std::make_unique<test::Running<std::optional<QString>>>(SlideCaptchaDialog::show(window.get(), *c));
        pump();
        return dialog<SlideCaptchaDialog>();
    }

    // The moves are distances from the previous point, not positions: {40, 30, 30} ends 100 to the
    // right of where the knob was. The callback passes 30 ms of fake time in a single step. With
    // release false the button stays down, and the caller has to end the press before another drag
    // can begin.
    void drag(SlideCaptchaDialog* d, std::initializer_list<double> moves, bool release = true)
    {
        dragKnob(
            d, moves, [this] { run(30ms, 30ms); }, release);
        pump();
    }
    // For a single event outside a whole drag, such as the release that ends a press left open.
    static void send(QWidget* w, QEvent::Type type, double x, double y, Qt::MouseButton button,
                     Qt::MouseButtons buttons)
    {
        sendMouse(w, type, x, y, button, buttons);
    }
};

// The running sums of the hand-like drag, starting from 0: steps of 3, 5, 8, 12, 15, 18, 20, 17,
// 13 and 9 add up to 120. The uneven steps matter, because a trail whose steps are all alike is
// refused before anything is sent.
const char* const kHandTrail = "0,3,8,16,28,43,61,81,98,111,120";

TEST_F(SlideCaptcha, AcceptedDragPostsOffsetAndTrailAfterTheMinimumTimeAndClosesWithTheTicket)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    legacy->on(kCheck, Reply::ok(Json{{"ticket", "t-1"}}));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->hasPictures());

    drag(d, kHandMoves); // released 300 ms after the puzzle appeared
    // The dialog already counts as verifying while it waits out the minimum time, so refresh is
    // disabled before any request has left.
    EXPECT_TRUE(d->verifying());
    EXPECT_EQ(d->track()->label().toStdString(), "验证中…");
    EXPECT_FALSE(d->refreshButton()->isEnabled());
    // 300 ms of dragging plus 140 is 440, still short of 450; the next 10 ms reach the limit
    // exactly. Changing the 30 ms per move in drag() would shift both checks.
    run(140ms);
    EXPECT_EQ(legacy->count(kCheck), 0) << "sent before 450 ms had passed";
    run(10ms);
    ASSERT_EQ(legacy->count(kCheck), 1);
    // The offset travels as a string, and so does the trail, as comma-separated whole numbers
    // whose last one equals the offset.
    EXPECT_EQ(legacy->bodies(kCheck)[0], (Json{{"challenge_id", "p1"}, {"offset", "120"}, {"trail", kHandTrail}}));
    pump();
    ASSERT_TRUE(shown->done());
    EXPECT_EQ(shown->get(), std::optional<QString>(QStringLiteral("t-1")));
}

TEST_F(SlideCaptcha, TheKeyboardSlidesTheKnobAndEnterLetsItGo)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    legacy->on(kCheck, Reply::ok(Json{{"ticket", "t-keys"}}));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    QWidget* track = d->track();
    EXPECT_TRUE(track->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(track);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    ASSERT_TRUE(a->valueInterface());
    // The slider's range comes from the loaded puzzle: 232 is the default max_offset of
    // puzzleJson().
    EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), 232);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Held Right gathers speed as a hand does (2 px, then a pixel more a step up to 12), Shift
    // steps a pixel, Home goes back; each step is part of the trail sent.
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(track, k, mods);
        run(30ms, 30ms);
    };
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    // The first press moves 2 and the second 3.
    EXPECT_DOUBLE_EQ(d->position(), 5);
    key(Qt::Key_Home);
    EXPECT_DOUBLE_EQ(d->position(), 0);
    // Home has also reset the speed: the first eleven presses move 2, 3 and so on up to 12, which
    // is 77, and the remaining three move 12 each, giving 77 + 36 = 113. Seven single pixels with
    // Shift then reach 120.
    for (int i = 0; i < 14; ++i)
        key(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(d->position(), 113);
    for (int i = 0; i < 7; ++i)
        key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(a->valueInterface()->currentValue().toInt(), 120);
    // The 24 key presses so far took 720 ms, well beyond the 450 ms minimum, so it is the missing
    // release that holds the check back and not the time.
    EXPECT_EQ(legacy->count(kCheck), 0) << "nothing is checked before the knob is let go";
    key(Qt::Key_Return);
    run(500ms);
    ASSERT_EQ(legacy->count(kCheck), 1);
    const Json body = legacy->bodies(kCheck)[0];
    EXPECT_EQ(body["offset"], "120");
    const QStringList trail = QString::fromStdString(body["trail"].get<std::string>()).split(QLatin1Char(','));
    // The trail has to begin where the knob stood and end on the offset sent; the samples between
    // are only counted, not compared.
    EXPECT_EQ(trail.value(0), QStringLiteral("0"));
    EXPECT_EQ(trail.value(trail.size() - 1), QStringLiteral("120"));
    EXPECT_GT(trail.size(), 10);
    pump();
    ASSERT_TRUE(shown->done());
    EXPECT_EQ(shown->get(), std::optional<QString>(QStringLiteral("t-keys")));
}

TEST_F(SlideCaptcha, AnAssistiveToolsIncreaseSlidesAsTheArrowsDoAndPasses)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    legacy->on(kCheck, Reply::ok(Json{{"ticket", "t-tool"}}));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(static_cast<QWidget*>(d->picture()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("安全验证"));
    EXPECT_FALSE(picture->text(QAccessible::Description).isEmpty());

    // The tool's actions go through the accessibility interface rather than key events, yet must
    // leave a trail that passes the same rules, with uneven steps and a start near 0.
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(d->track())->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    auto act = [&](const QString& name) {
        actions->doAction(name);
        run(30ms, 30ms);
    };
    act(QAccessibleActionInterface::increaseAction());
    act(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(d->position(), 5) << "as two quick presses of Right";
    // The speed carries on from the two earlier steps: 4 to 12 adds 72 and three more steps of 12
    // add 36, so the knob is at 113 before the decrease.
    for (int i = 0; i < 12; ++i)
        act(QAccessibleActionInterface::increaseAction());
    act(QAccessibleActionInterface::decreaseAction());
    // Read before the press action, which lets the knob go and starts the check. The offset sent
    // is compared with this value instead of a fixed number.
    const int at = int(d->position());
    act(QAccessibleActionInterface::pressAction());
    run(500ms);
    // A refused trail sends nothing, so one request here proves that the trail passed.
    ASSERT_EQ(legacy->count(kCheck), 1) << "the trail was taken for a hand's";
    EXPECT_EQ(legacy->bodies(kCheck)[0]["offset"], std::to_string(at));
    EXPECT_FALSE(d->error().has_value()) << d->error().value_or(QString()).toStdString();
}

TEST_F(SlideCaptcha, WiderPuzzleIsSolvedBeyondTheDefaultBound)
{
    // The board is 320 wide with a piece of 48, which leaves 272 for the knob.
    legacy->on(kPuzzle, Reply::ok(puzzleJson("wide", 320, 148, 48, 272)));
    legacy->on(kCheck, Reply::ok(Json{{"ticket", "t-wide"}}));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    // The steps add up to 260, beyond the default limit of 232. If the default were still applied,
    // both the offset and the end of the trail would stop at 232.
    drag(d, {4, 9, 15, 22, 30, 38, 44, 40, 30, 20, 8}); // to 260
    run(500ms);
    ASSERT_EQ(legacy->count(kCheck), 1);
    EXPECT_EQ(legacy->bodies(kCheck)[0]["offset"], "260");
    EXPECT_EQ(legacy->bodies(kCheck)[0]["trail"], "0,4,13,28,50,80,118,162,202,232,252,260");
    EXPECT_EQ(shown->get(), std::optional<QString>(QStringLiteral("t-wide")));
}

// The hint is drawn whole beside the knob, never partly under it.
TEST_F(SlideCaptcha, TheKnobNeverCoversPartOfTheHint)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    QWidget* track = d->track();
    const QImage image = track->grab().toImage();
    const QColor muted = Theme::of(track).mutedText;
    // Starting values for an empty result: if no pixel matches, right stays -1 and the assertion
    // below fails before the widths are compared.
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by up to 23 from the muted colour, which takes in slightly
            // blended glyph pixels. The matching pixels give the leftmost and rightmost column of
            // the drawn text.
            if (std::abs(c.red() - muted.red()) < 24 && std::abs(c.green() - muted.green()) < 24
                && std::abs(c.blue() - muted.blue()) < 24) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    ASSERT_GE(right, 0) << "the hint is drawn";
    EXPECT_GT(left, d->track()->knobRect().right()) << "beside the knob";
    // The expected width is measured from the label in the same font. The 4 pixels of slack allow
    // for blank space beside the outer glyphs and for faint edges that the colour test leaves out.
    const int full = QFontMetrics(themeFont(Theme::fontSmall + 1)).horizontalAdvance(d->track()->label());
    EXPECT_GE(right - left + 1, full - 4) << "the whole hint shows";
}

TEST_F(SlideCaptcha, PieceIsPaintedAtThePositionAndPieceRow)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    // The button stays down, since letting go would start a check and the knob might move back
    // before the picture is grabbed.
    drag(d, {40, 30, 30}, false); // held at 100
    ASSERT_DOUBLE_EQ(d->position(), 100);
    const QImage shot = static_cast<QWidget*>(d->picture())->grab().toImage();
    // The grabbed image is in device pixels while positions are in widget pixels, so each sample
    // point is scaled by the ratio.
    const qreal r = shot.devicePixelRatio();
    auto at = [&](int x, int y) { return shot.pixelColor(int(x * r), int(y * r)); };
    // The piece is 48 square and its piece_y is 50, so with the knob at 100 its centre is at (124,
    // 74). The second point, (24, 74), was its centre at position 0 and must show the board again;
    // the third shares the piece's column but lies above row 50.
    EXPECT_EQ(at(100 + 24, 50 + 24), QColor(250, 40, 40)) << "piece centre";
    EXPECT_EQ(at(24, 50 + 24), QColor(10, 20, 30)) << "where the piece started";
    EXPECT_EQ(at(100 + 24, 20), QColor(10, 20, 30)) << "above the piece row";
    EXPECT_EQ(d->track()->knobRect().left(), 100);
}

TEST_F(SlideCaptcha, RefusedTrailsAndRefusedChecks)
{
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p1")));
    // The queue is used up in this order by the drags that really send a check. There is no
    // standing reply for the check, so an extra request would get the "no such call" failure and
    // change the error text.
    legacy->next(kCheck, Reply::fail("滑块位置不对"));
    legacy->next(kCheck, Reply::ok(Json::object())); // no ticket
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);

    // Released at 3: nothing happens, and the next drag's trail starts there.
    drag(d, {3});
    EXPECT_DOUBLE_EQ(d->position(), 3);
    EXPECT_FALSE(d->error());
    drag(d, {}, false);
    // The press alone records the first sample, at the knob's current position and not at 0.
    EXPECT_EQ(d->trail(), std::vector<int>{3});
    drag(d, {-3}); // (a press while pressed is ignored) back to 0, released: still nothing
    EXPECT_DOUBLE_EQ(d->position(), 0);
    EXPECT_EQ(legacy->count(kCheck), 0);

    // One jump to 200: too fast, knob back, same puzzle, nothing sent.
    drag(d, {200});
    EXPECT_EQ(d->error().value_or("").toStdString(), "拖得太快了，请按住滑块慢慢拖到缺口");
    EXPECT_DOUBLE_EQ(d->position(), 0);
    EXPECT_EQ(legacy->count(kPuzzle), 1);
    EXPECT_EQ(legacy->count(kCheck), 0);

    // The service refuses: its text, a new puzzle, the knob at 0; the text stays until the
    // next drag starts.
    drag(d, kHandMoves);
    // 300 ms of dragging and these 200 pass the 450 ms minimum, so the check is sent, refused and
    // followed by a new puzzle within this call. The puzzle count of 2 is the first load plus that
    // reload.
    run(200ms);
    EXPECT_EQ(legacy->count(kCheck), 1);
    EXPECT_EQ(legacy->count(kPuzzle), 2);
    EXPECT_FALSE(d->verifying());
    EXPECT_FALSE(d->loading());
    EXPECT_DOUBLE_EQ(d->position(), 0);
    EXPECT_EQ(d->errorLabel()->text().toStdString(), "滑块位置不对");
    EXPECT_TRUE(d->errorLabel()->isVisibleTo(d));
    // Asking for another puzzle by hand must not clear the message either; only the press further
    // down does.
    d->refreshButton()->click();
    pump();
    EXPECT_EQ(legacy->count(kPuzzle), 3);
    EXPECT_EQ(d->errorLabel()->text().toStdString(), "滑块位置不对");
    drag(d, {}, false);
    EXPECT_FALSE(d->error());
    EXPECT_FALSE(d->errorLabel()->isVisibleTo(d));
    // Ends the press left open above without any movement. Without it the next drag's own press
    // would be ignored because the button still counts as down.
    send(static_cast<QWidget*>(d->track()), QEvent::MouseButtonRelease, 24, 20, Qt::LeftButton, Qt::NoButton);

    // An answer without a ticket is a failure too.
    drag(d, kHandMoves);
    run(500ms);
    EXPECT_EQ(d->error().value_or("").toStdString(), "验证失败，请重试");
    // A failed check leaves the dialog open for another try, so show() has no result yet.
    EXPECT_FALSE(shown->done());
}

TEST_F(SlideCaptcha, PuzzleFailuresAndCancelDuringTheCheck)
{
    Json wrongSize = puzzleJson("p1");
    // One byte short of the 165760 that a 280 by 148 board needs at four bytes a pixel. The base64
    // itself is valid, so it is the length check that has to refuse it.
    wrongSize["board_rgba"] = QByteArray(280 * 148 * 4 - 1, 'x').toBase64().toStdString();
    legacy->next(kPuzzle, Reply::ok(wrongSize));
    // Used from the second request on, because the queued broken puzzle is taken first.
    legacy->on(kPuzzle, Reply::ok(puzzleJson("p2")));
    // Keeps the check unanswered so that the cancel falls in the middle of it.
    legacy->on(kCheck, Reply::held());
    SlideCaptchaDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->puzzle());
    EXPECT_EQ(d->error().value_or("").toStdString(), "验证图片加载失败，请重试");
    drag(d, {50});
    EXPECT_DOUBLE_EQ(d->position(), 0) << "no puzzle, no movement";

    d->refreshButton()->click();
    pump();
    ASSERT_TRUE(d->puzzle());
    // The id shows that the picture came from the second reply and not from the broken one.
    EXPECT_EQ(d->puzzle()->challengeId.toStdString(), "p2");
    drag(d, kHandMoves);
    run(200ms);
    // Confirms that the request is really under way; a cancel during the minimum wait would be a
    // different case.
    ASSERT_EQ(legacy->count(kCheck), 1);
    d->cancelButton()->click();
    pump();
    ASSERT_TRUE(shown->done());
    EXPECT_EQ(shown->get(), std::nullopt);
    // Cancelling has already finished show() with nullopt. The held check now gets its empty
    // success, and the pump lets the code waiting for it run on after the cancel. The fixture's
    // destructor calls release() once more.
    legacy->release(); // the late answer changes nothing
    pump();
}

} // namespace
} // namespace nalvo
