#pragma once

// The tests' and the screens tool's way to the parts of the chat's side panels and dialogs that
// they press and read.

#include "features/chat/panels/chat_panels.h"

namespace nalvo::chat_panels_detail {

struct PanelItemTestAccess {
    static QLabel* subtitleLabel(const PanelItem& i) { return i.subtitle_; }
    static QLabel* valueLabel(const PanelItem& i) { return i.value_; }
};

struct GroupMembersSectionTestAccess {
    // "12人", empty while the members load.
    static QString countText(const GroupMembersSection& s) { return s.countText(); }
    static int memberTiles(const GroupMembersSection& s) { return s.tiles_; }
    static QWidget* inviteTile(const GroupMembersSection& s) { return s.invite_; }
};

struct ReportPanelTestAccess {
    static QList<QPushButton*> chips(const ReportPanel& r) { return r.chips_; }
    static QPlainTextEdit* detailField(const ReportPanel& r) { return r.detail_; }
    static QLabel* counter(const ReportPanel& r) { return r.counter_; }
    static QPushButton* submitButton(const ReportPanel& r) { return r.submit_; }
    static QPushButton* cancelButton(const ReportPanel& r) { return r.cancel_; }
    // The chosen reason's index in kReportReasons, or -1.
    static int chosen(const ReportPanel& r) { return r.chosen_; }
    static QString detailText(const ReportPanel& r) { return r.detailText(); }
};

struct ChatInfoPanelTestAccess {
    // The account line ("澜珀聊天号：…"), hidden when there is no number.
    static QLabel* accountLine(const ChatInfoPanel& p) { return p.account_; }
    static QWidget* header(const ChatInfoPanel& p) { return p.header_; }
    static Avatar* avatar(const ChatInfoPanel& p) { return p.avatar_; }
    static GroupMembersSection* membersSection(const ChatInfoPanel& p) { return p.members_; }
    static QWidget* screenshotSwitch(const ChatInfoPanel& p) { return p.switch_; }
};

struct HistorySearchPanelTestAccess {
    static QLineEdit* field(const HistorySearchPanel& p) { return p.field_; }
    static QListView* list(const HistorySearchPanel& p) { return p.list_; }
    // The centred hint, or empty while hits are listed.
    static QString hint(const HistorySearchPanel& p) { return p.hint(); }
};

struct ProfileDialogTestAccess {
    static QLabel* nameLabel(const ProfileDialog& d) { return d.name_; }
    static QLabel* accountLabel(const ProfileDialog& d) { return d.account_; }
    static QLabel* locationLabel(const ProfileDialog& d) { return d.location_; }
    static QLabel* lastSeenLabel(const ProfileDialog& d) { return d.lastSeen_; }
    static DialogInfoRow* remarkRow(const ProfileDialog& d) { return d.remark_; }
    static DialogInfoRow* signatureRow(const ProfileDialog& d) { return d.signature_; }
    static QToolButton* copyButton(const ProfileDialog& d) { return d.copy_; }
    static QPushButton* sendButton(const ProfileDialog& d) { return d.send_; }
    // The friend card's request (made once per opening) has ended.
    static bool loadDone(const ProfileDialog& d) { return d.loadDone_; }
};

struct DialogInfoRowTestAccess {
    static QString shownText(const DialogInfoRow& r) { return r.shown_; }
    static bool showsPlaceholder(const DialogInfoRow& r) { return r.placeholderShown_; }
};

} // namespace nalvo::chat_panels_detail
