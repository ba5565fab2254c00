/*
 * Drives the compose area with key presses, clicks and direct calls, and checks what reaches the
 * box, the message list, the uploads and the toast. Text and attachments first gather in the area;
 * a send turns them into messages, attachments before text, and the uploads follow. The fixture
 * supplies the file dialogs, the clipboard image, the backend and the host, so a test sets their
 * answers before it acts. Picking, reading and uploading finish later, so a test has to settle or
 * wait for a condition before it looks. Messages and scroll counts build up over a whole test.
 */
#include "compose_fixture.h"

#include "core/theme/emoji_text.h"
#include "core/theme/theme.h"
#include "features/chat/compose/compose_rules.h"
#include "core/utils/json.h"
#include "support/hostile_pictures.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QAbstractButton>
#include <QToolButton>

namespace nalvo::composetest {
namespace {

using Compose = ComposeFixture;

// A null message gives an empty string, so a comparison fails with a readable value instead of
// crashing the test.
QString textOfMessage(const MessagePtr& m)
{
    return m ? m->content : QString();
}

TEST_F(Compose, EnterAndCtrlEnterFollowTheSetting)
{
    struct Case {
        const char* name;
        bool sendWithEnter;
        int key;
        Qt::KeyboardModifiers mods;
        // Marks the press as one the keyboard repeats while the key is held. Such a press must not
        // send, or holding Enter would send again with text typed in between.
        bool autoRepeat;
        bool sends;
    };
    const Case cases[] = {
        {"enter, on", true, Qt::Key_Return, Qt::NoModifier, false, true},
        {"keypad enter, on", true, Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {"ctrl+enter, on", true, Qt::Key_Return, Qt::ControlModifier, false, true},
        {"shift+enter, on", true, Qt::Key_Return, Qt::ShiftModifier, false, false},
        {"alt+enter, on", true, Qt::Key_Return, Qt::AltModifier, false, false},
        {"held enter repeating, on", true, Qt::Key_Return, Qt::NoModifier, true, false},
        {"enter, off", false, Qt::Key_Return, Qt::NoModifier, false, false},
        {"ctrl+enter, off", false, Qt::Key_Return, Qt::ControlModifier, false, true},
        {"ctrl+keypad enter, off", false, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, true},
    };
    for (const Case& c : cases) {
        setSendWithEnter(c.sendWithEnter);
        // Rows that do not send leave their line in the box, so it is emptied here or the next row
        // would start with old text.
        bar()->setText(QString());
        type(QStringLiteral("line"));
        // Messages from earlier rows stay in the list, so each row compares with the count just
        // before its own key press.
        const std::size_t before = messages().size();
        press(c.key, c.mods, c.autoRepeat);
        if (c.sends) {
            EXPECT_EQ(messages().size(), before + 1) << c.name;
            EXPECT_EQ(textOfMessage(messages().back()), "line") << c.name;
            EXPECT_EQ(bar()->text(), "") << c.name;
        } else {
            EXPECT_EQ(messages().size(), before) << c.name;
            // Not sent: the box broke the line (Alt+Enter included, as a text box does).
            EXPECT_TRUE(bar()->text().startsWith("line")) << c.name;
        }
    }
    // Five of the nine rows send: Enter, keypad Enter and Ctrl+Enter with the setting on, and the
    // two Ctrl rows with it off. Each send scrolls the host once, and a press that breaks the line
    // must not scroll.
    EXPECT_EQ(host->scrolls, 5);
}

TEST_F(Compose, ShiftEnterBreaksTheLineAndEnterOnAnEmptyBoxDoesNothing)
{
    setSendWithEnter(true);
    type(QStringLiteral("one"));
    // With the setting on, Shift is what turns Enter back into a line break; the break lands at
    // the caret, between the two typed words.
    press(Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("two"));
    EXPECT_EQ(bar()->text(), "one\ntwo");

    bar()->setText(QString());
    press(Qt::Key_Return);
    EXPECT_EQ(bar()->text(), ""); // handled: no line break, and nothing to send
    type(QStringLiteral("   "));
    press(Qt::Key_Return);
    EXPECT_EQ(bar()->text(), "   "); // white space alone is left as it was
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(bar()->sendButton()->sendEnabled());
}

TEST_F(Compose, EnterDuringACompositionDoesNotSend)
{
    setSendWithEnter(true);
    type(QStringLiteral("你"));
    // The first argument is preedit text: the box shows it while the input method is composing,
    // but it is not part of the document. Enter at this point belongs to the composition, so
    // sending now would cut the user's word short.
    QInputMethodEvent preedit(QStringLiteral("hao"), {});
    QApplication::sendEvent(box(), &preedit);
    ASSERT_TRUE(box()->value().composing());
    press(Qt::Key_Return);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(bar()->text(), "你"); // the composition is not text yet

    // This event has an empty preedit, which ends the composition, and a commit string, which
    // becomes real text behind the first character. The next Enter is then an ordinary one and
    // sends both characters as one message.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("好"));
    QApplication::sendEvent(box(), &commit);
    EXPECT_FALSE(box()->value().composing());
    press(Qt::Key_Return);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages().back()->content, "你好");
}

TEST_F(Compose, CtrlVAttachesAClipboardImageAndStillPastesText)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("粘贴的字"));
    // The text sits on the system clipboard while the image comes from the fixture's own reader,
    // so a single Ctrl+V has both to deal with: the text goes into the box and the image becomes
    // an attachment.
    clipboard->image = imageBytes("PNG");
    type(QStringLiteral(">"));
    press(Qt::Key_V, Qt::ControlModifier);
    // The text is pasted during the key press, but the image is read afterwards, hence the wait.
    ASSERT_TRUE(until([&] { return !area->pendingMedia().empty(); }));
    EXPECT_EQ(bar()->text(), ">粘贴的字");
    const PendingMedia& pasted = area->pendingMedia().front();
    // A clipboard image has no file name, so one is made up. The pattern fixes its shape, thirteen
    // digits between the prefix and the ending, and leaves the digits open.
    EXPECT_TRUE(QRegularExpression("^paste_\\d{13}\\.png$").match(pasted.name).hasMatch()) << pasted.name.toStdString();
    // With both flags false the attachment counts as a picture.
    EXPECT_FALSE(pasted.isFile || pasted.isVideo);
    EXPECT_EQ(bar()->height(), InputBar::kHeightWithPending);

    // Text alone on the clipboard, or a reader that fails: no attachment and no message.
    clipboard->image.reset();
    press(Qt::Key_V, Qt::ControlModifier);
    // The failure stays quiet on purpose: the user may just have wanted the text, which is pasted
    // all the same, so an error toast would be misleading.
    clipboard->failWith = QStringLiteral("clipboard_busy");
    press(Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(area->pendingMedia().size(), 1u);
    EXPECT_EQ(toastText(), "");
    // Three presses, three copies of the text: with an image, without one, and with a failing
    // reader.
    EXPECT_EQ(bar()->text(), ">粘贴的字粘贴的字粘贴的字");
}

TEST_F(Compose, EmojiPanelInsertsAtTheCaretAndClosesOnAnOutsidePress)
{
    auto* below = new QPushButton(QStringLiteral("below"), window.get());
    // Placed at the top of the window, away from the panel, so that a click on it is a press
    // outside the panel.
    below->setGeometry(600, 10, 100, 30);
    below->show();
    int belowClicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++belowClicks; });

    // Never focused: the first emoji goes to the end.
    bar()->setText(QStringLiteral("ab"));
    QAbstractButton* emojiButton = bar()->toolButton(0);
    EXPECT_EQ(emojiButton->toolTip(), "表情");
    QTest::mouseClick(emojiButton, Qt::LeftButton);
    auto* panel = bar()->emojiPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(356, 232));
    const QPoint buttonTop = emojiButton->mapTo(window.get(), QPoint(0, 0));
    // The panel shares its left edge with the button and stands above it: 232 for its own height
    // plus a gap of 6 makes 238.
    EXPECT_EQ(panel->pos(), QPoint(buttonTop.x(), buttonTop.y() - 238));

    QTest::mouseClick(panel->cell(0), Qt::LeftButton);
    EXPECT_EQ(bar()->text(), QString::fromUcs4(U"ab😀"));
    // The caret sits behind the pair; a selection is replaced by the next pick.
    QTextCursor cursor = box()->textCursor();
    // Cursor positions count UTF-16 units. The two letters take one each and the emoji is a
    // surrogate pair, so the caret is at 2 + 2 = 4. A caret at 3 would split the pair.
    EXPECT_EQ(cursor.position(), 4);
    // Selects the "a": the anchor stays at 0 and the caret moves to 1.
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    box()->setTextCursor(cursor);
    QTest::mouseClick(panel->cell(36), Qt::LeftButton);
    EXPECT_EQ(bar()->text(), QString::fromUcs4(U"\u2764\uFE0Fb😀"));
    // The heart is two UTF-16 units, U+2764 and the variation selector U+FE0F, put in at 0, so the
    // caret ends at 2.
    EXPECT_EQ(box()->textCursor().position(), 2);
    EXPECT_EQ(bar()->emojiPanel(), panel); // stays open for more

    // A press outside closes it and still reaches the widget there.
    QTest::mouseClick(below, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(belowClicks, 1);
    EXPECT_EQ(bar()->emojiPanel(), nullptr);

    // The button toggles.
    QTest::mouseClick(emojiButton, Qt::LeftButton);
    ASSERT_NE(bar()->emojiPanel(), nullptr);
    // The button itself lies outside the panel, so this click is an outside press as well as a
    // toggle. The two must not add up to closing the panel and opening it again.
    QTest::mouseClick(emojiButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->emojiPanel(), nullptr);

    // Hidden with its area (selection mode), the bar takes its panel along.
    QTest::mouseClick(emojiButton, Qt::LeftButton);
    ASSERT_NE(bar()->emojiPanel(), nullptr);
    // No press or key closes the panel here, so hiding the area has to do it, or the panel would
    // be left over a bar that is gone.
    area->hide();
    EXPECT_EQ(bar()->emojiPanel(), nullptr);
}

// The grid from the keyboard: Tab from the emoji button reaches it as one stop, the arrows
// move the focus from cell to cell (Left and Right running on across rows, stopping at the
// ends), and Space or Enter puts the focused emoji in the box, the focus staying for more.
// Without a colour emoji font (a machine set up by hand) the panel offers only what an
// installed font draws: no box among its cells. The child runs this binary with a font setup
// of the Chinese and the DejaVu fonts alone.
TEST_F(Compose, DISABLED_TheEmojiPanelWithoutAnEmojiFontChild)
{
    QTest::mouseClick(bar()->toolButton(0), Qt::LeftButton);
    auto* panel = bar()->emojiPanel();
    ASSERT_NE(panel, nullptr);
    const int offered = panel->cellCount();
    // The parent test runs this one in a child process and has just its output to go by, so the
    // count is printed for it to search.
    std::printf("offered %d\n", offered);
    // The comparison is strict: with the colour emoji font missing, at least one emoji of the
    // table has to drop out.
    EXPECT_LT(offered, int(emojiTable().size()));
    for (int i = 0; i < offered; ++i) {
        QAbstractButton* cell = panel->cell(i);
        // The check uses the cell's own font, the one it is drawn with; asking about another font
        // could pass while the cell still shows a box.
        EXPECT_TRUE(canDrawEmoji(cell->text(), cell->font())) << cell->text().toStdString();
    }
    // With nothing to offer the card says why instead of standing empty.
    if (offered == 0) {
        ASSERT_NE(panel->notice(), nullptr);
        EXPECT_TRUE(panel->notice()->isVisibleTo(panel));
        EXPECT_FALSE(panel->notice()->text().isEmpty());
    } else {
        // The notice and the cells exclude each other: as soon as one emoji can be drawn, no
        // notice exists.
        EXPECT_EQ(panel->notice(), nullptr);
    }
}

TEST_F(Compose, TheEmojiPanelOffersOnlyWhatAnInstalledFontDraws)
{
    // With the fonts scripts/setup installs, every emoji of the table.
    QTest::mouseClick(bar()->toolButton(0), Qt::LeftButton);
    ASSERT_NE(bar()->emojiPanel(), nullptr);
    EXPECT_EQ(bar()->emojiPanel()->cellCount(), int(emojiTable().size()));

    // The child again under a font setup of its own: the Chinese and DejaVu fonts, then the
    // Chinese font alone, which draws none of the table.
    for (const bool withDejaVu : {true, false}) {
        SCOPED_TRACE(withDejaVu ? "Chinese and DejaVu fonts" : "the Chinese font alone");
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("fonts.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // %1 is the cache folder and %2 the optional DejaVu folder. The cache goes into the
        // temporary folder, which keeps the child from sharing a font cache with the rest of the
        // system. With an empty %2 the Chinese font's folder is the sole source of fonts.
        config.write(QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                                    "<dir>/usr/share/fonts/truetype/wqy</dir>%2"
                                    "<cachedir>%1</cachedir></fontconfig>")
                         .arg(dir.filePath(QStringLiteral("cache")),
                              withDejaVu ? QStringLiteral("<dir>/usr/share/fonts/truetype/dejavu</dir>") : QString())
                         .toUtf8());
        config.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Fontconfig takes its setup from this variable when a process first uses it, so the fonts
        // cannot be swapped in the running test and a new process is needed.
        env.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
        child.setProcessEnvironment(env);
        // The filter alone would not run the child test, because its name begins with DISABLED_;
        // the first flag lifts that.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=Compose.DISABLED_TheEmojiPanelWithoutAnEmojiFontChild")});
        ASSERT_TRUE(child.waitForFinished(120'000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
        // A zero exit code is not proof enough, since googletest can also return it when the
        // filter matches nothing. The summary line shows that one test really ran and passed.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        // With DejaVu the number is left open, as it depends on what that font covers; with the
        // Chinese font alone it must be zero.
        if (!withDejaVu) {
            EXPECT_TRUE(out.contains(QStringLiteral("offered 0"))) << out.toStdString();
        }
    }
}

TEST_F(Compose, TheEmojiGridIsOneTabStopThatTheArrowsWalkAndSpaceOrEnterPicksFrom)
{
    // Keyboard focus exists only in the active window. Without this, Tab would lead nowhere and
    // hasFocus() would stay false.
    QApplication::setActiveWindow(window.get());
    const auto& table = emojiTable();
    // The parentheses matter: they make n copies of the key, where braces would ask for a list of
    // two numbers.
    const auto times = [](int key, int n) { return std::vector<int>(std::size_t(n), key); };
    const auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<int> keys;
        // Index of the cell that has the focus once the keys are played; cells count from 0, row
        // by row.
        int focused;
        // What the box holds afterwards; it is empty for rows that just move the focus.
        QString inserted;
    };
    // The grid is nine cells wide and its last cell is 62, so the last row begins at 54. Down,
    // Down, Right, Up goes 0, 9, 18, 19, 10. Six times Down gives 54, eight times Right then
    // reaches 62, and a ninth Right stays there. In the Enter row, Down and Return pick 9, then
    // Right and keypad Enter pick 10, so both emoji end up in the box in that order.
    const Case cases[] = {
        {"tab alone", {}, 0, ""},
        {"right", {Qt::Key_Right}, 1, ""},
        {"right at a row's end goes on to the next row", times(Qt::Key_Right, 9), 9, ""},
        {"left at a row's start goes back to the row above", {Qt::Key_Down, Qt::Key_Left}, 8, ""},
        {"left and up at the first cell stay", {Qt::Key_Left, Qt::Key_Up}, 0, ""},
        {"up and down by a row", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Up}, 10, ""},
        {"down stops at the last row", times(Qt::Key_Down, 8), 54, ""},
        {"right stops at the last cell", join({times(Qt::Key_Down, 6), times(Qt::Key_Right, 9)}), 62, ""},
        {"space picks", {Qt::Key_Right, Qt::Key_Space}, 1, table[1]},
        {"enter and return pick, keypad enter too",
         {Qt::Key_Down, Qt::Key_Return, Qt::Key_Right, Qt::Key_Enter},
         10,
         table[9] + table[10]},
        {"a picked last cell", join({times(Qt::Key_Down, 6), times(Qt::Key_Right, 8), {Qt::Key_Space}}), 62, table[62]},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bar()->setText(QString());
        QAbstractButton* opener = bar()->toolButton(0);
        opener->setFocus(Qt::TabFocusReason);
        // Space opens the panel but leaves the focus on the opener, so it takes the Tab below to
        // enter the grid, at cell 0 in a panel just opened.
        QTest::keyClick(opener, Qt::Key_Space);
        auto* panel = bar()->emojiPanel();
        ASSERT_NE(panel, nullptr);
        QTest::keyClick(opener, Qt::Key_Tab);
        ASSERT_EQ(panel->focusedCell(), 0);
        // Keys go to whichever widget has the focus at that moment, because an arrow moves it to
        // another cell. Sending them all to the first cell would not follow that walk.
        for (const int key : k.keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(panel->focusedCell(), k.focused);
        EXPECT_EQ(bar()->text(), k.inserted);
        EXPECT_EQ(bar()->emojiPanel(), panel) << "picking keeps the panel open";
        // The focused cell is scrolled into view.
        QWidget* viewport = panel->findChild<QScrollArea*>()->viewport();
        QAbstractButton* cell = panel->cell(k.focused);
        EXPECT_TRUE(viewport->rect().contains(QRect(cell->mapTo(viewport, QPoint()), cell->size())));
        // Closing the panel after each row makes the next one open a new panel that starts at cell
        // 0 again.
        bar()->_closeEmoji();
        EXPECT_TRUE(box()->hasFocus()) << "the focus goes back to the box with the panel";
    }
}

TEST_F(Compose, TheEmojiGridShowsItsFocusNamesEachCellAndEscapeClosesIt)
{
    QApplication::setActiveWindow(window.get());
    QAbstractButton* opener = bar()->toolButton(0);
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Space);
    auto* panel = bar()->emojiPanel();
    ASSERT_NE(panel, nullptr);
    // The accessible name is the emoji itself, in table order, so a screen reader can tell the
    // cells apart.
    for (int i = 0; i < int(emojiTable().size()); ++i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(panel->cell(i));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->text(QAccessible::Name), emojiTable()[std::size_t(i)]) << i;
    }

    // One stop: Tab leaves the grid for the next tool button, Shift+Tab comes back to the cell
    // that had the focus.
    QTest::keyClick(opener, Qt::Key_Tab);
    QTest::keyClick(panel->cell(0), Qt::Key_Right);
    ASSERT_EQ(panel->focusedCell(), 1);
    // Sent from cell 1, Tab must skip the remaining cells. If each cell were a stop of its own,
    // the focus would land on cell 2 instead of the next tool button.
    QTest::keyClick(panel->cell(1), Qt::Key_Tab);
    EXPECT_TRUE(bar()->toolButton(1)->hasFocus());
    QTest::keyClick(bar()->toolButton(1), Qt::Key_Backtab);
    EXPECT_EQ(panel->focusedCell(), 1);
    // The stop moves along with the focus; if it stayed at cell 0, Shift+Tab would lose the user's
    // place.
    EXPECT_EQ(panel->tabStop(), 1);

    // The ring: the accent colour along the focused cell's edge, not along its neighbour's.
    const QColor accent = Theme::of(panel).accent;
    // Samples one pixel in from the left edge at half height. The grabbed image is in device
    // pixels, so both coordinates are scaled: for a cell 40 high at a ratio of 2, the pixel is (2,
    // 40).
    auto edge = [](QAbstractButton* cell) {
        const QImage shot = cell->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        return shot.pixelColor(int(1 * dpr), int(cell->height() / 2 * dpr));
    };
    // Adds up the differences of the three channels and accepts less than 60, which leaves room
    // for blending at the edge: 20 + 20 + 19 passes, 20 + 20 + 20 does not.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    EXPECT_TRUE(near(edge(panel->cell(1)), accent)) << edge(panel->cell(1)).name().toStdString();
    EXPECT_FALSE(near(edge(panel->cell(2)), accent)) << edge(panel->cell(2)).name().toStdString();

    // Escape in the grid closes the panel and hands the focus back to the box.
    QTest::keyClick(panel->cell(1), Qt::Key_Escape);
    // Lets queued events run before the look, so that a close or a focus change that was posted
    // has taken place.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar()->emojiPanel(), nullptr);
    EXPECT_TRUE(box()->hasFocus());
    // So does Escape in the box while the panel is open, which a click left there.
    QTest::mouseClick(opener, Qt::LeftButton);
    ASSERT_NE(bar()->emojiPanel(), nullptr);
    ASSERT_TRUE(box()->hasFocus());
    press(Qt::Key_Escape);
    EXPECT_EQ(bar()->emojiPanel(), nullptr);
    EXPECT_EQ(bar()->text(), "");
}

TEST_F(Compose, SendButtonAndItsSendKeyMenu)
{
    auto* send = bar()->sendButton();
    EXPECT_FALSE(send->sendEnabled());
    type(QStringLiteral("  "));
    EXPECT_FALSE(send->sendEnabled());
    // The send control holds two parts in one widget, so the click aims at the middle of the send
    // part; elsewhere it could open the menu. With white space alone in the box it must do
    // nothing.
    QTest::mouseClick(send, Qt::LeftButton, {}, send->sendRect().center());
    EXPECT_TRUE(messages().empty());

    area->_addPending(imageBytes("PNG"), QStringLiteral("a.png"));
    EXPECT_TRUE(send->sendEnabled()); // an attachment alone can be sent

    // The call has to come back while the menu is open, since the lines below inspect the menu and
    // choose from it.
    send->openMenu();
    QMenu* menu = send->menu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_EQ(menu->actions()[1]->text(), "Ctrl+Enter 发送");
    // The menu opens with the current choice highlighted, so the arrow keys start from it.
    EXPECT_EQ(menu->activeAction(), menu->actions()[0]);
    EXPECT_GE(menu->actionGeometry(menu->actions()[0]).height(), 48);
    menu->actions()[1]->trigger();
    menu->close();
    QCoreApplication::processEvents();
    // The choice goes into the app settings, and both the bar and the check mark follow from
    // there. Checking all three shows that none keeps a value of its own.
    EXPECT_FALSE(c->read(appSettingsProvider).sendWithEnter());
    EXPECT_FALSE(bar()->sendWithEnter());
    EXPECT_TRUE(menu->actions()[1]->isChecked());

    QTest::mouseClick(send, Qt::LeftButton, {}, send->sendRect().center());
    // The text box still holds two spaces, so the one message expected is the picture; blank text
    // adds none.
    ASSERT_TRUE(until([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages().front()->type, MessageType::image);
    EXPECT_TRUE(area->pendingMedia().empty());
    EXPECT_EQ(bar()->height(), InputBar::kHeight);
}

TEST_F(Compose, TheSendControlIsTwoKeyboardButtonsAfterTheTextBox)
{
    QApplication::setActiveWindow(window.get());
    auto* send = bar()->sendButton();
    QAbstractButton* sendPart = send->sendPart();
    QAbstractButton* menuPart = send->menuPart();
    // The interface is fetched once and asked again after typing, so its disabled state has to be
    // read live from the button.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sendPart);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("发送"));
    EXPECT_TRUE(a->state().disabled) << "nothing to send yet";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menuPart)->text(QAccessible::Name), QStringLiteral("发送快捷键"));

    box()->setFocus();
    type(QStringLiteral("好的"));
    EXPECT_FALSE(a->state().disabled);
    QTest::keyClick(box(), Qt::Key_Tab);
    ASSERT_TRUE(sendPart->hasFocus()) << "Tab goes from the text to the send button";
    QTest::keyClick(sendPart, Qt::Key_Tab);
    ASSERT_TRUE(menuPart->hasFocus()) << "then to the send-key menu";
    // Space on the focused part opens the menu without the mouse.
    QTest::keyClick(menuPart, Qt::Key_Space);
    QMenu* menu = send->menu();
    ASSERT_TRUE(menu && menu->isVisible());
    menu->close();
    QCoreApplication::processEvents();

    // Presses the button through the accessibility interface, as a screen reader would, and it has
    // to send just as a click does.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(until([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages().front()->content, QStringLiteral("好的"));
}

TEST_F(Compose, BackFromAPickerTheKeyboardIsInTheTextBox)
{
    QApplication::setActiveWindow(window.get());
    for (int picker = 0; picker < 3; ++picker) {
        SCOPED_TRACE(picker);
        // The focus is first put on a tool button, so finding it in the box later proves that the
        // picker moved it.
        bar()->toolButton(1)->setFocus(Qt::TabFocusReason);
        // An empty answer is a cancelled dialog: the focus has to return even when nothing was
        // chosen.
        files->answer.clear();
        if (picker == 0)
            (void)area->_pickImage();
        else if (picker == 1)
            (void)area->_pickVideo();
        else
            (void)area->_pickFile();
        // The picker's task is dropped without waiting for it, so its work is given time to end
        // here.
        settle();
        EXPECT_TRUE(box()->hasFocus()) << "Enter then sends, not what was before the picker";
    }
}

TEST_F(Compose, SendOrdersAttachmentsBeforeTheTextAndOnlyTheTextCarriesTheReply)
{
    area->setReplyTo(confirmedMessage(QStringLiteral("m9"), MessageType::file, QStringLiteral("plan.pdf")));
    EXPECT_TRUE(area->replyBar()->isVisible());
    // The bar names the quoted file, while the reply stored in the sent message, checked further
    // down, keeps just the label "[文件]".
    EXPECT_EQ(area->replyBar()->previewText(), "[文件] plan.pdf");
    EXPECT_EQ(area->height(), InputBar::kHeight + detail::ReplyPreviewBar::kHeight);

    // The odd size of 12 by 7 makes it plain later that width and height come from this picture
    // and are not swapped.
    const QByteArray bmp = imageBytes("BMP", QSize(12, 7));
    area->_addPending(bmp, QStringLiteral("first.bmp"));
    area->_addPending(imageBytes("PNG"), QStringLiteral("second.png"));
    // The last two arguments are the file flag and then the video flag; left out, as for the
    // pictures above, the attachment is a picture.
    area->_addPending(QByteArray("movie"), QStringLiteral("third.mov"), false, true);
    area->_addPending(QByteArray("%PDF"), QStringLiteral("fourth.PDF"), true, false);
    EXPECT_EQ(area->height(), InputBar::kHeightWithPending + detail::ReplyPreviewBar::kHeight);
    EXPECT_EQ(bar()->pendingTiles().size(), 4);
    // The spaces on both sides are trimmed on sending, but those between the words stay.
    type(QStringLiteral("  see these  "));

    (void)area->_send();
    // The bar shrinks and the reply bar goes at once.
    EXPECT_FALSE(area->replyBar()->isVisible());
    EXPECT_EQ(area->height(), InputBar::kHeight);
    EXPECT_EQ(bar()->text(), "");
    // Four attachments and one text make five messages.
    ASSERT_TRUE(until([&] { return messages().size() == 5; }));

    const auto ms = messages();
    EXPECT_EQ(ms[0]->type, MessageType::image);
    EXPECT_EQ(ms[1]->type, MessageType::image);
    EXPECT_EQ(ms[2]->type, MessageType::video);
    EXPECT_EQ(ms[3]->type, MessageType::file);
    EXPECT_EQ(ms[4]->type, MessageType::text);
    // When there is text, it answers the quoted message; repeating the quote on the attachments
    // would show it five times.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(ms[i]->replyToId.has_value()) << i;
    EXPECT_EQ(ms[4]->replyToId.value_or(""), "m9");
    EXPECT_EQ(ms[4]->replyContent.value_or(""), "[文件]");
    EXPECT_EQ(ms[4]->replySenderName.value_or(""), "Bob");
    EXPECT_EQ(ms[4]->content, "see these");

    // The BMP went out as PNG, described by the PNG's own size.
    ASSERT_TRUE(ms[0]->localBytes.has_value());
    const QByteArray png = *ms[0]->localBytes;
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    const Json description = Json::parse(ms[0]->content.toStdString());
    // The description must match the bytes that go out. Taking the size from the original BMP
    // would announce a length the receiver never gets.
    EXPECT_EQ(description["size"], png.size());
    EXPECT_EQ(description["width"], 12);
    EXPECT_EQ(description["height"], 7);
    // The ending changes with the format, so that the name and the content type derived for the
    // upload agree with the bytes.
    EXPECT_EQ(description["name"], "first.png");

    // Progress shows on the optimistic message while its upload runs; then the uploads
    // carry the names and types the table gives.
    ASSERT_TRUE(until([&] { return recorder->uploads.size() == 4; }));
    EXPECT_EQ(recorder->uploads[0].filename, "first.png");
    EXPECT_EQ(recorder->uploads[0].contentType, "image/png");
    EXPECT_EQ(recorder->uploads[2].contentType, "video/quicktime");
    EXPECT_EQ(recorder->uploads[3].contentType, "application/pdf");
    // The five messages come from one send, which scrolls the host once and not per message.
    EXPECT_EQ(host->scrolls, 1);
}

TEST_F(Compose, AttachmentsAloneCarryTheReplyAndProgressShowsWhileUploading)
{
    // The slow answer keeps the uploads open long enough to see the messages while they are still
    // being sent.
    backend.delay = 200ms;
    area->setReplyTo(confirmedMessage(QStringLiteral("m3"), MessageType::image, QString(), true));
    area->_addPending(imageBytes("PNG"), QStringLiteral("a.png"));
    area->_addPending(QByteArray("zip"), QStringLiteral("b.zip"), true, false);
    (void)area->_send();
    ASSERT_TRUE(until([&] { return messages().size() == 2; }));
    for (const auto& m : messages()) {
        // There is no text to carry the reply here, so both attachments do.
        EXPECT_EQ(m->replyToId.value_or(""), "m3");
        EXPECT_EQ(m->sendStatus, SendStatus::sending);
        // The fallback of -1 tells a missing progress value from a real 0.0: the progress has to
        // be there from the start.
        EXPECT_EQ(m->uploadProgress.value_or(-1), 0.0);
    }
    // The backend reports half the bytes, then all of them, before it answers.
    ASSERT_TRUE(until([&] {
        // Both conditions are read from the same message at one moment: all bytes uploaded does
        // not yet mean sent, which waits for the backend's answer.
        const MessagePtr first = messages().front();
        return first->uploadProgress.value_or(0) == 1.0 && first->sendStatus == SendStatus::sending;
    }));
    ASSERT_TRUE(until([&] { return messages().front()->sendStatus == SendStatus::sent; }));
}

// The quoted message is a peer's text: its tooltip shows it literally, lines kept.
TEST_F(Compose, TheReplyBarsTooltipShowsTheQuotedTextLiterally)
{
    const QString body = QStringLiteral("<img src=\"/dev/zero\"><b>hi</b> & bye\nsecond line");
    area->setReplyTo(confirmedMessage(QStringLiteral("m8"), MessageType::text, body));
    const QString tip = area->replyBar()->toolTip();
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
    // The tooltip is read as rich text, as Qt would show it, and turned back into plain text. If
    // the tags, the ampersand or the line break had been taken as markup, the result would differ
    // from the preview.
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), area->replyBar()->previewText());
    EXPECT_TRUE(shown.toPlainText().contains(QStringLiteral("& bye\nsecond line")))
        << shown.toPlainText().toStdString();
}

TEST_F(Compose, ReplyingToAnUnconfirmedMessageIsRefused)
{
    // The message is copied so that its status can be set to sending, which makes it a message the
    // server has not confirmed yet.
    auto temp = std::make_shared<Message>(
        *confirmedMessage(QStringLiteral("temp_c1"), MessageType::text, QStringLiteral("hi"), true));
    temp->sendStatus = SendStatus::sending;
    area->setReplyTo(temp);
    area->_addPending(imageBytes("PNG"), QStringLiteral("a.png"));
    type(QStringLiteral("answer"));
    (void)area->_send();
    settle();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(toastText(), "原消息尚未发送成功，请稍后回复");
    EXPECT_TRUE(toastIsError());
    // A refused send must lose nothing: the text, the attachment and the reply target all stay, so
    // the user can try again later.
    EXPECT_EQ(bar()->text(), "answer");
    EXPECT_EQ(area->pendingMedia().size(), 1u);
    EXPECT_EQ(area->replyTo(), temp);

    // The reply bar's close button drops the target.
    QTest::mouseClick(area->replyBar()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(area->replyTo(), nullptr);
    EXPECT_FALSE(area->replyBar()->isVisible());
}

TEST_F(Compose, TheSizeLimitAppliesToTheReportedSizeAndToTheBytes)
{
    struct Case {
        qint64 reported;
        // Whether the file is opened at all, which is decided from the reported size.
        bool read;
    };
    // The limit itself is allowed and one byte more is not.
    for (const Case& c : {Case{kMaxAttachmentBytes, true}, Case{kMaxAttachmentBytes + 1, false}}) {
        files->reads.clear();
        files->answer = {PickedFile{QStringLiteral("/picked/big.zip"), QStringLiteral("big.zip"), c.reported}};
        // The contents are small in both rows, so a refusal can come from the reported size alone,
        // and it has to come before the read, which for a huge file would fill memory.
        files->contents[QStringLiteral("/picked/big.zip")] = QByteArray("small now");
        (void)area->_pickFile();
        settle();
        EXPECT_EQ(files->reads.size(), c.read ? 1u : 0u) << c.reported;
        EXPECT_EQ(toastText(), c.read ? "" : "文件不能超过 200MB") << c.reported;
        EXPECT_EQ(toastIsError(), !c.read);
        settle(2100ms); // the toast runs out
    }
    EXPECT_EQ(area->pendingMedia().size(), 1u);

    {
        // The block ends this test's own hold on the large array before the next one of that size
        // is built.
        QByteArray exact(kMaxAttachmentBytes, 'x');
        area->_addPending(exact, QStringLiteral("exact.bin"), true);
    }
    EXPECT_EQ(area->pendingMedia().size(), 2u);
    {
        // One byte over, handed in directly with no reported size: the bytes are checked a second
        // time, which also covers a file that grew after it was picked.
        QByteArray over(kMaxAttachmentBytes + 1, 'x');
        area->_addPending(over, QStringLiteral("over.bin"), true);
    }
    EXPECT_EQ(area->pendingMedia().size(), 2u);
    EXPECT_EQ(toastText(), "文件不能超过 200MB");

    // An empty file is not added, and the user is told why.
    settle(5100ms);
    area->_addPending(QByteArray(), QStringLiteral("empty.txt"), true);
    EXPECT_EQ(area->pendingMedia().size(), 2u);
    EXPECT_EQ(toastText(), "不能发送空文件");
    settle(5100ms);
    files->answer.clear();
    // The same rule by way of the picker: an empty file is read, then refused with the same
    // message.
    files->offer(QStringLiteral("nothing.txt"), QByteArray());
    (void)area->_pickFile();
    settle();
    EXPECT_EQ(area->pendingMedia().size(), 2u);
    EXPECT_EQ(toastText(), "不能发送空文件");
}

TEST_F(Compose, PickersSortFilesAndSkipUnreadableOnes)
{
    // Several images: one that vanished is reported and skipped, the others still come.
    files->offer(QStringLiteral("one.png"), imageBytes("PNG"));
    // This entry is in the dialog's answer but has no contents behind it, so reading it fails,
    // like a file deleted after it was chosen.
    files->answer.push_back(PickedFile{QStringLiteral("/gone/two.jpg"), QStringLiteral("two.jpg"), 10});
    files->offer(QStringLiteral("three.jpg"), imageBytes("JPG"));
    (void)area->_pickImage();
    ASSERT_TRUE(until([&] { return area->pendingMedia().size() == 2; }));
    // The fixture records each dialog as its filter and whether several files may be chosen;
    // pictures allow several.
    EXPECT_EQ(files->dialogs.back(), std::make_pair(imageDialogFilter(), true));
    EXPECT_EQ(area->pendingMedia()[0].name, "one.png");
    EXPECT_EQ(area->pendingMedia()[1].name, "three.jpg");
    EXPECT_EQ(toastText(), "文件读取失败，请检查文件是否仍然存在");

    struct Case {
        const char* name;
        bool isFile;
        bool isVideo;
    };
    // The kind comes from the ending, in either case of letters: .PDF is a file and .MOV a video.
    // A .heic counts as a picture at this stage, with both flags false, and a name with no ending
    // is a file.
    const Case kinds[] = {
        {"report.PDF", true, false}, {"clip.MOV", false, true}, {"photo.heic", false, false}, {"README", true, false}};
    for (const Case& k : kinds) {
        // Offers add to the dialog's answer, so the earlier ones are removed or they would be
        // picked again.
        files->answer.clear();
        files->offer(QString::fromUtf8(k.name), QByteArray("content"));
        (void)area->_pickFile();
        settle();
        EXPECT_EQ(files->dialogs.back(), std::make_pair(anyFileDialogFilter(), false));
        const PendingMedia& last = area->pendingMedia().back();
        EXPECT_EQ(last.name, k.name);
        EXPECT_EQ(last.isFile, k.isFile) << k.name;
        EXPECT_EQ(last.isVideo, k.isVideo) << k.name;
    }

    // A cancelled dialog adds nothing; a video is always a video.
    const auto count = area->pendingMedia().size();
    files->answer.clear();
    (void)area->_pickVideo();
    settle();
    EXPECT_EQ(area->pendingMedia().size(), count);
    files->offer(QStringLiteral("talk.webm"), QByteArray("webm"));
    (void)area->_pickVideo();
    settle();
    EXPECT_EQ(files->dialogs.back(), std::make_pair(videoDialogFilter(), false));
    EXPECT_TRUE(area->pendingMedia().back().isVideo);

    // Removing by the tile's badge.
    auto tiles = bar()->pendingTiles();
    ASSERT_EQ(tiles.size(), int(area->pendingMedia().size()));
    // The strip is as high as a tile (60), and the tile's badge stays inside it.
    QWidget* strip = tiles[0]->parentWidget()->parentWidget()->parentWidget();
    EXPECT_EQ(strip->height(), 60);
    EXPECT_EQ(tiles[0]->height(), 60);
    EXPECT_TRUE(tiles[0]->rect().contains(tiles[0]->badgeRect()));
    // Clicks the badge of the first tile, which belongs to one.png, so three.jpg moves to the
    // front. Tiles and attachments share one order, or the wrong one would be removed.
    QTest::mouseClick(tiles[0], Qt::LeftButton, {}, tiles[0]->badgeRect().center());
    EXPECT_EQ(area->pendingMedia().front().name, "three.jpg");
}

// A picture no receiver can show (a phone's HEIC photo, an SVG renamed .png) is not sent as a
// picture, which both sides would see as a broken box: it goes as the file it is, and the user
// is told why.
TEST_F(Compose, APictureNoReceiverCanShowGoesAsAFile)
{
    const QByteArray heic = test::heicStart();
    // The name says PNG but the bytes are SVG, so this one shows that the bytes decide and not the
    // name.
    const QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>");
    area->_addPending(heic, QStringLiteral("photo.heic"));
    area->_addPending(svg, QStringLiteral("shot.png"));
    (void)area->_send();
    ASSERT_TRUE(until([&] { return recorder->uploads.size() == 2; }));
    EXPECT_EQ(recorder->uploads[0].filename, "photo.heic");
    // The upload keeps the original name and the type that goes with it; what changes is the
    // message type.
    EXPECT_EQ(recorder->uploads[0].contentType, "image/heic");
    EXPECT_EQ(recorder->uploads[1].filename, "shot.png");
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0]->type, MessageType::file);
    // A file message has the bare file name as its content, unlike a picture message, whose
    // content is a JSON description.
    EXPECT_EQ(messages()[0]->content, "photo.heic");
    EXPECT_EQ(messages()[1]->type, MessageType::file);
    EXPECT_FALSE(messages()[1]->localBytes) << "never drawn as a picture";
    EXPECT_EQ(toastText(), "无法识别这张图片的格式，已作为文件发送");
}

TEST_F(Compose, DroppedFilesBecomeAttachmentsByTheirKind)
{
    QTemporaryDir dir;
    QList<QUrl> urls;
    // One name per kind: a video, a name without an ending that becomes a file, and a picture.
    for (const char* name : {"clip.mov", "notes", "shot.png"}) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
        // The area reads through the fixture's file provider, so the bytes are registered there
        // under the same path as the file on disk.
        files->contents[path] = QByteArray("bytes");
        urls << QUrl::fromLocalFile(path);
    }
    // A web address has no local path, so it must be passed over: three attachments and three
    // reads come out of four addresses.
    urls << QUrl(QStringLiteral("https://example.com/remote.png"));
    area->addDroppedFiles(urls);
    ASSERT_TRUE(until([&] { return area->pendingMedia().size() == 3; }));
    EXPECT_TRUE(area->pendingMedia()[0].isVideo);
    EXPECT_TRUE(area->pendingMedia()[1].isFile);
    EXPECT_FALSE(area->pendingMedia()[2].isFile || area->pendingMedia()[2].isVideo);
    EXPECT_EQ(files->reads.size(), 3u);
}

TEST_F(Compose, ToolRowOpensTheHistorySearch)
{
    QStringList tips;
    for (int i = 0; i < 5; ++i)
        tips << bar()->toolButton(i)->toolTip();
    // Other tests reach these buttons by index, such as 0 for the emoji panel, so a change of
    // order here affects them too.
    EXPECT_EQ(tips, QStringList({"表情", "图片", "视频", "文件", "查找聊天记录"}));
    QTest::mouseClick(bar()->toolButton(4), Qt::LeftButton);
    // The bar has no search of its own; the click is passed on to the host, once.
    EXPECT_EQ(host->searches, 1);
}

} // namespace
} // namespace nalvo::composetest
