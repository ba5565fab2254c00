#include "widgets/file_dialogs.h"

#include "core/theme/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

namespace nalvo {

namespace {

// The list's size, type and date columns as a Chinese reader writes them. The toolkit writes
// them in the process's default locale (en-US, the client's fixed form for its own numbers)
// and names types from the MIME database in that language.
class ChineseFileColumns final : public QIdentityProxyModel {
public:
    explicit ChineseFileColumns(QObject* parent) : QIdentityProxyModel(parent) {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : chinese_.formattedDataSize(info.size());
        case 2:
            if (info.isDir())
                return QStringLiteral("文件夹");
            return info.suffix().isEmpty() ? QStringLiteral("文件") : info.suffix().toUpper() + QStringLiteral(" 文件");
        default:
            return chinese_.toString(info.lastModified(), QStringLiteral("yyyy/M/d HH:mm"));
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4) {
            static const char* const names[] = {"名称", "大小", "类型", "修改日期"};
            return QString::fromUtf8(names[section]);
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    const QLocale chinese_{QLocale::Chinese, QLocale::China};
};

} // namespace

QFileDialog* makeFileDialog(QWidget* context, const QString& title, const QString& folderOrName, const QString& filter,
                            QStandardPaths::StandardLocation startIn)
{
    QWidget* window = context ? context->window() : nullptr;
    // A bare name or nothing would open in the process's working folder, which means nothing
    // to a user: such a dialog opens in the folder named for what it holds, else at home.
    QString start = folderOrName;
    if (!QFileInfo(folderOrName).isAbsolute()) {
        QString folder = QStandardPaths::writableLocation(startIn);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
        start = folderOrName.isEmpty() ? folder : QDir(folder).filePath(folderOrName);
    }
    auto* dialog = new QFileDialog(window, title, start, filter);
    // The dialog lives inside the application: no nested loop, gone with the window, and in
    // the client's own look on every desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Dates and sizes as a Chinese reader writes them.
    dialog->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    dialog->setProxyModel(new ChineseFileColumns(dialog));
    // The toolkit sizes these columns for its English texts: "10.0 KiB" and a whole date are cut
    // there. They take what they show; the name takes the rest.
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 3; ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    applyTheme(dialog, Theme::of(window ? window : context).isDark);
    return dialog;
}

} // namespace nalvo
