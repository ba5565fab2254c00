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
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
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

} // namespace
} // namespace nalvo
