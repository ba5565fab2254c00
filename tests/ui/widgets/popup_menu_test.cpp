// The pop-up menus of the client share one look: rows of the height each menu asks for, a
// danger row painted red (label and icon), and a card whose corners are cut out where no
// compositor would make them transparent.

#include "core/theme/theme.h"
#include "features/chat/actions/message_menu.h"
#include "features/home/conversation_list_pane.h"
#include "widgets/popup_menu.h"

#include <QAction>
#include <QAccessible>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// How many pixels of the row look like the danger red.
int redPixels(const QImage& image, const QRect& row)
{
    const QColor red = popupMenuDangerColor();
    int n = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - red.red()) < 40 && std::abs(c.green() - red.green()) < 40
                && std::abs(c.blue() - red.blue()) < 40)
                ++n;
        }
    return n;
}

QAction* actionOf(QMenu* menu, const QString& value)
{
    for (QAction* a : menu->actions())
        if (a->data().toString() == value)
            return a;
    return nullptr;
}

TEST(PopupMenu, EveryMenuHasItsRowHeightAndADangerRowIsRedInItsLabelToo)
{
    QWidget host;
    applyTheme(&host, false);
    host.resize(400, 400);
    Message message;
    message.id = QStringLiteral("m1");
    message.content = QStringLiteral("你好");
    Conversation chat;
    chat.id = QStringLiteral("c1");
    chat.targetId = QStringLiteral("u2");
    QMenu* profile = makePopupMenu(&host, 40);
    addPopupMenuItem(profile, QStringLiteral("delete"), IconKind::personRemove, QStringLiteral("删除好友"));
    addPopupMenuItem(profile, QStringLiteral("block"), IconKind::block, QStringLiteral("拉黑"), true);
    struct Case {
        const char* name;
        QMenu* menu;
        int rowHeight;
        QString plainValue;
        QString dangerValue;
    };
    const Case cases[] = {
        {"message", makeMessageMenu(messageMenuEntries(message, QString(), QDateTime::currentDateTime()), &host), 38,
         QStringLiteral("copy"), QStringLiteral("delete")},
        {"conversation", home_detail::makeConversationMenu(chat, &host), 38, QStringLiteral("pin"),
         QStringLiteral("delete")},
        {"profile card", profile, 40, QStringLiteral("delete"), QStringLiteral("block")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QMenu* menu = k.menu;
        menu->popup(QPoint(20, 20));
        QAction* plain = actionOf(menu, k.plainValue);
        QAction* danger = actionOf(menu, k.dangerValue);
        ASSERT_TRUE(plain && danger);
        EXPECT_EQ(menu->actionGeometry(plain).height(), k.rowHeight);
        EXPECT_EQ(menu->actionGeometry(danger).height(), k.rowHeight);
        const QImage image = menu->grab().toImage();
        const QRect dangerRow = menu->actionGeometry(danger);
        const QRect label(dangerRow.left() + 40, dangerRow.top(), dangerRow.width() - 40, dangerRow.height());
        EXPECT_GT(redPixels(image, label), 10) << "the danger label, not only its icon";
        EXPECT_EQ(redPixels(image, menu->actionGeometry(plain)), 0);

        // The card's rounded corners are outside the menu's shape.
        const QRegion shape = menu->mask();
        EXPECT_FALSE(shape.isEmpty());
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
        EXPECT_FALSE(shape.contains(QPoint(menu->width() - 1, menu->height() - 1)));
        EXPECT_TRUE(shape.contains(QPoint(menu->width() / 2, 0)));
        EXPECT_TRUE(shape.contains(menu->rect().center()));
        // Without a compositor a pixel that is not opaque comes out dark: every pixel the
        // shape keeps is painted opaque, the rounded corners' edges too.
        int seeThrough = 0;
        for (const QRect& r : shape)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    seeThrough += image.pixelColor(x, y).alpha() < 255 ? 1 : 0;
        EXPECT_EQ(seeThrough, 0);
        menu->close();
    }
}

TEST(PopupMenu, AKeyboardOpeningStartsOnTheFirstEntryAndAnAssistiveToolsPressClosesTheMenu)
{
    QWidget host;
    applyTheme(&host, false);
    host.resize(400, 400);
    host.show();
    QMenu* menu = makePopupMenu(&host, 40);
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    QAction* off = addPopupMenuItem(menu, QStringLiteral("off"), IconKind::copy, QStringLiteral("不可用"));
    off->setEnabled(false);
    addPopupMenuItem(menu, QStringLiteral("add"), IconKind::personAdd, QStringLiteral("加好友/群"));
    addPopupMenuItem(menu, QStringLiteral("group"), IconKind::chat, QStringLiteral("发起群聊"));
    QStringList chosen;
    QObject::connect(menu, &QMenu::triggered, [&](QAction* a) { chosen << a->data().toString(); });

    // Nothing but keys so far: the first entry that can be chosen is current.
    QTest::keyClick(&host, Qt::Key_Escape);
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(menu->isVisible());
    ASSERT_TRUE(menu->activeAction());
    EXPECT_EQ(menu->activeAction()->data().toString(), QStringLiteral("add"));

    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(menu);
    ASSERT_EQ(access->childCount(), 3);
    access->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(chosen, QStringList{QStringLiteral("group")});
    EXPECT_FALSE(menu->isVisible()) << "the menu does not stay open over what its entry opened";
    delete menu;
}

} // namespace
} // namespace nalvo
