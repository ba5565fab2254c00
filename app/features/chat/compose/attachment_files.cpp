/*
 * Opens the file dialog and reads chosen files as coroutines, so the event loop keeps running
 * while a caller waits. pickFiles turns the dialog's signals into one awaited list of paths, and
 * those into PickedFile values; readFile hands readWhole to a worker and turns its missing result
 * into an exception. The class keeps no state, so its calls need no particular order.
 */
#include "features/chat/compose/attachment_files.h"

#include "features/chat/compose/compose_rules.h"
#include "libs/async/completion.h"
#include "widgets/file_dialogs.h"
#include "libs/async/worker.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace nalvo {

PickedFile pickedFileAt(const QString& path)
{
    const QFileInfo info(path);
    return PickedFile{path, info.fileName(), info.exists() ? info.size() : 0};
}

namespace {

// An empty file gives an empty array; nullopt is kept for a file that could not be opened or read
// to its end.
std::optional<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so without this test a truncated file would
    // pass as whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

class QtAttachmentFiles final : public AttachmentFiles {
public:
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget* context, QString filter, bool multiple) override
    {
        QList<PickedFile> none;
        if (!context)
            co_return none;
        const QStandardPaths::StandardLocation startIn = filter == imageDialogFilter()
            ? QStandardPaths::PicturesLocation
            : filter == videoDialogFilter() ? QStandardPaths::MoviesLocation
                                            : QStandardPaths::HomeLocation;
        auto* dialog = makeFileDialog(context, QString(), QString(), filter, startIn);
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        Completion<QStringList> chosen;
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
            chosen.complete(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        // A dialog destroyed along with its window may never emit finished; without this the
        // coroutine would wait for ever.
        QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen.complete(QStringList()); });
        dialog->open();
        const QStringList paths = co_await chosen.wait();
        QList<PickedFile> files;
        for (const QString& path : paths)
            files.push_back(pickedFileAt(path));
        co_return files;
    }

    QCoro::Task<QByteArray> readFile(QString path) override
    {
        // The path is captured by value because the lambda runs on another thread.
        const auto read = [path] { return readWhole(path); };
        const std::optional<QByteArray> bytes = co_await onWorker(read);
        if (!bytes)
            throw std::runtime_error("file not readable");
        co_return *bytes;
    }
};

} // namespace

const Provider<std::shared_ptr<AttachmentFiles>> attachmentFilesProvider{
    [](Ref) -> std::shared_ptr<AttachmentFiles> { return std::make_shared<QtAttachmentFiles>(); }};

} // namespace nalvo
