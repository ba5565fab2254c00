#pragma once

// The filled, borderless text fields of the dialogs and of the list panes' search bars, and
// the edge of those panes.

class QLineEdit;
class QWidget;

namespace nalvo {

// The filled, borderless, rounded look of a dialog's text fields, 40 pixels high.
void styleDialogField(QLineEdit* field);
// The search field atop the messages, contacts and groups panes: filled, borderless, rounded,
// 34 pixels high, in a 60-pixel bar.
void stylePaneSearchField(QLineEdit* field);
inline constexpr int kPaneSearchBarHeight = 60;
// The search field of a dialog (create a group, a group's members, add a friend): filled,
// borderless, rounded, 36 pixels high unless told.
void styleSearchField(QLineEdit* field, int height = 36);
// A 1-pixel divider in the theme's border colour down the right edge of a list pane, over its
// children, as the messages pane draws its own: the pane and the one beside it stay apart.
void addPaneEdge(QWidget* pane);

} // namespace nalvo
