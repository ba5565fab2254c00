/*
 * Gives the chat view tests a wired provider container and the means to step it through time. The
 * constructor builds the container, open() makes a view on it, and the overridden factories and
 * callbacks write into one shared record that the tests read back. Delays on the fake clock pass
 * only when a test advances it, mostly through runFor or runUntil, which alternate event
 * processing with small clock steps. Tests reach the same controllers as the view through chat(),
 * so they can set messages or send without touching widgets.
 */
#pragma once

// A chat view over real chat controllers that talk to the in-test backend (answers after a
// delay on the fake clock), with the parts it hosts replaced by recorders.

#include "support/client_wiring.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/message_list_view.h"
#include "features/groups/groups_controller.h"
#include "widgets/image_cache.h"

#include "unit/chat/chat_fixture.h"

#include <QPushButton>
#include <QTest>

namespace nalvo::chatviewtest {

class FakeCompose final : public ComposeArea {
public:
    explicit FakeCompose(QWidget* parent) : ComposeArea(parent) { setFixedHeight(120); }
    void setReplyTo(MessagePtr message) override { replyTo = std::move(message); }
    void addDroppedFiles(const QList<QUrl>& urls) override { dropped += urls; }
    void focusInput() override {}
    MessagePtr replyTo;
    QList<QUrl> dropped;
};

class FakeSelectionBar final : public SelectionBar {
public:
    // The bar is 64 px lower than the compose area (56 against 120), so entering selection visibly
    // moves the rows; a test relies on that difference.
    explicit FakeSelectionBar(QWidget* parent) : SelectionBar(parent) { setFixedHeight(56); }
    void setSelectedCount(int n) override { count = n; }
    // Stays -1 until the view reports a count, which tells "never told" from a selection of zero.
    int count = -1;
};

// The two widgets belong to their Qt parent, so the raw pointers are usable only while that parent
// lives; the next factory call overwrites them.
struct Recorded {
    std::vector<std::pair<MessagePtr, QPoint>> menus;
    std::vector<MessagePtr> viewers;
    int reAdds = 0;
    std::vector<QString> profiles;
    FakeCompose* compose = nullptr;
    FakeSelectionBar* bar = nullptr;
};

struct ChatViewFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    // Declaration order matters from here: the facade takes the clock, and the backend reference
    // and the API are initialised from the facade.
    chattest::BackendFacade facade{clock};
    chattest::FakeChatBackend& backend = *facade.backend;
    std::shared_ptr<MessageApi> api = std::make_shared<MessageApi>(facade.client, clock);
    std::shared_ptr<SocketService> socket;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<ChatView> view;
    // How long the group member lookup takes on the fake clock.
    std::chrono::milliseconds membersDelay{0};

    ChatViewFixture()
    {
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        ImageLoaderOptions images;
        images.cacheDir = dir.filePath(QStringLiteral("images"));
        // The callbacks hold their own share of the record, so it lives as long as any of them
        // does.
        auto r = rec;
        c = std::make_unique<ProviderContainer>(test::wiredClient(
            {prefs, &clock, api, std::make_shared<FriendApi>(facade.client), socket},
            {
                groupMembersProvider.overrideWith([this](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> {
                    // Read when the lookup starts, so a test sets membersDelay before open(). At
                    // zero the coroutine finishes without waiting.
                    if (membersDelay > std::chrono::milliseconds(0)) {
                        const std::chrono::milliseconds delay = membersDelay;
                        co_await sleepFor(clock, delay);
                    }
                    co_return std::vector<GroupMember>{
                        GroupMember{.id = QStringLiteral("u2"), .nickname = QStringLiteral(" ")},
                        GroupMember{.id = QStringLiteral("u3"), .nickname = QStringLiteral("Carol")}};
                }),
                imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
                composeAreaFactoryProvider.overrideWithValue(
                    ComposeAreaFactory([r](ChatViewHost&, QWidget* parent) -> ComposeArea* {
                        r->compose = new FakeCompose(parent);
                        return r->compose;
                    })),
                messageActionsProvider.overrideWithValue(MessageActions{
                    .showMessageMenu = [r](ChatViewHost&, MessagePtr m, QPoint at) { r->menus.emplace_back(m, at); },
                    .createSelectionBar = [r](ChatViewHost&, QWidget* parent) -> SelectionBar* {
                        r->bar = new FakeSelectionBar(parent);
                        return r->bar;
                    },
                    .reAddFriend = [r](ChatViewHost&) { ++r->reAdds; },
                    .openImageViewer = [r](ChatViewHost&, MessagePtr m) { r->viewers.push_back(m); },
                }),
                chatPanelsProvider.overrideWithValue(ChatPanels{
                    .createInfoPanel = [](ChatViewHost&, InfoPanelCallbacks, QWidget* parent) -> QWidget* {
                        auto* w = new QWidget(parent);
                        w->setObjectName(QStringLiteral("fakeInfoPanel"));
                        (new QPushButton(QStringLiteral("关闭"), w))->setObjectName(QStringLiteral("fakeInfoClose"));
                        auto* search = new QPushButton(QStringLiteral("聊天记录"), w);
                        search->setObjectName(QStringLiteral("fakeInfoSearch"));
                        // There is no layout, so without the move both buttons would sit at (0,
                        // 0).
                        search->move(0, 40);
                        return w;
                    },
                    .openProfile = [r](ChatViewHost&, const QString& id, const QString&,
                                       const std::optional<QString>&) { r->profiles.push_back(id); },
                    .openHistorySearch = [](ChatViewHost&) {},
                }),
            }));
    }
    ~ChatViewFixture() override
    {
        // The view goes first, while the container it was built on still exists. Then 3000 ms in 5
        // ms steps let pending work finish before the container goes, and the socket is disposed
        // last.
        view.reset();
        backend.releaseSends();
        runFor(std::chrono::milliseconds(3000));
        c.reset();
        socket->dispose();
    }

    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(5))
    {
        // A total that is no multiple of the step overshoots: 12 ms in steps of 5 advances 15. The
        // step must be positive or the loop never ends.
        for (auto t = std::chrono::milliseconds(0); t < total; t += step) {
            QCoreApplication::processEvents();
            clock.advance(step);
        }
        QCoreApplication::processEvents();
    }
    bool runUntil(const std::function<bool()>& pred, int maxSteps = 4000)
    {
        // The default 4000 steps of 5 ms allow 20 s on the fake clock; 200 steps allow one second.
        return test::stepUntil(
            pred,
            [&](int) {
                QCoreApplication::processEvents();
                clock.advance(std::chrono::milliseconds(5));
            },
            maxSteps);
    }

    ChatView& open(const QString& peer, bool isGroup = false, QString title = QStringLiteral("Peer"))
    {
        // On a second open() the new view is constructed before the old one is destroyed.
        view = std::make_unique<ChatView>(
            *c, ChatViewArgs{.targetId = peer, .title = std::move(title), .isGroup = isGroup});
        // Tests click and probe at fixed pixel positions, which depend on this size.
        view->resize(816, 716);
        view->show();
        // Events run but the clock stands still, so a delayed first page leaves the body in its
        // loading state here.
        QCoreApplication::processEvents();
        return *view;
    }
    chatview_detail::MessageListView& list() { return *view->messageList(); }
    std::shared_ptr<ChatController> chat(const QString& peer, bool isGroup = false)
    {
        // Calling this before open() creates the controller early, so a chat can load before it is
        // shown.
        return c->notifier(chatControllerProvider(ChatKey{isGroup, peer}));
    }
    int historyCalls() const { return backend.count("GET /api/messages?"); }
};

} // namespace nalvo::chatviewtest
