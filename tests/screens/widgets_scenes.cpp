// The shared widgets: theme, icons, avatars, logo and badge, toasts, dialogs, empty states,
// navigation icons and peer status badges.

#include "scene_registry.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "widgets/confirm_panel.h"
#include "widgets/widget_sources.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/dialog_host.h"
#include "widgets/empty_state.h"
#include "widgets/file_dialogs.h"
#include "widgets/flow_layout.h"
#include "widgets/navigation_icon.h"
#include "features/contacts/official_ids.h"
#include "widgets/peer_status_badges.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace nalvo::screens {
namespace {

// Builds small arrangements of the shared widgets, each in a state that does not change between
// runs. Scenes return a widget without a parent, which the tool then themes, sizes, shows and
// deletes. Those that put a toast or dialog on the window theme and size it themselves first,
// because the overlay is created while they run. Data comes from provider overrides, which have to
// be added before the container is first asked for, and labels go through one helper that keeps
// their text plain.
QLabel* plain(const QString& text, QWidget* parent, int px = Theme::fontBody, QFont::Weight w = QFont::Normal)
{
    auto* l = new QLabel(parent);
    // Set before the text, so that Qt does not guess at rich text when a label contains markup
    // characters.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(themeFont(px, w));
    return l;
}

class Swatches final : public QWidget {
public:
    // Leaves room for the 48 pixel box and the caption below it, which ends at y = 68.
    explicit Swatches(QWidget* parent) : QWidget(parent) { setMinimumHeight(90); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Read on each paint and not kept, so the strip follows the theme that is applied after
        // the widget is built.
        const Theme& t = Theme::of(this);
        const std::pair<const char*, QColor> colours[] = {
            {"accent", t.accent},   {"page", t.pageBackground}, {"surface", t.surface}, {"alt", t.surfaceAlt},
            {"border", t.border},   {"text", t.text},           {"muted", t.mutedText}, {"error", t.error},
            {"success", t.success}, {"warning", t.warning},
        };
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        int x = 0;
        for (const auto& [name, c] : colours) {
            p.setPen(QPen(t.border, 1));
            p.setBrush(c);
            // The half pixel puts the 1 pixel border on pixel centres, which keeps straight edges
            // sharp with antialiasing on.
            p.drawRoundedRect(QRectF(x + 0.5, 0.5, 56, 48), Theme::radiusSmall, Theme::radiusSmall);
            p.setPen(t.mutedText);
            p.setFont(themeFont(Theme::fontSmall - 1));
            p.drawText(QRectF(x, 52, 56, 16), Qt::AlignCenter, QString::fromLatin1(name));
            // A box of 56 and a space of 8. The tenth box starts at 576 and ends at 632, inside
            // the 660 pixels that the 700 wide scene leaves between its margins.
            x += 64;
        }
    }
};

class IconRow final : public QWidget {
public:
    // An icon of 24 with 3 pixels above and below.
    explicit IconRow(QWidget* parent) : QWidget(parent) { setMinimumHeight(30); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        int x = 0;
        // Relies on the kinds counting up from 0 without holes and on "more" being the last; a
        // kind added after it would not be painted.
        for (int k = 0; k <= int(IconKind::more); ++k) {
            // Kinds 0, 3, 6 and so on take the accent colour, so the row shows icons in two
            // colours.
            paintIcon(p, IconKind(k), QRectF(x, 3, 24, 24), k % 3 == 0 ? t.accent : t.text);
            x += 36;
        }
    }
};

NALVO_SCENE("theme", 700, 330)
{
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->addWidget(plain(QStringLiteral("澜珀聊天 · 主题"), w, Theme::fontHeadline, QFont::DemiBold));
    col->addWidget(
        plain(QStringLiteral("正文：你好，世界！Hello, world. 表情 😀👍🎉❤️ 混排 123"), w));
    auto* muted = plain(QStringLiteral("次要文字：最后活跃于 5分钟前"), w, Theme::fontSmall);
    // Uses a palette role and not a fixed colour, so the label follows the theme that is set after
    // the build.
    muted->setForegroundRole(QPalette::PlaceholderText);
    col->addWidget(muted);
    auto* edit = new QLineEdit(w);
    edit->setPlaceholderText(QStringLiteral("搜索"));
    col->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("取消"), w));
    auto* ok = new QPushButton(QStringLiteral("确定"), w);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addWidget(new Swatches(w));
    col->addWidget(new IconRow(w));
    col->addStretch(1);
    return w;
}

// Takes n from 0 to 9, as there are nine names to index. The ids are the indexes as text.
std::vector<MemberBrief> demoMembers(int n)
{
    static const char* names[] = {"Ann", "张三", "Bo", "李四", "Cy", "王五", "Di", "赵六", "Ed"};
    std::vector<MemberBrief> out;
    for (int i = 0; i < n; ++i) {
        std::optional<QString> url;
        // Members 1, 4 and 7 get a picture and the rest none, so groups of two or more mix
        // pictures with members that have no picture.
        if (i % 3 == 1)
            url =
                demoImageUrl(QColor::fromHsv((i * 40) % 360, 160, 220), QColor::fromHsv((i * 40 + 60) % 360, 200, 160));
        // A member without a picture carries an empty optional and not an empty address.
        out.push_back({url, QString::number(i), QString::fromUtf8(names[i])});
    }
    return out;
}

NALVO_SCENE("avatars", 620, 300)
{
    // The group id carries the number of members: "g5" without its first character is 5, and "g0"
    // gives an empty group.
    ctx.addOverride(
        groupMemberAvatarsProvider.overrideWith([](Ref, const QString& id) -> QCoro::Task<std::vector<MemberBrief>> {
            co_return demoMembers(id.mid(1).toInt());
        }));
    // Makes user "18" official, the id that the "官方" entry below uses.
    ctx.addOverride(officialUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("18")}));
    // Fetched after both overrides, since this call fixes them.
    auto& providers = ctx.providers();
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    // One entry per case: Latin, Chinese and emoji names, no name, a picture, an official user, a
    // group without members and a group without an id. The eight of them set the number of
    // columns.
    const std::vector<std::pair<QString, AvatarSpec>> singles = {
        {QStringLiteral("Alice"), {.name = QStringLiteral("Alice"), .radius = 24}},
        {QStringLiteral("张三"), {.name = QStringLiteral("张三"), .radius = 24}},
        {QStringLiteral("😀 emoji"), {.name = QStringLiteral("😀 笑脸"), .radius = 24}},
        {QStringLiteral("空名"), {.name = QString(), .radius = 24}},
        {QStringLiteral("图片"),
         {.url = demoImageUrl(QColor(0xFF6FA8DC), QColor(0xFF14B8A6)), .name = QStringLiteral("Pic"), .radius = 24}},
        {QStringLiteral("官方"),
         {.url = demoImageUrl(Qt::red, Qt::black),
          .name = QStringLiteral("官方"),
          .radius = 24,
          .userId = QStringLiteral("18")}},
        {QStringLiteral("群(无成员)"),
         {.name = QStringLiteral("群"), .radius = 24, .isGroup = true, .groupId = QStringLiteral("g0")}},
        {QStringLiteral("群(无id)"), {.name = QStringLiteral("群"), .radius = 24, .isGroup = true}},
    };
    int c = 0;
    for (const auto& [label, spec] : singles) {
        // Avatars stand in row 0 and their captions in row 1, in the same column.
        grid->addWidget(new Avatar(providers, spec, w), 0, c, Qt::AlignHCenter);
        grid->addWidget(plain(label, w, Theme::fontSmall), 1, c, Qt::AlignHCenter);
        ++c;
    }
    for (int n = 1; n <= 9; ++n) {
        const int col = (n - 1) % 8;
        // Groups of 1 to 8 fill columns 0 to 7 of row 2. The ninth wraps to column 0 of row 4,
        // with its caption in row 5.
        const int row = n <= 8 ? 2 : 4;
        AvatarSpec spec{
            .name = QStringLiteral("群"), .radius = 24, .isGroup = true, .groupId = QStringLiteral("g%1").arg(n)};
        grid->addWidget(new Avatar(providers, spec, w), row, col, Qt::AlignHCenter);
        grid->addWidget(plain(QStringLiteral("%1 人").arg(n), w, Theme::fontSmall), row + 1, col, Qt::AlignHCenter);
    }
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(plain(QStringLiteral("澜珀团队"), w, Theme::fontBody, QFont::DemiBold));
    nameRow->addWidget(new OfficialBadge(w));
    nameRow->addSpacing(20);
    nameRow->addWidget(new AppLogo(32, w));
    nameRow->addWidget(new AppLogo(48, w));
    nameRow->addStretch(1);
    // Starts at column 1 and spans seven, because column 0 of this row holds the group of nine.
    grid->addLayout(nameRow, 4, 1, 1, 7);
    // The empty row 6 takes up spare height, so the rows above stay together at the top.
    grid->setRowStretch(6, 1);
    return w;
}

NALVO_SCENE("empty_state", 640, 360)
{
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    // The long description is there to show that the text wraps in its column and does not widen
    // the panel.
    row->addWidget(new NalvoEmptyState(
        QStringLiteral("还没有会话"),
        QStringLiteral("去通讯录找好友聊聊吧。很长很长的说明文字会在这一栏里自动换行，不会撑宽整个面板。"), false, w));
    row->addWidget(new NalvoEmptyState(QStringLiteral("暂无群聊"), std::nullopt, true, w));
    return w;
}

// Shows one toast, either directly on the window or from a field inside an open dialog. Theme and
// size come first because toast and dialog are placed on the window at once.
QWidget* toastScene(SceneContext& ctx, bool error, bool overDialog)
{
    auto* w = new QWidget;
    applyTheme(w, ctx.dark());
    w->resize(560, 360);
    // Set before the first toast or dialog. The tool does not advance this clock while it waits
    // for the grab, so what the overlay times stands still.
    WindowOverlay::setTimeSource(w, ctx.time());
    auto* col = new QVBoxLayout(w);
    col->addWidget(new NalvoEmptyState(QStringLiteral("选择一个会话开始聊天"), std::nullopt, false, w));
    // The widget that asks for the toast. With a dialog open it becomes the field inside the
    // panel, so the toast is requested from below the dialog and not from the window.
    QWidget* from = w;
    if (overDialog) {
        auto* panel = new DialogPanel;
        auto* pc = new QVBoxLayout(panel);
        pc->addWidget(plain(QStringLiteral("修改备注"), panel, Theme::fontTitle, QFont::DemiBold));
        auto* edit = new QLineEdit(panel);
        edit->setText(QStringLiteral("小王 🐱"));
        pc->addWidget(edit);
        // Fixed so that the panel keeps its size whatever the field and title would ask for.
        panel->setFixedSize(320, 150);
        (void)showDialog<QString>(w, panel);
        from = edit;
    }
    if (error)
        (void)showAppError(
            from, QStringLiteral("发送失败：网络连接已断开，请检查网络设置后重试。这是一条会换行的较长错误提示。"));
    else
        (void)showAppToast(from, QStringLiteral("已复制到剪贴板 ✅"));
    return w;
}

NALVO_SCENE("toast_info", 560, 360)
{
    return toastScene(ctx, false, false);
}
NALVO_SCENE("toast_error", 560, 360)
{
    return toastScene(ctx, true, false);
}
NALVO_SCENE("toast_over_dialog", 560, 360)
{
    return toastScene(ctx, false, true);
}

NALVO_SCENE("dialog", 560, 360)
{
    auto* w = new QWidget;
    // Applied before the dialog is shown on this window; the tool does it again only after the
    // return.
    applyTheme(w, ctx.dark());
    w->resize(560, 360);
    auto* col = new QVBoxLayout(w);
    col->addWidget(plain(QStringLiteral("主窗口内容"), w));
    col->addStretch(1);
    // The shared confirmation: a grey "取消" and the red filled confirm of a destructive step.
    auto* panel = new ConfirmPanel(QStringLiteral("删除好友"),
                                   QStringLiteral("确定删除好友「Alice 🌸」吗？删除后将从通讯录移除，并清空该会话。"),
                                   QStringLiteral("删除"), true);
    (void)showDialog<bool>(w, panel, {.dismissOnBarrier = false});
    return w;
}

NALVO_SCENE("navigation_icons", 420, 150)
{
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(20, 20, 20, 20);
    // Taken by the dark flag and not from the widget, which has no theme of its own yet while the
    // icons get their colours at construction.
    const Theme& t = Theme::get(ctx.dark());
    const NalvoNavigationIconKind kinds[] = {NalvoNavigationIconKind::messages, NalvoNavigationIconKind::contacts,
                                             NalvoNavigationIconKind::groups, NalvoNavigationIconKind::settings};
    for (int i = 0; i < 4; ++i) {
        // The first icon takes the accent colour and the other three the muted one, as in a bar
        // with one entry selected.
        grid->addWidget(new NalvoNavigationIcon(kinds[i], i == 0 ? t.accent : t.mutedText, 22, w), 0, i,
                        Qt::AlignCenter);
        // Three times the size of the row above, which makes the details of the same shapes
        // visible.
        grid->addWidget(new NalvoNavigationIcon(kinds[i], t.text, 66, w), 1, i, Qt::AlignCenter);
    }
    return w;
}

NALVO_SCENE("peer_status_badges", 460, 260)
{
    // Taken from the fake clock, so the ages of the rows below are measured from a moment that is
    // the same in every run.
    const auto now = QDateTime::fromMSecsSinceEpoch(ctx.time().nowMs());
    auto& providers = ctx.providers();
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    struct Row {
        QString id;
        std::optional<QString> city;
        bool online;
        std::optional<QDateTime> last;
        bool hide;
        Qt::Alignment align;
        int width;
    };
    // The rows are an online peer, one last active 300 seconds ago, one 10800 seconds ago whose
    // address is hidden although a city is set, and one with neither city nor time. The third is
    // also centred in a narrower width.
    const Row rows[] = {
        {QStringLiteral("p1"), QStringLiteral("杭州"), true, std::nullopt, false, Qt::AlignLeft, 420},
        {QStringLiteral("p2"), QStringLiteral("乌鲁木齐"), false, now.addSecs(-5 * 60), false, Qt::AlignLeft, 420},
        {QStringLiteral("p3"), QStringLiteral("北京"), false, now.addSecs(-3 * 3600), true, Qt::AlignHCenter, 230},
        {QStringLiteral("p4"), std::nullopt, false, std::nullopt, false, Qt::AlignLeft, 420},
    };
    for (const auto& r : rows) {
        auto conv = std::make_shared<const Conversation>(Conversation{.id = r.id,
                                                                      .targetId = r.id,
                                                                      .ipCity = r.city,
                                                                      .isOnline = r.online,
                                                                      .lastActiveAt = r.last,
                                                                      .hideIp = r.hide});
        // All rows share the one selected conversation, so it is set again before the badges of
        // each row are built. After the loop it stays at "p4".
        providers.set(selectedConversationProvider, conv);
        auto* badges = new PeerStatusBadges(providers, r.id, r.align, w);
        badges->setFixedWidth(r.width);
        col->addWidget(badges);
    }
    col->addStretch(1);
    return w;
}

// The picture picker as the client opens it: the toolkit's dialog in Chinese, the client's
// palette, font and scroll bars, over a folder with more files than fit.
NALVO_SCENE("file_dialog", 720, 480)
{
    QDir folder(ctx.scratch());
    // Creates the scratch folder along with the subfolder, which the cd() below needs to exist.
    folder.mkpath(QStringLiteral("相册"));
    folder.cd(QStringLiteral("相册"));
    for (int i = 1; i <= 30; ++i) {
        // Counts from IMG_20260401.jpg to IMG_20260430.jpg.
        QFile f(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(20260400 + i)));
        f.open(QIODevice::WriteOnly);
        // Sizes run from 1 to 30 KiB, so the size column differs by row. The content is filler and
        // not a picture; the name filter goes by the ending.
        f.write(QByteArray(1024 * i, 'x'));
    }
    // Made inside the album folder, so the list shows a folder among the files.
    folder.mkpath(QStringLiteral("截图"));
    auto* dialog = makeFileDialog(nullptr, QStringLiteral("选择图片"), folder.absolutePath(),
                                  QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp)"));
    // The tool deletes the widget itself after the grab, so the dialog must not also delete itself
    // when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // The tool shows it like any other widget and goes on, so it must not block other windows.
    dialog->setWindowModality(Qt::NonModal);
    return dialog;
}

} // namespace
} // namespace nalvo::screens
