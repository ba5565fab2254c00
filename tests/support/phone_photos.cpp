/*
 * Runs the Python script once, in the constructor, to fill a temporary folder with pictures, and
 * keeps the JSON it prints as a manifest. The other methods read that folder and manifest.
 */
#include "support/phone_photos.h"

#include "support/source_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace nalvo::test {

PhonePhotos::PhonePhotos(bool full) : dir_(std::make_unique<QTemporaryDir>())
{
    QStringList args{sourcePath(QStringLiteral("tests/support/phone_photos.py")), dir_->path()};
    if (full)
        args << QStringLiteral("--full");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    // A python that cannot start ends up here too, as waitForFinished() then returns false. The
    // manifest stays empty and shown() gives 0 × 0.
    if (!python.waitForFinished(60'000) || python.exitCode() != 0) {
        error_ = QStringLiteral("phone_photos.py failed: ") + QString::fromUtf8(python.readAllStandardError());
        return;
    }
    manifest_ = python.readAllStandardOutput();
}

// Defined here because the unique_ptr's deleter needs QTemporaryDir as a complete type.
PhonePhotos::~PhonePhotos() = default;

QString PhonePhotos::path(const QString& name) const
{
    return dir_->filePath(name);
}

QByteArray PhonePhotos::bytes(const QString& name) const
{
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSize PhonePhotos::shown(const QString& name) const
{
    const QJsonArray s =
        QJsonDocument::fromJson(manifest_).object().value(name).toObject().value(QLatin1String("shown")).toArray();
    return QSize(s.at(0).toInt(), s.at(1).toInt());
}

} // namespace nalvo::test
