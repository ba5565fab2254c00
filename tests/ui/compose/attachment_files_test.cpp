/*
 * Runs the real attachment provider against a temporary folder and real Qt dialogs. A pick is
 * started first, then its dialog is looked up among the window's children and accepted, rejected
 * or destroyed with its window, and only then is the result taken, since nobody else would answer
 * it. What was picked is read back through the same provider.
 */
#include "features/chat/compose/attachment_files.h"
#include "features/chat/compose/compose_rules.h"

#include "support/coro.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// The container is a local that ends with this call, so the returned shared pointer is what keeps
// the object alive for the test.
std::shared_ptr<AttachmentFiles> realFiles()
{
    ProviderContainer c;
    return c.read(attachmentFilesProvider);
}

// The QFile closes as it goes out of scope, which flushes the bytes, so the returned path names a
// complete file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

TEST(QtAttachmentFiles, TheDialogOpensInTheWindowWithoutALoopAndAnswersTheChoice)
{
    QTemporaryDir dir;
    const QString readme = writeFile(dir, QStringLiteral("README"), QByteArray("hello"));
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto files = realFiles();

    auto picking = test::start(files->pickFiles(&window, anyFileDialogFilter(), false));
    QPointer<QFileDialog> dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(picking.done()); // nothing spun a nested loop
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->setDirectory(dir.path());
    dialog->selectFile(readme);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    const QList<PickedFile> chosen = picking.get();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].name, "README");
    EXPECT_EQ(chosen[0].size, 5);
    EXPECT_EQ(test::await(files->readFile(chosen[0].path)), QByteArray("hello"));
    // A closed dialog is deleted, not left hidden in the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());

    // Cancelled, or gone with its window: nothing chosen, and the wait ends.
    auto cancelled = test::start(files->pickFiles(&window, imageDialogFilter(), true));
    auto* second = window.findChild<QFileDialog*>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->fileMode(), QFileDialog::ExistingFiles);
    second->reject();
    EXPECT_TRUE(cancelled.get().isEmpty());

    auto* other = new QWidget;
    other->show();
    auto orphaned = test::start(files->pickFiles(other, videoDialogFilter(), false));
    // The dialog is destroyed with its parent here, neither accepted nor rejected, and the pick
    // must still end with an empty list.
    delete other;
    EXPECT_TRUE(orphaned.get().isEmpty());
}

TEST(QtAttachmentFiles, AMissingFileFailsToRead)
{
    QTemporaryDir dir;
    // Starting the read does not throw; the failure comes out when the result is taken.
    auto reading = test::start(realFiles()->readFile(dir.filePath(QStringLiteral("gone.png"))));
    EXPECT_THROW(reading.get(), std::exception);
}

} // namespace
} // namespace nalvo
