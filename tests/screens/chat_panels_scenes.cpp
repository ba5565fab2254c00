// The open chat's side panels: the info panel of a private chat and of a group, the report
// dialog, the profile card and the history search with highlighted hits, over fixed data.

#include "scene_registry.h"

#include "features/chat/panels/chat_panels.h"
#include "ui/chatpanels/panels_access.h"
#include "features/contacts/friends_controller.h"
#include "features/groups/groups_controller.h"
#include "widgets/dialog_host.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace nalvo::screens {
namespace {

using namespace chat_panels_detail;

// Builds a new one-entry list on every call. The id u2 is the one that chat_info_private and
// chat_profile_card pass, so a lookup by id in those scenes can find Bob, while the ids u8 and u77
// match nobody in this list.
FriendList sceneFriends()
{
    Friend bob;
    bob.id = QStringLiteral("u2");
    bob.nickname = QStringLiteral("Bob");
    bob.remark = QStringLiteral("老王");
    // The value has a space on each side, so the picture depends on whether the reader trims it.
    bob.tesmarId = QStringLiteral(" bob02 ");
    bob.signature = QStringLiteral("周末去爬山 ⛰️");
    bob.ipCity = QStringLiteral("杭州");
    bob.isOnline = true;
    bob.isFriend = true;
    bob.avatar = demoImageUrl(QColor(0x14B8A6), QColor(0x0E7490));
    // The list holds shared pointers to const friends. Bob is moved into the shared object, so the
    // local must not be read after this.
    return {std::make_shared<const Friend>(std::move(bob))};
}

// Call this before the scene builds its panel from ctx.providers(), as both users do. The list is
// made inside the lambda, so a controller created again gets its own fresh copy.
void withFriends(SceneContext& ctx)
{
    ctx.addOverride(
        friendsProvider.overrideWith([](Ref ref) { return FriendsController::fixed(ref, sceneFriends()); }));
}

// The chat's area in grey with the panel at its right edge.
QWidget* chatBeside(QWidget* panel, QWidget* frame, int height)
{
    // Makes the frame the owner, so the panel is deleted with it. The callers here already
    // construct the panel with this parent, in which case Qt leaves it as it is.
    panel->setParent(frame);
    // The position is worked out once from the current width, so the frame must be resized first:
    // 760 wide puts the panel at x 420 to 760. No layout is involved, so a later resize of the
    // frame would not move it.
    panel->setGeometry(frame->width() - 340, 0, 340, height);
    return frame;
}

NALVO_SCENE("chat_info_private", 760, 640)
{
    withFriends(ctx);
    auto* frame = new QWidget;
    frame->resize(760, 640);
    // The temporary friend list lives until the end of this whole expression, so reading its first
    // avatar here is valid. The profile callback does nothing, because the scene only draws the
    // panel.
    auto* panel = new ChatInfoPanel(ctx.providers(),
                                    ChatInfoPanel::Args{.title = QStringLiteral("老王"),
                                                        .targetId = QStringLiteral("u2"),
                                                        .avatar = sceneFriends().front()->avatar,
                                                        .onOpenProfile = [] {}},
                                    frame);
    return chatBeside(panel, frame, 640);
}

NALVO_SCENE("chat_info_group", 760, 720)
{
    // The group id is ignored, so any group gets the same twelve members. The coroutine awaits
    // nothing and has its result ready at once.
    ctx.addOverride(groupMembersProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> {
        std::vector<GroupMember> members;
        const char* names[] = {"Alice", "Bob",  "陈晨", "Dora", "Erin", "Finn",
                               "高飞",  "Hana", "Ivan", "Jo",   "Kai",  "Lee"};
        // The bound must equal the number of names above. Ids run from "0" to "11", and only index
        // 0 is the owner.
        for (int i = 0; i < 12; ++i)
            members.push_back(GroupMember{.id = QString::number(i),
                                          .nickname = QString::fromUtf8(names[i]),
                                          .role = i == 0 ? GroupRole::owner : GroupRole::member});
        co_return members;
    }));
    auto* frame = new QWidget;
    frame->resize(760, 720);
    auto* panel = new ChatInfoPanel(ctx.providers(),
                                    ChatInfoPanel::Args{.title = QStringLiteral("周末爬山小分队"),
                                                        .targetId = QStringLiteral("g1"),
                                                        .isGroup = true},
                                    frame);
    return chatBeside(panel, frame, 720);
}

NALVO_SCENE("chat_report_dialog", 760, 640)
{
    auto* frame = new QWidget;
    frame->resize(760, 640);
    auto* panel = new ChatInfoPanel(
        ctx.providers(), ChatInfoPanel::Args{.title = QStringLiteral("Spam Bot"), .targetId = QStringLiteral("u8")},
        frame);
    // Place the panel before opening the report, since the dialog is then looked up from the same
    // frame.
    chatBeside(panel, frame, 640);
    (void)panel->_openReport();
    // The cast gives null if the top dialog is missing or of another type. The scene then shows
    // the frame without the filled-in report.
    if (auto* report = qobject_cast<ReportPanel*>(topDialog(frame))) {
        // Picks the second chip by position, so the panel must offer at least two, and reordering
        // them changes the picture.
        ReportPanelTestAccess::chips(*report)[1]->click();
        ReportPanelTestAccess::detailField(*report)->setPlainText(QStringLiteral("连续发送骚扰消息"));
    }
    return frame;
}

NALVO_SCENE("chat_profile_card", 760, 640)
{
    withFriends(ctx);
    auto* frame = new QWidget;
    frame->resize(760, 640);
    openProfileCard(ctx.providers(), frame, QStringLiteral("u2"), QStringLiteral("老王"), std::nullopt);
    return frame;
}

// Leaves the friends provider without this file's override, so the card is opened for an id that
// Bob's list does not supply.
NALVO_SCENE("chat_profile_card_stranger", 760, 640)
{
    auto* frame = new QWidget;
    frame->resize(760, 640);
    openProfileCard(ctx.providers(), frame, QStringLiteral("u77"), QStringLiteral("路人甲"), std::nullopt);
    return frame;
}

// Fills in just these fields and leaves the rest at their defaults, isMine included. The hour must
// be 0 to 23; 9 gives 09:15 local time on the fixed day.
MessagePtr sceneMessage(const char* id, MessageType type, const char* content, int hour, const char* sender)
{
    Message m;
    m.id = QString::fromUtf8(id);
    m.type = type;
    m.content = QString::fromUtf8(content);
    m.senderId = QString::fromUtf8(sender);
    m.createdAt = QDateTime(QDate(2025, 12, 5), QTime(hour, 15));
    return std::make_shared<const Message>(std::move(m));
}

NALVO_SCENE("chat_history_search", 760, 640)
{
    auto* frame = new QWidget;
    frame->resize(760, 640);
    // The query set below occurs in texts 1, 3 and 4, and not in 2 or 5. Message 4 puts literal
    // tags before the hit and a long tail after it, which shows both escaping and shortening.
    std::vector<MessagePtr> messages{
        sceneMessage("1", MessageType::text, "周末一起去爬山吗？", 9, "u2"),
        sceneMessage("2", MessageType::image, "山顶照片", 10, "u2"),
        sceneMessage("3", MessageType::text, "好呀，爬山前记得看天气预报", 11, "u1"),
        sceneMessage("4", MessageType::text,
                     "<b>不是标记</b> 上次爬山的路线很长很长很长很长很长很长很长很长很长很长很长很长", 12, "u2"),
        sceneMessage("5", MessageType::text, "晚上吃什么", 13, "u1"),
    };
    auto* panel = new HistorySearchPanel(std::move(messages), QStringLiteral("u1"), QStringLiteral("老王"));
    (void)showDialog<QString>(frame, panel);
    // setText emits textChanged just as typing does, so the panel sees the query without key
    // events. It is set once the dialog has been opened.
    HistorySearchPanelTestAccess::field(*panel)->setText(QStringLiteral("爬山"));
    return frame;
}

} // namespace
} // namespace nalvo::screens
