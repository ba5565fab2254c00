#pragma once

// How the compose bar reaches the file system: the open-file dialog and the reading of a
// chosen file. Tests replace both through the provider.

#include "libs/reactive/providers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace nalvo {

// One file a dialog returned (or that was dropped): where it is, its name and its size as the
// file system reports it.
struct PickedFile {
    QString path;
    QString name;
    qint64 size = 0;
};

class AttachmentFiles {
public:
    virtual ~AttachmentFiles() = default;
    // An open-file dialog over context's window; empty when cancelled (or the window closed).
    virtual QCoro::Task<QList<PickedFile>> pickFiles(QWidget* context, QString filter, bool multiple) = 0;
    // The whole file, read away from the event loop; throws when it cannot be read.
    virtual QCoro::Task<QByteArray> readFile(QString path) = 0;
};

// A file as a PickedFile, with the size the file system reports now (0 when it is gone).
PickedFile pickedFileAt(const QString& path);

// Qt's own dialog (opened in the window with open(), never exec()) and a worker thread.
extern const Provider<std::shared_ptr<AttachmentFiles>> attachmentFilesProvider;

} // namespace nalvo
