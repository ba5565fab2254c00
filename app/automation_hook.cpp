#include "automation_hook.h"

#if NALVO_TEST_HOOKS

#include "automation_readout.h"
#include "core/channels/app_host.h"
#include "core/channels/platform_clients.h"
#include "core/network/http_overrides.h"
#include "core/socket/nalvo_realtime.h"
#include "core/socket/socket_service.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/auth/signin_widgets.h"
#include "features/chat/actions/forwarding.h"
#include "features/chat/actions/image_viewer.h"
#include "features/chat/actions/message_menu.h"
#include "features/chat/chat_controller.h"
#include "features/chat/compose/compose_area.h"
#include "features/chat/panels/chat_panels.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/chat/view/message_list_view.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/home_shell.h"
#include "features/shell/nalvo_app.h"
#include "providers.h"
#include "features/shell/link_state_badge.h"
#include "widgets/dialog_host.h"
#include "widgets/focus_ring.h"
#include "widgets/peer_status_badges.h"
#include "libs/async/detach.h"

#include <QAbstractButton>
#include <QAbstractSocket>
#include <QAccessible>
#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListView>
#include <QHash>
#include <QTextEdit>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QJsonArray>
#include <QScreen>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdio>

// Commands, one JSON object per line; each gets one JSON line back ({"ok": false, "error"}
// on failure):
//   {"cmd": "state"}    {"page", "window": [w, h], "at": [x, y], "screen": [x, y, w, h] (its
//                       available area), "loggedIn", "signinBusy", "socket", "badge",
//                       "onScreen", "linkNotice", and on the login page "sessionNotice", "account"}
//   {"cmd": "type", "field": "account"|"second", "text": "…"}   key clicks into a login field
//                       (with "clear": true, emptied first)
//   {"cmd": "key", "field": "account"|"second", "key": "Return"}
//   {"cmd": "signout"}  the sign-out the settings dialog runs; answers when it is done
//   {"cmd": "grab", "path": "x.png"}   saves a picture of the window
//   {"cmd": "close"}    closes the window (the process then ends with 0)
// The signed-in shell (everything read back is what the widgets draw, see automation_readout.h):
//   {"cmd": "tab", "index": n}          clicks the side rail's tab
//   {"cmd": "open", "target": "u2"}     clicks the conversation row of that peer or group
//   {"cmd": "list"}     {"rows": [{"lines"}]} the conversation rows on screen, top to bottom
//   {"cmd": "chat"}     {"target", "title", "body", "rows": [{"id", "kind", "right", "lines", "pictures"}],
//                       "pending", "held", "status", "behind"}: the open chat's rows on screen,
//                       oldest first, the attachment tiles waiting to be sent, the rows the list
//                       holds, the header's presence value as drawn ("" in a group) and the
//                       notice that the chat may lack the newest messages ("" when none)
//   {"cmd": "transcript"}  {"rows": [{"sender", "text", "status"}]}: every row the open chat's
//                       list holds, on screen or not, oldest first, as it reads them out to
//                       assistive tools
//   {"cmd": "compose", "text": "…"}     types into the compose box, "\n" as Shift+Enter
//   {"cmd": "send"}                     presses Enter in the compose box
//   {"cmd": "attach", "path": "…"}      drops a local file on the chat
//   {"cmd": "message", "match": "…", "action": "reply"|"forward"|"revoke"|…}
//                       runs a message menu entry on the newest row drawing that text (or,
//                       as "kind:image", of that kind); answers at once
//   {"cmd": "tap", "text": "…"} or {"cmd": "tap", "tooltip": "…"}   clicks where that text
//                       is drawn, as a whole line or as one run of it (with "contains": true, a line drawing it among
//                       more; with "within": "ClassName", only inside that shown part) (or the button with that
//                       tooltip), in the topmost dialog if one is open
//   {"cmd": "type", "field": "dialog", "text": "…"}   key clicks into the topmost dialog's field
//   {"cmd": "tap", "name": "…"}   clicks the shown widget with that accessible name
//   {"cmd": "menu", "text": "…"}   clicks that entry of the open pop-up menu
//   {"cmd": "drawn", "within": "ClassName"}   {"shown", "rect", "lines"}: where the first shown
//                       widget of that class is in the window and what it draws (in the topmost
//                       dialog if one is open)
//   {"cmd": "search"}   opens the open chat's history search
//   {"cmd": "info"}     {"open", "panel": [x, y, w, h] in the window, "window": [w, h]}
//   {"cmd": "resize", "size": [w, h]}
//   {"cmd": "link", "up": bool}         drops the realtime link (it stays down) or reopens it
//   {"cmd": "viewer", "open": n}        opens the image viewer on the open chat's n-th held
//                       picture (oldest first), as a tap on it does; {"cmd": "viewer", "close":
//                       true} closes it; {"cmd": "viewer"} {"open", "loaded", "failed", "size"}
// The keyboard alone, as a person without a mouse uses the client:
//   {"cmd": "keys", "keys": ["Tab", "Shift+Tab", "Space", "Return", "Enter", "Escape", "Left", "Right",
//                            "Up", "Down", "Home", "End", "Menu", "Shift+F10"]}   key clicks,
//                       one after the other, each to the widget holding the keyboard focus
//                       then; with "text": "…" instead, that text typed there
//   {"cmd": "focused"}  {"class", "name", "role", "row", "rowDescription", "ring", "current", "checked",
//                       "dialog", "active"}: the widget holding the keyboard focus (an open pop-up
//                       menu first), the name and role (QAccessible::Role) a screen reader gives
//                       it, the name and description of its focused row (lists), whether it shows
//                       the focus ring, an item view's current row or a menu's current entry,
//                       whether a switch is on, and the class of the dialog it sits in (empty: the
//                       page); whether the window is the active one
// With NALVO_TEST_FIRST_FRAME set, "first-frame" goes to standard output after the root
// view's first paint.

namespace nalvo::automation {
namespace {

// The application widget under root. NalvoApp has no meta-object of its own, so findChild
// would take any widget for it (the window's live region, say): it is told by its type.
NalvoApp* findApp(const QWidget* root)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* app = dynamic_cast<NalvoApp*>(w))
            return app;
    return nullptr;
}

QString env(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

// The badge the window's taskbar button was last given (the plug-in draws it on the window
// icon, where it cannot be read back).
QString& taskbarBadge()
{
    static QString badge;
    return badge;
}

// The real taskbar client, remembering the badge it was asked for.
class WatchedTaskbar final : public Taskbar {
public:
    explicit WatchedTaskbar(std::unique_ptr<Taskbar> inner) : inner_(std::move(inner)) {}
    QCoro::Task<void> flash(TaskbarFlash request) override { return inner_->flash(request); }
    QCoro::Task<void> stopFlash() override { return inner_->stopFlash(); }
    QCoro::Task<bool> setOverlayIcon(QString icon) override
    {
        taskbarBadge() = icon;
        return inner_->setOverlayIcon(std::move(icon));
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip) override
    {
        taskbarBadge() = icon;
        return inner_->setOverlayIcon(std::move(icon), std::move(tooltip));
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip, std::int64_t count) override
    {
        taskbarBadge() = icon;
        return inner_->setOverlayIcon(std::move(icon), std::move(tooltip), count);
    }

private:
    std::unique_ptr<Taskbar> inner_;
};

class Driver final : public QObject {
public:
    Driver(QWidget* root, ProviderContainer& providers)
        : QObject(root), root_(root), providers_(providers), socket_(new QLocalSocket(this))
    {
        connect(socket_, &QLocalSocket::readyRead, this, [this] { readCommands(); });
        // Before the first sign-in opens a link.
        watchLinks();
        socket_->connectToServer(env("NALVO_TEST_AUTOMATION"));
        if (!socket_->waitForConnected(5000))
            qWarning().noquote() << "automation: cannot reach" << env("NALVO_TEST_AUTOMATION");
    }

private:
    void readCommands()
    {
        while (socket_->canReadLine()) {
            const QJsonObject cmd = QJsonDocument::fromJson(socket_->readLine()).object();
            try {
                watchLinks();
                run(cmd);
            } catch (const std::exception& e) {
                reply({{"ok", false}, {"error", QString::fromUtf8(e.what())}});
            }
        }
    }

    void reply(QJsonObject answer)
    {
        if (!answer.contains(QStringLiteral("ok")))
            answer.insert(QStringLiteral("ok"), true);
        socket_->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        socket_->flush();
    }

    NalvoApp* app() const { return findApp(root_); }
    QWidget* window() const { return root_ ? root_->window() : nullptr; }

    HomeShell* shell() const
    {
        NalvoApp* a = app();
        auto* s = a ? qobject_cast<HomeShell*>(a->page()) : nullptr;
        if (!s)
            throw std::runtime_error("the shell is not shown");
        return s;
    }

    ChatView* chatView() const
    {
        auto* view = qobject_cast<ChatView*>(shell()->chatPane()->chatView());
        if (!view)
            throw std::runtime_error("no chat is open");
        return view;
    }

    // Where taps and typing go: the topmost open dialog, else the whole window.
    QWidget* scope() const
    {
        QWidget* w = window();
        if (!w)
            throw std::runtime_error("no window");
        if (DialogPanel* d = topDialog(w); d && d->isVisible())
            return d;
        return w;
    }

    static void click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at); }

    static QString lineText(const QJsonValue& line) { return line.toObject().value(QStringLiteral("t")).toString(); }

    // The rows of the open chat that are on screen, oldest first.
    QJsonObject chat() const
    {
        ChatView* view = chatView();
        chatview_detail::MessageListView* list = view->messageList();
        QJsonArray rows;
        if (list->isVisible()) {
            QWidget* port = list->viewport();
            const Drawing drawing = record(port);
            QString last;
            for (int y = 0; y < port->height(); y += 2) {
                const MessagePtr m = list->messageAt(QPoint(port->width() / 2, y));
                if (!m || m->id == last)
                    continue;
                last = m->id;
                const std::optional<QRect> r = list->rowRect(m->id);
                if (!r)
                    continue;
                const QJsonArray lines = linesIn(drawing, *r);
                // Pictures of a row are bigger than its avatar.
                const QJsonArray pictures = picturesIn(drawing, *r, 48);
                bool right = false;
                for (const DrawnText& t : drawing.texts) {
                    if (r->contains(t.at.toPoint()))
                        right = right || t.at.x() > port->width() / 2.0;
                }
                rows.append(QJsonObject{{"id", m->id},
                                        {"kind", list->rowKind(m->id)},
                                        {"right", right},
                                        {"lines", lines},
                                        {"pictures", pictures}});
            }
        }
        // Attachments waiting in the compose area, as tiles.
        int pending = 0;
        if (auto* area = dynamic_cast<ChatComposeArea*>(view->composeArea())) {
            for (QWidget* tile : area->inputBar()->pendingTiles())
                pending += tile->isVisible() ? 1 : 0;
        }
        // The header's presence pill of a private chat, as drawn.
        QString status;
        for (auto* badges : view->findChildren<PeerStatusBadges*>()) {
            QWidget* holder = badges->parentWidget();
            if (holder && holder->findChild<QWidget*>(QStringLiteral("chatInfoButton"), Qt::FindDirectChildrenOnly))
                status = badges->statusBadge()->shownValue();
        }
        return {{"target", view->args().targetId},
                {"title", view->args().title},
                {"body", view->bodyState()},
                {"rows", rows},
                {"pending", pending},
                {"held", list->rowCount()},
                {"status", status},
                {"behind", view->behindText()}};
    }

    QJsonObject transcript() const
    {
        chatview_detail::MessageListView* list = chatView()->messageList();
        QJsonArray rows;
        for (int i = 0; i < list->rowCount(); ++i) {
            if (const auto r = list->readingOf(list->idAt(i)))
                rows.append(QJsonObject{{"sender", r->sender}, {"text", r->text}, {"status", r->status}});
        }
        return {{"rows", rows}};
    }

    QJsonObject conversationList() const
    {
        QListView* list = shell()->conversationPane()->listView();
        QJsonArray rows;
        if (list->isVisible()) {
            const Drawing drawing = record(list->viewport());
            for (int i = 0; i < list->model()->rowCount(); ++i) {
                const QRect r = list->visualRect(list->model()->index(i, 0));
                if (r.intersects(list->viewport()->rect()))
                    rows.append(QJsonObject{{"lines", linesIn(drawing, r)}});
            }
        }
        return {{"rows", rows}};
    }

    // Clicks the row of the conversation with that peer or group (titles change with remarks).
    void openConversation(const QString& target)
    {
        HomeShell* s = shell();
        click(s->sideRail()->item(RailTab::messages), s->sideRail()->item(RailTab::messages)->rect().center());
        QListView* list = s->conversationPane()->listView();
        const home_detail::ConversationListModel* model = s->conversationPane()->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->at(i)->targetId != target)
                continue;
            const QModelIndex index = model->index(i, 0);
            list->scrollTo(index);
            click(list->viewport(), list->visualRect(index).center());
            return;
        }
        throw std::runtime_error("no conversation row of that peer or group");
    }

    void tap(const QJsonObject& cmd)
    {
        QWidget* within = scope();
        // Optionally only inside the first shown widget of a class ("ContactsListPane").
        if (const QString part = cmd.value(QStringLiteral("within")).toString(); !part.isEmpty()) {
            QWidget* found = nullptr;
            for (QWidget* w : within->findChildren<QWidget*>()) {
                if (!found && w->isVisible() && QString::fromLatin1(w->metaObject()->className()).endsWith(part))
                    found = w;
            }
            if (!found)
                throw std::runtime_error("no such part is shown");
            within = found;
        }
        QList<QWidget*> widgets = within->findChildren<QWidget*>();
        widgets.prepend(within);
        const QString tooltip = cmd.value(QStringLiteral("tooltip")).toString();
        const QString accessible = cmd.value(QStringLiteral("name")).toString();
        const QString text = cmd.value(QStringLiteral("text")).toString();
        const bool contains = cmd.value(QStringLiteral("contains")).toBool();
        for (QWidget* w : widgets) {
            if (!w->isVisible())
                continue;
            if (!accessible.isEmpty()) {
                if (w->accessibleName() == accessible) {
                    click(w, w->rect().center());
                    return;
                }
                continue;
            }
            if (!tooltip.isEmpty()) {
                if (w->toolTip() == tooltip) {
                    click(w, w->rect().center());
                    return;
                }
                continue;
            }
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == text) {
                if (!b->isEnabled())
                    throw std::runtime_error("the button is disabled");
                click(b, b->rect().center());
                return;
            }
            const Drawing drawing = record(w, true);
            for (const QJsonValue& v : linesIn(drawing, QRectF(w->rect()))) {
                const QJsonObject line = v.toObject();
                if (contains ? lineText(line).contains(text) : lineText(line).trimmed() == text) {
                    click(w,
                          QPoint(line.value(QStringLiteral("x")).toInt() + 2,
                                 line.value(QStringLiteral("y")).toInt() - 4));
                    return;
                }
            }
            // Painted buttons side by side share a baseline, so their line joins their texts
            // ("拒绝同意"): a run of its own drawing exactly that text is a target too.
            for (const DrawnText& run : drawing.texts) {
                if (run.text.trimmed() == text && w->rect().contains(run.at.toPoint())) {
                    click(w, (run.at + QPointF(2, -4)).toPoint());
                    return;
                }
            }
        }
        throw std::runtime_error("nothing draws that text");
    }

    // Chooses the entry with that text in the pop-up menu that is open.
    static void chooseInMenu(const QString& text)
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            throw std::runtime_error("no menu is open");
        for (QAction* a : menu->actions()) {
            if (a->text() == text && a->isEnabled()) {
                const QRect r = menu->actionGeometry(a);
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, r.center());
                return;
            }
        }
        throw std::runtime_error("the menu has no such entry");
    }

    // The lines the first shown widget of that class draws (nothing when none is shown).
    QJsonObject drawn(const QString& part) const
    {
        QWidget* within = scope();
        QList<QWidget*> widgets = within->findChildren<QWidget*>();
        widgets.prepend(within);
        for (QWidget* w : widgets) {
            if (w->isVisible() && QString::fromLatin1(w->metaObject()->className()).endsWith(part)) {
                const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
                return {{"shown", true},
                        {"rect", QJsonArray{at.x(), at.y(), w->width(), w->height()}},
                        {"lines", linesIn(record(w), QRectF(w->rect()))}};
            }
        }
        return {{"shown", false}, {"lines", QJsonArray()}};
    }

    // Types text into the compose box as a person would: one character per key press,
    // Shift+Enter for each line break.
    void compose(const QString& text)
    {
        auto* area = dynamic_cast<ChatComposeArea*>(chatView()->composeArea());
        if (!area)
            throw std::runtime_error("no compose area");
        QWidget* box = area->inputBar()->textBox();
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
            typeInto(box, lines[i]);
        }
    }

    // One key press per character, carrying the character as its text (QTest's key clicks
    // know ASCII only).
    static void typeInto(QWidget* target, const QString& text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype from = 0;
        for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
            const QString character = text.mid(from, to - from);
            from = to;
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
        }
    }

    void messageAction(const QJsonObject& cmd)
    {
        ChatView* view = chatView();
        const QJsonObject shown = chat();
        const QString match = cmd.value(QStringLiteral("match")).toString();
        const QJsonArray rows = shown.value(QStringLiteral("rows")).toArray();
        QString id;
        for (qsizetype i = rows.size() - 1; i >= 0 && id.isEmpty(); --i) {
            const QJsonObject row = rows[i].toObject();
            if (match.startsWith(QLatin1String("kind:"))) {
                if (row.value(QStringLiteral("kind")).toString() == match.mid(5))
                    id = row.value(QStringLiteral("id")).toString();
                continue;
            }
            for (const QJsonValue& line : row.value(QStringLiteral("lines")).toArray()) {
                if (lineText(line).contains(match))
                    id = row.value(QStringLiteral("id")).toString();
            }
        }
        if (id.isEmpty())
            throw std::runtime_error("no row on screen draws that");
        chatview_detail::MessageListView* list = view->messageList();
        const MessagePtr message = list->messageAt(list->rowRect(id)->center());
        if (!message)
            throw std::runtime_error("the row went away");
        const std::optional<MessageAction> action = messageActionNamed(cmd.value(QStringLiteral("action")).toString());
        if (!action)
            throw std::runtime_error("the message menu has no such choice");
        detach(
            [](QPointer<ChatView> view, MessagePtr message, MessageAction action) -> QCoro::Task<> {
                if (view)
                    co_await runMessageMenuChoice(*view, std::move(message), action);
            }(view, message, *action),
            "automation: a message menu choice");
    }

    QJsonObject viewer(const QJsonObject& cmd)
    {
        QWidget* w = window();
        ImageViewer* open = nullptr;
        for (ImageViewer* v : w->findChildren<ImageViewer*>())
            open = v->isVisible() ? v : open;
        if (cmd.contains(QStringLiteral("open"))) {
            if (open)
                throw std::runtime_error("a viewer is open already");
            ChatView* view = chatView();
            const auto& held = providers_.notifier(chatControllerProvider(view->key()))->state().messages;
            int n = cmd.value(QStringLiteral("open")).toInt();
            for (const MessagePtr& m : held) {
                if (m->type != MessageType::image || !m->mediaUrl || n-- > 0)
                    continue;
                const MessageActions actions = providers_.read(messageActionsProvider);
                if (!actions.openImageViewer)
                    throw std::runtime_error("no image viewer");
                actions.openImageViewer(*view, m);
                return {};
            }
            throw std::runtime_error("the chat holds no such picture");
        }
        if (cmd.value(QStringLiteral("close")).toBool()) {
            if (open)
                open->reject();
            return {};
        }
        if (!open)
            return {{"open", false}};
        return {{"open", true},
                {"loaded", !open->picture().isNull()},
                {"failed", open->failed()},
                {"size", QJsonArray{open->picture().width(), open->picture().height()}}};
    }

    QJsonObject info(bool toggle)
    {
        ChatView* view = chatView();
        if (toggle) {
            auto* button = view->findChild<QToolButton*>(QStringLiteral("chatInfoButton"));
            if (!button)
                throw std::runtime_error("no info button");
            click(button, button->rect().center());
        }
        QJsonObject out{{"open", view->infoOpen()}};
        QWidget* w = window();
        for (auto* panel : w->findChildren<chat_panels_detail::ChatInfoPanel*>()) {
            if (!panel->isVisible())
                continue;
            const QPoint at = panel->mapTo(w, QPoint(0, 0));
            out.insert(QStringLiteral("panel"), QJsonArray{at.x(), at.y(), panel->width(), panel->height()});
        }
        out.insert(QStringLiteral("window"), QJsonArray{w->width(), w->height()});
        return out;
    }

    QLineEdit* loginField(const QString& name) const
    {
        NalvoApp* a = app();
        auto* page = a ? qobject_cast<LoginPage*>(a->page()) : nullptr;
        if (!page)
            throw std::runtime_error("the login page is not shown");
        if (name == QLatin1String("account"))
            return page->accountField()->edit();
        if (name == QLatin1String("second"))
            return page->secondField()->edit();
        throw std::runtime_error("no such field");
    }

    void run(const QJsonObject& cmd)
    {
        const QString name = cmd.value(QStringLiteral("cmd")).toString();
        if (name == QLatin1String("state"))
            return reply(state());
        if (name == QLatin1String("type")) {
            const QString field = cmd.value(QStringLiteral("field")).toString();
            QWidget* target = nullptr;
            if (field == QLatin1String("dialog")) {
                QWidget* d = scope();
                for (auto* edit : d->findChildren<QLineEdit*>()) {
                    if (edit->isVisible() && !target)
                        target = edit;
                }
                if (!target || d == window())
                    throw std::runtime_error("no field in an open dialog");
            } else {
                target = loginField(field);
            }
            if (cmd.value(QStringLiteral("clear")).toBool()) {
                if (auto* edit = qobject_cast<QLineEdit*>(target))
                    edit->clear();
            }
            typeInto(target, cmd.value(QStringLiteral("text")).toString());
            return reply({});
        }
        if (name == QLatin1String("tab")) {
            HomeShell* s = shell();
            auto* item = s->sideRail()->item(
                RailTab(std::clamp(cmd.value(QStringLiteral("index")).toInt(), 0, kRailTabCount - 1)));
            click(item, item->rect().center());
            return reply({});
        }
        if (name == QLatin1String("open")) {
            openConversation(cmd.value(QStringLiteral("target")).toString());
            return reply({});
        }
        if (name == QLatin1String("list"))
            return reply(conversationList());
        if (name == QLatin1String("chat"))
            return reply(chat());
        if (name == QLatin1String("transcript"))
            return reply(transcript());
        if (name == QLatin1String("compose")) {
            compose(cmd.value(QStringLiteral("text")).toString());
            return reply({});
        }
        if (name == QLatin1String("send")) {
            auto* area = dynamic_cast<ChatComposeArea*>(chatView()->composeArea());
            if (!area)
                throw std::runtime_error("no compose area");
            QTest::keyClick(area->inputBar()->textBox(), Qt::Key_Return);
            return reply({});
        }
        if (name == QLatin1String("attach")) {
            chatView()->composeArea()->addDroppedFiles(
                {QUrl::fromLocalFile(cmd.value(QStringLiteral("path")).toString())});
            return reply({});
        }
        if (name == QLatin1String("message")) {
            messageAction(cmd);
            return reply({});
        }
        if (name == QLatin1String("tap")) {
            tap(cmd);
            return reply({});
        }
        if (name == QLatin1String("search")) {
            chatView()->openHistorySearch();
            return reply({});
        }
        if (name == QLatin1String("info"))
            return reply(info(cmd.value(QStringLiteral("toggle")).toBool()));
        if (name == QLatin1String("viewer"))
            return reply(viewer(cmd));
        if (name == QLatin1String("resize")) {
            const QJsonArray size = cmd.value(QStringLiteral("size")).toArray();
            if (QWidget* w = window())
                w->resize(size.at(0).toInt(), size.at(1).toInt());
            return reply({});
        }
        if (name == QLatin1String("link")) {
            setLink(cmd.value(QStringLiteral("up")).toBool());
            return reply({});
        }
        if (name == QLatin1String("key")) {
            const QString key = cmd.value(QStringLiteral("key")).toString();
            if (key != QLatin1String("Return"))
                throw std::runtime_error("only Return is known");
            QTest::keyClick(loginField(cmd.value(QStringLiteral("field")).toString()), Qt::Key_Return);
            return reply({});
        }
        if (name == QLatin1String("signout"))
            return signOut();
        if (name == QLatin1String("grab")) {
            if (!root_ || !root_->window()->grab().save(cmd.value(QStringLiteral("path")).toString()))
                throw std::runtime_error("cannot save the picture");
            return reply({});
        }
        if (name == QLatin1String("close")) {
            reply({});
            socket_->waitForBytesWritten(1000);
            if (root_)
                root_->window()->close();
            return;
        }
        if (name == QLatin1String("keys")) {
            pressKeys(cmd);
            return reply({});
        }
        if (name == QLatin1String("focused"))
            return reply(focused());
        if (name == QLatin1String("menu")) {
            chooseInMenu(cmd.value(QStringLiteral("text")).toString());
            return reply({});
        }
        if (name == QLatin1String("drawn"))
            return reply(drawn(cmd.value(QStringLiteral("within")).toString()));
        throw std::runtime_error("unknown command");
    }

    // Where a key goes: an open pop-up menu, the widget with the keyboard focus (of the window,
    // when the window system has not made it the active one), else the window itself.
    QWidget* keyboardFocus() const
    {
        QWidget* w = window();
        if (!w)
            throw std::runtime_error("no window");
        // An open pop-up menu takes the keys.
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup;
        if (QWidget* f = QApplication::focusWidget(); f && f->window() == w)
            return f;
        if (QWidget* f = w->focusWidget())
            return f;
        return w;
    }

    void pressKeys(const QJsonObject& cmd)
    {
        // Someone typing has the window active (the offscreen platform may never make it so):
        // focus moves then send their focus events, which the dialogs' focus trap and the
        // keyboard focus rings act on.
        if (QWidget* w = window(); w && QApplication::activeWindow() != w)
            QApplication::setActiveWindow(w);
        if (cmd.contains(QStringLiteral("text")))
            return typeInto(keyboardFocus(), cmd.value(QStringLiteral("text")).toString());
        for (const QJsonValue& v : cmd.value(QStringLiteral("keys")).toArray()) {
            const QString key = v.toString();
            static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> known{
                {QStringLiteral("Tab"), {Qt::Key_Tab, Qt::NoModifier}},
                {QStringLiteral("Shift+Tab"), {Qt::Key_Backtab, Qt::ShiftModifier}},
                {QStringLiteral("Space"), {Qt::Key_Space, Qt::NoModifier}},
                {QStringLiteral("Return"), {Qt::Key_Return, Qt::NoModifier}},
                {QStringLiteral("Enter"), {Qt::Key_Enter, Qt::KeypadModifier}},
                {QStringLiteral("Escape"), {Qt::Key_Escape, Qt::NoModifier}},
                {QStringLiteral("Left"), {Qt::Key_Left, Qt::NoModifier}},
                {QStringLiteral("Right"), {Qt::Key_Right, Qt::NoModifier}},
                {QStringLiteral("Up"), {Qt::Key_Up, Qt::NoModifier}},
                {QStringLiteral("Down"), {Qt::Key_Down, Qt::NoModifier}},
                {QStringLiteral("Home"), {Qt::Key_Home, Qt::NoModifier}},
                {QStringLiteral("End"), {Qt::Key_End, Qt::NoModifier}},
                {QStringLiteral("Menu"), {Qt::Key_Menu, Qt::NoModifier}},
                {QStringLiteral("Shift+F10"), {Qt::Key_F10, Qt::ShiftModifier}},
            };
            const auto it = known.constFind(key);
            if (it == known.constEnd())
                throw std::runtime_error("unknown key " + key.toStdString());
            QWidget* target = keyboardFocus();
            const QString text = it->first == Qt::Key_Space                 ? QStringLiteral(" ")
                : it->first == Qt::Key_Return || it->first == Qt::Key_Enter ? QStringLiteral("\r")
                : it->first == Qt::Key_Tab                                  ? QStringLiteral("\t")
                                                                            : QString();
            QKeyEvent press(QEvent::KeyPress, it->first, it->second, text);
            QApplication::sendEvent(target, &press);
            // The press may have moved the focus or closed what held it; the release goes
            // where the focus is now, as the window system sends it.
            QKeyEvent release(QEvent::KeyRelease, it->first, it->second, text);
            QApplication::sendEvent(keyboardFocus(), &release);
        }
    }

    QJsonObject focused() const
    {
        QWidget* f = keyboardFocus();
        // The name and role a screen reader gets, and the focused row of a list.
        QString label;
        QString row;
        QString rowDescription;
        int role = 0;
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f)) {
            label = a->text(QAccessible::Name);
            role = int(a->role());
            if (QAccessibleInterface* child = a->focusChild(); child && child != a) {
                row = child->text(QAccessible::Name);
                rowDescription = child->text(QAccessible::Description);
            }
        }
        QJsonObject out{{"class", QString::fromLatin1(f->metaObject()->className())},
                        {"name", label},
                        {"role", role},
                        {"row", row},
                        {"rowDescription", rowDescription},
                        {"ring", showsFocusRing(f)},
                        {"active", QApplication::activeWindow() == window()}};
        if (auto* view = qobject_cast<QAbstractItemView*>(f); view && view->currentIndex().isValid())
            out.insert(QStringLiteral("current"), view->currentIndex().data(Qt::DisplayRole).toString());
        if (auto* menu = qobject_cast<QMenu*>(f); menu && menu->activeAction())
            out.insert(QStringLiteral("current"), menu->activeAction()->text());
        if (auto* button = qobject_cast<QAbstractButton*>(f); button && button->isCheckable())
            out.insert(QStringLiteral("checked"), button->isChecked());
        QString dialog;
        for (QWidget* w = f; w; w = w->parentWidget()) {
            if (qobject_cast<DialogPanel*>(w)) {
                dialog = QString::fromLatin1(w->metaObject()->className());
                break;
            }
        }
        out.insert(QStringLiteral("dialog"), dialog);
        return out;
    }

    QJsonObject state() const
    {
        QJsonObject s;
        NalvoApp* a = app();
        s.insert(QStringLiteral("page"), a && a->page() ? a->page()->objectName() : QString());
        const QSize size = root_ ? root_->window()->size() : QSize();
        s.insert(QStringLiteral("window"), QJsonArray{size.width(), size.height()});
        if (root_) {
            const QWidget* w = root_->window();
            const QRect screen = w->screen() ? w->screen()->availableGeometry() : QRect();
            s.insert(QStringLiteral("at"), QJsonArray{w->x(), w->y()});
            s.insert(QStringLiteral("screen"), QJsonArray{screen.x(), screen.y(), screen.width(), screen.height()});
        }
        s.insert(QStringLiteral("loggedIn"), providers_.read(authControllerProvider).loggedIn);
        // A busy sign-in button ignores a submit (a sign-out may still be finishing).
        auto* login = a ? qobject_cast<LoginPage*>(a->page()) : nullptr;
        s.insert(QStringLiteral("signinBusy"), login && login->loginButton()->isBusy());
        std::shared_ptr<SocketService> socket = providers_.read(socketServiceProvider);
        s.insert(QStringLiteral("socket"), socket && socket->isConnected());
        auto* shell = a ? qobject_cast<HomeShell*>(a->page()) : nullptr;
        s.insert(QStringLiteral("badge"), shell ? shell->sideRail()->item(RailTab::messages)->badgeText() : QString());
        // Every in-window dialog still shown over the page.
        QJsonArray dialogs;
        if (root_) {
            for (auto* d : root_->window()->findChildren<DialogPanel*>()) {
                if (d->isVisible())
                    dialogs.append(QString::fromLatin1(d->metaObject()->className()));
            }
        }
        s.insert(QStringLiteral("dialogs"), dialogs);
        s.insert(QStringLiteral("taskbarBadge"), taskbarBadge());
        // The window as the window system has it: shown and exposed.
        QWidget* top = root_ ? root_->window() : nullptr;
        s.insert(QStringLiteral("onScreen"),
                 top && top->isVisible() && top->windowHandle() && top->windowHandle()->isExposed());
        // The title bar's word on the realtime link, when it shows one.
        QString linkNotice;
        if (top) {
            for (auto* badge : top->findChildren<LinkStateBadge*>())
                if (badge->isVisible())
                    linkNotice = LinkStateBadge::downText();
        }
        s.insert(QStringLiteral("linkNotice"), linkNotice);
        // Why the last session ended, as the login page shows it, and its account field.
        if (login) {
            s.insert(QStringLiteral("sessionNotice"), login->sessionNotice()->text());
            s.insert(QStringLiteral("account"), login->accountField()->edit()->text());
        }
        return s;
    }

    void signOut()
    {
        detach(
            [](QPointer<Driver> self, std::shared_ptr<AuthController> auth) -> QCoro::Task<> {
                try {
                    co_await auth->logout();
                } catch (...) {
                    logCaught("automation: signing out");
                }
                if (self)
                    self->reply({});
            }(this, providers_.notifier(authControllerProvider)),
            "automation: answering a sign-out");
    }

    // The realtime link as a network failure would take it: while down, the connection is cut
    // and every new one goes to a port nobody listens on, so the service's own reconnection
    // runs and fails; up, the next attempt is made at once and reaches the service.
    void watchLinks()
    {
        std::shared_ptr<SocketService> service = providers_.read(socketServiceProvider);
        if (!service || service.get() == watched_)
            return;
        watched_ = service.get();
        const RealtimeEndpoint endpoint = providers_.read(serviceSettingsProvider).realtime;
        service->setLinkFactory([this, endpoint](RealtimeCallbacks callbacks) -> std::unique_ptr<RealtimeLink> {
            RealtimeEndpoint target = endpoint;
            if (linkDown_)
                target.port = 1;
            auto link = std::make_unique<NalvoRealtime>(std::move(callbacks), TimeSource::system(), target);
            currentLink_ = link.get();
            return link;
        });
    }

    void setLink(bool up)
    {
        std::shared_ptr<SocketService> service = providers_.read(socketServiceProvider);
        if (!service)
            throw std::runtime_error("no realtime link");
        if (service.get() != watched_)
            throw std::runtime_error("the link was opened before the hook could watch it");
        linkDown_ = !up;
        if (up) {
            service->ensureConnected();
            return;
        }
        if (currentLink_) {
            for (auto* socket : currentLink_->findChildren<QAbstractSocket*>())
                socket->abort();
        }
    }

    QPointer<QWidget> root_;
    ProviderContainer& providers_;
    QLocalSocket* socket_;
    const SocketService* watched_ = nullptr;
    QPointer<QObject> currentLink_;
    bool linkDown_ = false;
};

} // namespace

void prepareProcess()
{
    const QString ca = env("NALVO_TEST_CA_FILE");
    if (!ca.isEmpty() && NalvoHttpOverrides::trustCertificateAuthorities(ca) == 0)
        qWarning().noquote() << "automation: no certificate authority in" << ca;
}

std::vector<Override> serviceOverrides()
{
    std::vector<Override> overrides;
    if (!env("NALVO_TEST_AUTOMATION").isEmpty()) {
        overrides.push_back(taskbarProvider.overrideWith([](Ref) {
            return std::shared_ptr<Taskbar>(std::make_shared<WatchedTaskbar>(makeChannelTaskbar(appMessenger())));
        }));
    }
    const QUrl origin(env("NALVO_TEST_SERVICE_ORIGIN"));
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty())
        return overrides;
    RealtimeEndpoint realtime{origin.host(), static_cast<quint16>(env("NALVO_TEST_REALTIME_PORT").toUInt()),
                              origin.toString(QUrl::StripTrailingSlash)};
    if (realtime.port == 0)
        realtime.port = AppConfig::realtimePort;
    overrides.push_back(serviceSettingsProvider.overrideWithValue(ServiceSettings{origin, realtime, nullptr}));
    return overrides;
}

void fallbackShown(QPushButton* exitButton)
{
    // A test of many concurrent starts presses the button of the one that found no slot.
    if (!qEnvironmentVariableIsSet("NALVO_TEST_PRESS_FALLBACK_EXIT"))
        return;
    QPointer<QPushButton> button = exitButton;
    QTimer::singleShot(0, button, [button] {
        if (button)
            button->click();
    });
}

namespace {

// Prints "first-frame" on standard output once the root view has painted (the start-up
// benchmark waits for that line).
class FirstFrameReporter final : public QObject {
public:
    explicit FirstFrameReporter(QWidget* app) : QObject(app) { app->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fputs("first-frame\n", stdout);
                    std::fflush(stdout);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void start(QWidget* root, ProviderContainer& providers)
{
    if (!env("NALVO_TEST_AUTOMATION").isEmpty())
        new Driver(root, providers);
    if (!env("NALVO_TEST_FIRST_FRAME").isEmpty()) {
        if (auto* app = findApp(root))
            new FirstFrameReporter(app);
    }
}

} // namespace nalvo::automation

#endif
