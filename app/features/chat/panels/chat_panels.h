#pragma once

// The open chat's side panels: the info panel over the view's right edge (who the chat is with,
// the group's members, clear, report, quit), the profile card of one user, and the search of
// the loaded history. They plug into the chat view through chatPanelsProvider; the pieces are
// reachable here so tests can drive them.

#include "data/models/friend.h"
#include "data/models/group.h"
#include "data/models/message.h"
#include "libs/reactive/async_value.h"
#include "features/chat/view/chat_view_slots.h"
#include "widgets/dialog_host.h"
#include "widgets/person_card_rules.h"
#include "widgets/tappable.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace nalvo {

class Avatar;
class ProviderContainer;

// Opens the profile card of userId over context's window; a blank id opens nothing.
void openProfileCard(ProviderContainer& providers, QWidget* context, const QString& userId,
                     const std::optional<QString>& name, const std::optional<QString>& avatar);
// Opens the history search over the chat view; a picked hit goes to host.jumpToMessage.
QCoro::Task<> openChatHistorySearch(ChatViewHost& host);

namespace chat_panels_detail {

struct ReportReason {
    const char* key; // sent to the service
    const char* label; // shown
};
extern const std::array<ReportReason, 5> kReportReasons;

// The short failure text of a report: whole up to 40 UTF-16 code units, else cut to 40 (39
// where the 40th is the first half of a surrogate pair) and "…".
QString shortFailureText(const QString& text);

// A chat-level row: title (red when dangerous), an optional subtitle and trailing value, and a
// chevron; the whole row is the tap target.
class PanelItem final : public Tappable {
    Q_OBJECT
public:
    PanelItem(const QString& title, const QString& subtitle, const QString& trailing, bool danger,
              QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend struct PanelItemTestAccess;

    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QLabel* value_ = nullptr;
    bool hover_ = false;
};

// "群成员", the count, the first eight members and the invite tile; one tap target (one Tab
// stop) that opens the members dialog. The tiles are pictures inside it: a click on any of
// them, the invite tile included, is the section's.
class GroupMembersSection final : public Tappable {
    Q_OBJECT
public:
    GroupMembersSection(ProviderContainer& providers, QString groupId, QWidget* parent = nullptr);

private:
    friend struct GroupMembersSectionTestAccess;

    QString countText() const;
    void rebuild(const AsyncValue<std::vector<GroupMember>>& members);

    ProviderContainer& providers_;
    QString groupId_;
    QLabel* count_;
    QWidget* grid_;
    QWidget* invite_ = nullptr;
    int tiles_ = 0;
};

// The report dialog: the reason chips, the optional detail (200 characters at most) and
// "提交", enabled once a reason is chosen. Answers true for "提交".
class ReportPanel final : public DialogPanel {
    Q_OBJECT
public:
    explicit ReportPanel(QWidget* parent = nullptr);

private:
    friend struct ReportPanelTestAccess;

    QString detailText() const;
    void choose(int index);
    void showDetailCount(); // the counter under the detail field

    QList<QPushButton*> chips_;
    QPlainTextEdit* detail_;
    QLabel* counter_;
    QPushButton* submit_;
    QPushButton* cancel_;
    int chosen_ = -1;
};

class ChatInfoPanel final : public QWidget {
    Q_OBJECT
public:
    struct Args {
        QString title;
        QString targetId;
        std::optional<QString> avatar;
        bool isGroup = false;
        std::function<void()> onCollapse;
        // Clears the chat's history; fails when clearing fails.
        std::function<QCoro::Task<>()> onClearChat;
        // Private chats only.
        std::function<void()> onOpenProfile;
        std::function<void()> onOpenSearch;
    };
    ChatInfoPanel(ProviderContainer& providers, Args args, QWidget* parent = nullptr);

    // The rows by title.
    PanelItem* item(const QString& title) const;

    std::optional<QString> _cachedTesmarId() const;
    QCoro::Task<std::optional<QString>> _loadTesmarId();
    QCoro::Task<> _showAvatarPreview();
    QCoro::Task<> _confirmClear();
    QCoro::Task<> _confirmQuitGroup();
    QCoro::Task<> _openReport();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct ChatInfoPanelTestAccess;

    QCoro::Task<> showTesmarId();
    void setTesmarId(const std::optional<QString>& number);

    ProviderContainer& providers_;
    Args args_;
    QWidget* header_ = nullptr;
    Avatar* avatar_ = nullptr;
    QLabel* account_ = nullptr;
    QToolButton* close_ = nullptr;
    GroupMembersSection* members_ = nullptr;
    QWidget* switch_ = nullptr;
    std::vector<PanelItem*> items_;
};

// The values the profile card shows for a friend card (possibly none) and what the caller
// passed. The rows are the person card's (widgets/person_card_rules.h).
struct ProfileTexts {
    QString displayName;
    std::optional<QString> avatar;
    QString tesmarId;
    bool official = false;
    // The remark as it stands, the saved one when the card changed it: what editing starts from.
    std::optional<QString> remark;
    std::vector<PersonCardRow> rows;
};
ProfileTexts profileTexts(const Friend* f, const QString& userId, const std::optional<QString>& name,
                          const std::optional<QString>& avatar, const std::optional<QString>& remarkOverride,
                          const QDateTime& now);

// A label, a value (or its placeholder in light grey), a chevron when it has an action.
class DialogInfoRow final : public Tappable {
    Q_OBJECT
public:
    DialogInfoRow(const QString& label, const QString& placeholder, bool tappable, QWidget* parent = nullptr);
    void setValue(const std::optional<QString>& value);
    // The row's label and shown text as the person card's rows give them.
    void setRow(const PersonCardRow& row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct DialogInfoRowTestAccess;

    QString label_;
    QString placeholder_;
    bool tappable_;
    QString shown_;
    bool placeholderShown_ = true;
};

class ProfileDialog final : public DialogPanel {
    Q_OBJECT
public:
    ProfileDialog(ProviderContainer& providers, QString userId, std::optional<QString> name,
                  std::optional<QString> avatar, QWidget* parent = nullptr);

    std::optional<FriendPtr> _cachedFriend() const;
    QCoro::Task<> _onMenuAction(QString action, QString displayName);
    void _openChat(const QString& displayName, const std::optional<QString>& avatarUrl);
    QCoro::Task<> _editRemark(QString current);
    QCoro::Task<> _copyTesmarId();

private:
    friend struct ProfileDialogTestAccess;

    QCoro::Task<> _load();
    void show(const Friend* f);
    void build();

    ProviderContainer& providers_;
    QString userId_;
    std::optional<QString> givenName_;
    std::optional<QString> givenAvatar_;
    FriendPtr card_;
    std::optional<QString> remarkOverride_;
    ProfileTexts texts_;
    bool loadDone_ = false;
    Avatar* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* account_ = nullptr;
    QToolButton* copy_ = nullptr;
    QLabel* location_ = nullptr;
    QLabel* lastSeen_ = nullptr;
    DialogInfoRow* remark_ = nullptr;
    DialogInfoRow* signature_ = nullptr;
    QPushButton* send_ = nullptr;
    QToolButton* more_ = nullptr;
};

// History search.
struct HighlightParts {
    QString before;
    QString match; // empty when nothing is highlighted
    QString after;
};
HighlightParts highlightParts(const QString& text, const QString& query);
// The hits of query among messages: not recalled, preview text containing the trimmed,
// lower-cased query; newest first (no creation time counts as the earliest).
std::vector<MessagePtr> historyHits(const std::vector<MessagePtr>& messages, const QString& query);
QString hitSenderLabel(const Message& message, const QString& myUserId, const QString& chatTitle);

class HistoryHitModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setHits(std::vector<MessagePtr> hits, QString query);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const MessagePtr& hit(int row) const { return hits_[std::size_t(row)]; }
    const QString& query() const { return query_; }
    // Whose hits they are, for the rows' accessible names ("我" or the chat's title).
    void setReader(QString myUserId, QString chatTitle)
    {
        myUserId_ = std::move(myUserId);
        chatTitle_ = std::move(chatTitle);
    }

private:
    std::vector<MessagePtr> hits_;
    QString query_;
    QString myUserId_;
    QString chatTitle_;
};

class HistorySearchPanel final : public DialogPanel {
    Q_OBJECT
public:
    HistorySearchPanel(std::vector<MessagePtr> messages, QString myUserId, QString chatTitle,
                       QWidget* parent = nullptr);
    // The hits, which the delegate paints.
    HistoryHitModel* model() const { return model_; }
    const QString& myUserId() const { return myUserId_; }
    const QString& chatTitle() const { return chatTitle_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct HistorySearchPanelTestAccess;

    // The centred hint, or empty while hits are listed.
    QString hint() const;
    void search(const QString& text);

    std::vector<MessagePtr> messages_;
    QString myUserId_;
    QString chatTitle_;
    QLineEdit* field_;
    QStackedWidget* stack_;
    QLabel* hint_;
    QListView* list_;
    HistoryHitModel* model_;
};

} // namespace chat_panels_detail
} // namespace nalvo
