#pragma once

// Where the application keeps its files. Start-up installs one NalvoWindowsPathProvider for
// the instance slot it won, so that copies of the client running side by side never share a
// cache, a temporary file or a preference file.

#include <QStandardPaths>
#include <QString>

#include <memory>
#include <stdexcept>

namespace nalvo {

// A folder that could not be made (or, on Linux, one that is not private to us).
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString& message, QString path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

class PathProvider {
public:
    virtual ~PathProvider() = default;
    // Each answered folder exists when the call returns; FileSystemError otherwise.
    virtual QString getApplicationSupportPath() const = 0;
    virtual QString getTemporaryPath() const = 0;
    // The preference store's file.
    virtual QString preferenceFilePath() const = 0;
    // Anything else (downloads, documents, ...): the platform's usual answer, not created.
    virtual QString standardPath(QStandardPaths::StandardLocation location) const;
};

class NalvoWindowsPathProvider final : public PathProvider {
public:
    // The preference store's own file name; it stays the same between runs.
    static constexpr char kPreferenceFileName[] = "preferences.json";

    // root: the instance slot's folder (<data root>/instances/<n>).
    explicit NalvoWindowsPathProvider(QString root);

    const QString& root() const { return root_; }
    QString getApplicationSupportPath() const override; // root
    QString getTemporaryPath() const override; // root/temp
    QString preferenceFilePath() const override; // root/preferences.json (root ensured)

    // Creates the folder with any missing parents and returns the same path; made again if it
    // was deleted since. On Linux the folder is private: made 0700, and an existing one must be
    // a real folder of ours that no one else can write (then it is tightened to 0700).
    static QString _ensure(const QString& path);

private:
    QString root_;
};

// The process-wide provider. Null until start-up installs one; users of it treat that as a
// folder they cannot have.
void installPathProvider(std::shared_ptr<const PathProvider> provider);
std::shared_ptr<const PathProvider> installedPathProvider();

} // namespace nalvo
