#pragma once

// The filled, borderless text fields of the dialogs and of the list panes' search bars.

class QLineEdit;

namespace nalvo {

// The filled, borderless, rounded look of a dialog's text fields, 40 pixels high.
void styleDialogField(QLineEdit* field);
// The search field atop the messages, contacts and groups panes: filled, borderless, rounded,
// 34 pixels high, in a 60-pixel bar.
void stylePaneSearchField(QLineEdit* field);
inline constexpr int kPaneSearchBarHeight = 60;

} // namespace nalvo
