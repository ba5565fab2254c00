#pragma once

// Pictures the way phones write them (EXIF-turned portraits, a 48 Mpx photo, a picture bomb),
// made by PIL through tests/support/phone_photos.py into a folder of their own.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace nalvo::test {

class PhonePhotos {
public:
    // full: the 48 Mpx photo with a phone's grain, about 20 MB (slower to make).
    explicit PhonePhotos(bool full = false);
    ~PhonePhotos();

    // Empty when the pictures were made; else why not.
    const QString& error() const { return error_; }
    QString path(const QString& name) const;
    QByteArray bytes(const QString& name) const;
    // The size a picture shows at (its orientation applied), as PIL says.
    QSize shown(const QString& name) const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray manifest_;
    QString error_;
};

} // namespace nalvo::test
