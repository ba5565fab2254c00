// The file dialogs (picking a picture or a file, saving a picture) in the client's look and
// language: the toolkit's own Chinese texts from Debian's translations, the theme the window
// has (dark too) and the client's thin scroll bars.

#include "core/theme/app_style.h"
#include "core/theme/theme.h"
#include "widgets/file_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace nalvo {
namespace {

bool hasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

TEST(FileDialogs, SpeakChineseAndWearTheWindowsTheme)
{
    ASSERT_TRUE(installToolkitTranslations(*qobject_cast<QApplication*>(QCoreApplication::instance())))
        << "qt6-translations-l10n is missing (scripts/setup installs it)";
    installAppStyle();
    // A folder with more files than the list shows at once.
    QTemporaryDir folder;
    for (int i = 0; i < 80; ++i) {
        QFile f(folder.filePath(QStringLiteral("照片_%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        applyTheme(&window, dark);
        window.resize(800, 600);
        window.show();
        QFileDialog* dialog = makeFileDialog(&window, QString(), folder.path(), QStringLiteral("All Files (*)"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // The toolkit's words: the buttons and the field labels.
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(buttons);
        for (QAbstractButton* b : buttons->buttons())
            EXPECT_TRUE(hasChinese(b->text())) << b->text().toStdString();
        int chineseLabels = 0;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            chineseLabels += hasChinese(l->text()) ? 1 : 0;
        EXPECT_GE(chineseLabels, 2);
        // The window's theme, and the client's scroll bars on its lists.
        EXPECT_EQ(dialog->palette().color(QPalette::Window), Theme::get(dark).palette().color(QPalette::Window));
        EXPECT_EQ(Theme::of(dialog).isDark, dark);
        int bars = 0;
        for (QScrollBar* bar : dialog->findChildren<QScrollBar*>()) {
            EXPECT_TRUE(dynamic_cast<AppStyle*>(bar->style()));
            EXPECT_EQ(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), AppStyle::kScrollBarExtent);
            ++bars;
        }
        EXPECT_GT(bars, 0);
        dialog->reject();
    }
}

// The list's sizes, types and dates are Chinese too, though the client's own numbers keep the
// en-US form; and a dialog given no folder opens where a user keeps such files, not in the
// process's working folder.
TEST(FileDialogs, ListFilesInChineseAndOpenWhereTheUserKeepsThem)
{
    installToolkitTranslations(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // as the client sets it
    QTemporaryDir folder;
    {
        QFile f(folder.filePath(QStringLiteral("照片.jpg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10240, 'x'));
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("相册")));
    QWidget window;
    window.resize(800, 600);
    window.show();
    QFileDialog* dialog = makeFileDialog(&window, QString(), folder.path(), QStringLiteral("所有文件 (*)"));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(720, 480); // as small as the window lets it be
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(tree);
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = tree->rootIndex();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) == 2; }));
    QStringList header;
    for (int c = 0; c < 4; ++c)
        header << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(header, (QStringList{"名称", "大小", "类型", "修改日期"}));
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    for (int r = 0; r < model->rowCount(root); ++r) {
        const QString name = model->index(r, 0, root).data().toString();
        const QFileInfo info(QDir(folder.path()).filePath(name));
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(model->index(r, 1, root).data().toString(),
                  info.isDir() ? QString() : chinese.formattedDataSize(10240));
        EXPECT_EQ(model->index(r, 2, root).data().toString(),
                  info.isDir() ? QStringLiteral("文件夹") : QStringLiteral("JPG 文件"));
        EXPECT_EQ(model->index(r, 3, root).data().toString(),
                  info.lastModified().toString(QStringLiteral("yyyy/M/d HH:mm")));
    }
    // Each shown whole, not cut to "10.…KiB" or "2026/1…".
    const QAbstractItemView* view = tree;
    for (int c = 1; c < 4; ++c)
        EXPECT_GE(tree->columnWidth(c), view->sizeHintForColumn(c)) << header[c].toStdString();
    dialog->reject();

    QString expected = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (expected.isEmpty() || !QFileInfo(expected).isDir())
        expected = QDir::homePath();
    QFileDialog* picker =
        makeFileDialog(&window, QString(), QString(), QStringLiteral("图片 (*.png)"), QStandardPaths::PicturesLocation);
    EXPECT_EQ(picker->directory().absolutePath(), QDir(expected).absolutePath());
    EXPECT_NE(picker->directory().absolutePath(), QDir::currentPath());
    picker->deleteLater();
    QFileDialog* save = makeFileDialog(&window, QString(), QStringLiteral("image_1.png"),
                                       QStringLiteral("所有文件 (*)"), QStandardPaths::PicturesLocation);
    EXPECT_EQ(save->directory().absolutePath(), QDir(expected).absolutePath());
    save->deleteLater();
    QLocale::setDefault(before);
}

} // namespace
} // namespace nalvo
