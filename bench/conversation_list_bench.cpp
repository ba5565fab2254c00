// The conversation list with 1,000 conversations, scrolled offscreen from top to bottom one
// step (a third of a row) at a time; each step repaints the viewport. Prints the time per
// step (median, p95, max).
//   bench_conversation_list [steps-per-row]

#include "core/theme/theme.h"
#include "features/home/conversation_list_pane.h"
#include "widgets/avatar.h"
#include "widgets/image_cache.h"
#include "widgets/official_ids.h"
#include "features/groups/group_member_avatars.h"
#include "libs/reactive/provider_container.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace nalvo;
using namespace nalvo::home_detail;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    const int perRow = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir dir;
    ImageLoaderOptions images;
    images.cacheDir = dir.filePath(QStringLiteral("images"));
    ProviderContainer providers({
        imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
        officialUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("u7")}),
        groupMemberAvatarsProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<MemberBrief>> {
            co_return std::vector<MemberBrief>{};
        }),
    });

    std::vector<ConversationPtr> list;
    const QDateTime base = QDateTime::currentDateTime();
    for (int i = 0; i < 1000; ++i) {
        Conversation c;
        c.id = QStringLiteral("c%1").arg(i);
        c.targetId = QStringLiteral("u%1").arg(i);
        c.isGroup = i % 5 == 0;
        c.title = (i % 3 ? QStringLiteral("联系人 %1").arg(i) : QStringLiteral("A rather long conversation title number %1").arg(i));
        c.lastMessage = QStringLiteral("最后一条消息 %1 😀 with some more text to elide at the end").arg(i);
        c.unreadCount = i % 7 == 0 ? i : 0;
        c.isPinned = i < 3;
        c.isMuted = i % 11 == 0;
        c.updatedAt = base.addSecs(-i * 600);
        list.push_back(std::make_shared<const Conversation>(c));
    }

    QWidget window;
    applyTheme(&window, false);
    window.resize(300, 716);
    auto* view = new ConversationListView(&window);
    view->setGeometry(window.rect());
    auto* model = new ConversationListModel(view);
    auto* avatars = new AvatarPainter(providers, [view] { view->viewport()->update(); }, view);
    view->setModel(model);
    view->setItemDelegate(new ConversationTileDelegate(model, avatars, view));
    model->setConversations(list);
    window.show();
    QApplication::processEvents();

    QScrollBar* bar = view->verticalScrollBar();
    const int step = std::max(1, kTileHeight / perRow);
    std::vector<double> times;
    for (int v = 0; v <= bar->maximum(); v += step) {
        QElapsedTimer t;
        t.start();
        bar->setValue(v);
        view->viewport()->repaint();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, std::size_t(q * double(times.size())))]; };
    std::printf("conversation list, 1000 rows, %zu scroll steps of %d px: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                times.size(), step, at(0.5), at(0.95), times.back());
    return 0;
}
