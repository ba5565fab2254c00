#pragma once

// The whole main window while a user is signed in: the window's own 44-pixel title bar, the
// 64-pixel side rail and one pair of panes per tab (all three kept alive). While it is up it
// keeps the signed-in session's background work running (homeSessionProvider).

#include "core/theme/icons.h"
#include "data/models/chat_key.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/shell_slots.h"
#include "libs/async/time_source.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/tappable.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace nalvo {

class Avatar;

namespace home_detail {

class ConversationListPane;

class CaptionButton final : public Tappable {
    Q_OBJECT
public:
    CaptionButton(IconKind icon, QString tooltip, bool danger, QWidget* parent = nullptr);
    void setIcon(IconKind icon);
    void setActive(bool active);
    IconKind icon() const { return icon_; }
    bool isActive() const { return active_; }
    bool isHovered() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IconKind icon_;
    bool danger_;
    bool active_ = false;
    bool hover_ = false;
};

// The free middle of the title bar: a press starts a window drag, a double click maximises
// or restores.
class DragArea final : public QWidget {
    Q_OBJECT
public:
    explicit DragArea(ProviderContainer& providers, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QCoro::Task<> toggleMaximised();
    ProviderContainer& providers_;
};

// The newest banner: its avatar and a bubble with the title and body; a click opens it.
class NoticePill final : public Tappable {
    Q_OBJECT
public:
    NoticePill(ProviderContainer& providers, ShellNotice notice, QWidget* parent = nullptr);
    const ShellNotice& notice() const { return notice_; }
    QSize sizeHint() const override;
    // The pill and its avatar drawn at this opacity (1: fully, without any effect).
    void setOpacity(qreal opacity);
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ProviderContainer& providers_;
    ShellNotice notice_;
    Avatar* avatar_;
    bool hover_ = false;
    qreal opacity_ = 1.0;
};

// The tail of the pill's bubble: (w, 0), (0, 0.42 h), (w, 0.78 h).
QPolygonF noticeTail(const QSizeF& box);

class TitleBar final : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(ProviderContainer& providers, QWidget* parent = nullptr);
    CaptionButton* pinButton() const { return pin_; }
    CaptionButton* minimizeButton() const { return minimize_; }
    CaptionButton* maximizeButton() const { return maximize_; }
    CaptionButton* closeButton() const { return close_; }
    DragArea* dragArea() const { return drag_; }
    NoticePill* noticePill() const { return pill_; }
    // The pill on its way out while a newer one comes in (null when none is).
    NoticePill* leavingPill() const { return leaving_; }
    // How long one pill takes to fade and slide in while the other leaves.
    static constexpr std::chrono::milliseconds kNoticeMotion{220};
    static constexpr int kNoticeSlide = 10;
    bool alwaysOnTop() const { return alwaysOnTop_; }
    bool maximised() const { return maximised_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> toggleAlwaysOnTop();
    QCoro::Task<> toggleMaximise();
    void showNotices(const std::vector<ShellNotice>& notices, bool animate = true);
    void placePill();
    void startMotion();
    void stepMotion();
    QPoint pillHome(const NoticePill* pill) const;

    ProviderContainer& providers_;
    DragArea* drag_;
    CaptionButton* pin_;
    CaptionButton* minimize_;
    CaptionButton* maximize_;
    CaptionButton* close_;
    QPointer<NoticePill> pill_;
    QPointer<NoticePill> leaving_;
    std::unique_ptr<Timer> motion_;
    std::chrono::steady_clock::time_point motionStart_;
    qreal motionDone_ = 1.0; // 0 when a change starts, 1 once both pills are at rest
    bool alwaysOnTop_ = false;
    bool maximised_ = false;
};

class RailIcon final : public Tappable {
    Q_OBJECT
public:
    RailIcon(QString label, IconKind icon, QWidget* parent = nullptr);
    void setSelected(bool selected);
    void setBadgeCount(std::int64_t count);
    bool isSelected() const { return selected_; }
    QString badgeText() const;
    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAccessible();

    QString label_;
    IconKind icon_;
    bool selected_ = false;
    bool hover_ = false;
    std::int64_t badge_ = 0;
};

class RailMenuButton final : public Tappable {
    Q_OBJECT
public:
    explicit RailMenuButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hover_ = false;
};

class SideRail final : public QWidget {
    Q_OBJECT
public:
    explicit SideRail(ProviderContainer& providers, QWidget* parent = nullptr);
    RailIcon* item(RailTab tab) const { return items_[int(tab)]; }
    RailMenuButton* settingsButton() const { return settings_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    ProviderContainer& providers_;
    Avatar* avatar_;
    RailIcon* items_[kRailTabCount];
    RailMenuButton* settings_;
};

// The detail pane of the messages tab: the empty state, or the chat view of the selection
// (replaced only when the chat, by its key, changes).
class ChatPane final : public QWidget {
    Q_OBJECT
public:
    explicit ChatPane(ProviderContainer& providers, QWidget* parent = nullptr);
    QWidget* chatView() const { return view_; }
    QWidget* emptyState() const { return empty_; }
    std::optional<ChatKey> shownKey() const { return key_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    ProviderContainer& providers_;
    QWidget* empty_;
    QPointer<QWidget> view_;
    std::optional<ChatKey> key_;
};

// The frameless window's resize borders: a press on one starts a resize of that edge.
class ResizeBorder final : public QWidget {
public:
    ResizeBorder(ProviderContainer& providers, Qt::Edges edges, QWidget* parent);
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ProviderContainer& providers_;
    Qt::Edges edges_;
};

// The tab itself, or the nearest one for a value outside the enumeration.
RailTab clampTab(RailTab tab);

} // namespace home_detail

class HomeShell final : public QWidget {
    Q_OBJECT
public:
    explicit HomeShell(ProviderContainer& providers, QWidget* parent = nullptr);
    ~HomeShell() override;

    // For tests and the screens tool.
    home_detail::TitleBar* titleBar() const { return title_; }
    home_detail::SideRail* sideRail() const { return rail_; }
    home_detail::ConversationListPane* conversationPane() const { return list_; }
    home_detail::ChatPane* chatPane() const { return chat_; }
    QStackedWidget* mainArea() const { return main_; }
    QWidget* pane(RailTab tab, bool detail) const { return panes_[int(tab)][detail ? 1 : 0]; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBorders();
    // A toast when messages kept unsent from an earlier session were put back.
    void tellOfUnsent();

    ProviderContainer& providers_;
    home_detail::TitleBar* title_;
    home_detail::SideRail* rail_;
    QStackedWidget* main_;
    home_detail::ConversationListPane* list_;
    home_detail::ChatPane* chat_;
    QWidget* panes_[kRailTabCount][2] = {};
    std::vector<home_detail::ResizeBorder*> borders_;
    Subscription session_;
};

} // namespace nalvo
