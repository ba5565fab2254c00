#pragma once

// The toolkit's own file dialog, in the client's look: a window of its own over the main one,
// so it gets the theme the main window has (palette, font, the thin scroll bars; light or
// dark) and Chinese words (the toolkit's translations are loaded at start-up, see
// installToolkitTranslations). Opened with open() by its caller, never exec().

#include <QStandardPaths>
#include <QString>

class QFileDialog;
class QWidget;

namespace nalvo {

// folderOrName: where the dialog opens; a bare name (a proposed file name) or nothing opens in
// startIn (the home folder when that does not exist), never in the working folder.
QFileDialog* makeFileDialog(QWidget* context, const QString& title, const QString& folderOrName, const QString& filter,
                            QStandardPaths::StandardLocation startIn = QStandardPaths::HomeLocation);

} // namespace nalvo
