// The title bar's notice shows the notification centre's banners, and a click on one opens
// its chat through the centre.

#include "features/home/shell_slots.h"
#include "features/notifications/notification_center.h"
#include "libs/async/detach.h"
#include "widgets/outside_text.h"

namespace nalvo {

const Provider<std::vector<ShellNotice>> shellNoticesProvider{[](Ref ref) {
    std::vector<ShellNotice> notices;
    for (const auto& n : ref.watch(notificationCenterProvider)) {
        // The pill measures and elides its texts on one line: no more of them than a line shows.
        notices.push_back(ShellNotice{.id = n->id,
                                      .targetId = n->targetId,
                                      .isGroup = n->isGroup,
                                      .title = outsideText(n->title.value_or(QString())),
                                      .body = outsideText(n->body),
                                      .avatar = n->avatar});
    }
    return notices;
}};

const Provider<NoticeOpener> openShellNoticeProvider{[](Ref) {
    return NoticeOpener([](ProviderContainer& providers, const ShellNotice& notice) {
        AppNotificationPtr chosen;
        for (const auto& n : providers.read(notificationCenterProvider))
            if (n->id == notice.id)
                chosen = n;
        if (!chosen) {
            // Its timer ran out while the pointer was on it: open the chat all the same.
            auto made = std::make_shared<AppNotification>();
            made->id = notice.id;
            made->targetId = notice.targetId;
            made->isGroup = notice.isGroup;
            made->title = notice.title;
            made->body = notice.body;
            made->avatar = notice.avatar;
            chosen = made;
        }
        detach(providers.notifier(notificationCenterProvider)->open(chosen), "notifications: opening a notice");
    });
}};

} // namespace nalvo
