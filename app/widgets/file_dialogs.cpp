#include "widgets/file_dialogs.h"

#include "core/theme/theme.h"

#include <QFileDialog>
#include <QLocale>

namespace nalvo {

QFileDialog* makeFileDialog(QWidget* context, const QString& title, const QString& folderOrName, const QString& filter)
{
    QWidget* window = context ? context->window() : nullptr;
    auto* dialog = new QFileDialog(window, title, folderOrName, filter);
    // The dialog lives inside the application: no nested loop, gone with the window, and in
    // the client's own look on every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Dates and sizes as a Chinese reader writes them.
    dialog->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    applyTheme(dialog, Theme::of(window ? window : context).isDark);
    return dialog;
}

} // namespace nalvo
