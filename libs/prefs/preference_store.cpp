#include "libs/prefs/preference_store.h"

#include "libs/fsutil/private_dir.h"
#include "libs/json/bounded_json.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace nalvo {

namespace {

struct WriteResult {
    bool ok = true;
    std::string error;
    int errorNumber = 0;
};

QString tempPrefix(const QFileInfo& target)
{
    return QLatin1Char('.') + target.fileName() + QStringLiteral(".tmp-");
}

WriteResult failure(const std::string& step, const std::string& file, int err)
{
    return {false, "cannot " + step + " " + file + ": " + std::strerror(err), err};
}

// Whole-file replacement that survives a crash at any point: the new content is complete
// and synced in a temporary file before it takes the old file's name.
WriteResult writeFileAtomically(const QString& path, const std::string& data)
{
    const QFileInfo target(path);
    const std::string dir = QFile::encodeName(target.absolutePath()).toStdString();
    const std::string file = QFile::encodeName(target.absoluteFilePath()).toStdString();
    std::string temp =
        QFile::encodeName(target.absolutePath() + QLatin1Char('/') + tempPrefix(target)).toStdString() + "XXXXXX";

    const int fd = ::mkstemp(temp.data()); // mode 0600: the file holds protected tokens
    if (fd < 0)
        return failure("create a temporary file beside", file, errno);
    auto abandon = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failure(step, temp, err);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return abandon("sync");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failure("close", temp, err);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failure("rename over", file, err);
    }
    // The rename itself must reach the disk too.
    fs::syncDirectory(dir);
    return {};
}

// Moves a damaged file out of the way under a dated name that no earlier one holds, so that
// what it held can still be looked at (or mended by hand) after the store starts afresh.
// Returns the new name, or an empty text when it could not be moved.
QString moveAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    for (int n = 0; n < 100; ++n) {
        QString aside = path + QStringLiteral(".corrupt-") + stamp;
        if (n > 0)
            aside += QLatin1Char('-') + QString::number(n);
        const QByteArray to = QFile::encodeName(aside);
        // link + unlink rather than rename: an earlier file of that name is never replaced.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            fs::syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
            return aside;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

struct PreferenceStore::State {
    QString path;
    Json values = Json::object();
    quint64 generation = 0; // raised by every change
    std::optional<QFuture<WriteResult>> inflight;
    quint64 inflightGeneration = 0; // the state the latest write holds
    bool readFailed = false; // the file was there but unreadable: never write over it

    void startWrite()
    {
        inflightGeneration = generation;
        std::string data = values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        inflight = QtConcurrent::run([path = path, data = std::move(data)] { return writeFileAtomically(path, data); });
    }
};

PreferenceStore::PreferenceStore(QString filePath) : state_(std::make_shared<State>())
{
    state_->path = std::move(filePath);
}

PreferenceStore::~PreferenceStore()
{
    auto& s = *state_;
    if (s.inflight)
        s.inflight->waitForFinished();
    if (s.generation > s.inflightGeneration && !s.readFailed) {
        const quint64 covers = s.generation;
        const std::string data = s.values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        const WriteResult r = writeFileAtomically(s.path, data);
        if (!r.ok)
            qWarning().noquote() << "preferences: last changes not saved:" << QString::fromStdString(r.error);
        // Writers still waiting see this final write as theirs.
        s.inflightGeneration = covers;
        s.inflight = QtFuture::makeReadyFuture(r);
    }
}

const QString& PreferenceStore::filePath() const
{
    return state_->path;
}

void PreferenceStore::load()
{
    auto& s = *state_;
    s.values = Json::object();
    s.readFailed = false;
    const QFileInfo target(s.path);

    // Leftovers of a write cut short by a crash; only this process writes this folder's file.
    const QDir dir = target.absoluteDir();
    for (const QString& name : dir.entryList({tempPrefix(target) + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));

    const QByteArray native = QFile::encodeName(s.path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO must not hang us
    if (fd < 0 && errno == ENOENT) {
        qWarning().noquote() << "preferences:" << s.path << "does not exist yet; starting with no preferences";
        return;
    }
    auto unreadable = [&](int err) {
        s.readFailed = true;
        throw PreferenceLoadError("cannot read " + native.toStdString() + ": " + std::strerror(err));
    };
    if (fd < 0)
        unreadable(errno);
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EISDIR;
        ::close(fd);
        unreadable(S_ISDIR(st.st_mode) ? EISDIR : err);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            unreadable(err);
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);

    if (bytes.isEmpty()) {
        qWarning().noquote() << "preferences:" << s.path << "is empty; starting with no preferences";
        return;
    }
    // The parser would stop at a NUL and take what came before it for the whole file.
    // Nesting is bounded: a deep value would overflow the stack when copied or written.
    Json parsed = bytes.contains('\0')
        ? Json(nullptr)
        : json::parseBounded(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!parsed.is_discarded() && parsed.is_object()) {
        s.values = std::move(parsed);
        return;
    }
    const QString aside = moveAside(s.path);
    if (aside.isEmpty()) {
        s.readFailed = true;
        throw PreferenceLoadError("cannot move the damaged " + native.toStdString()
                                  + " aside: " + std::strerror(errno));
    }
    qWarning().noquote() << "preferences:" << s.path << "does not hold a JSON object; kept as" << aside
                         << "and starting with no preferences";
}

bool PreferenceStore::contains(const QString& key) const
{
    return state_->values.contains(key.toStdString());
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    for (const auto& item : state_->values.items())
        out << QString::fromStdString(item.key());
    return out;
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto it = state_->values.find(key.toStdString());
    if (it == state_->values.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto it = state_->values.find(key.toStdString());
    if (it == state_->values.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    const auto it = state_->values.find(key.toStdString());
    if (it == state_->values.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const auto it = state_->values.find(key.toStdString());
    if (it == state_->values.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto& v : *it) {
        if (!v.is_string())
            return std::nullopt;
        out << QString::fromStdString(v.get_ref<const std::string&>());
    }
    return out;
}

QCoro::Task<> PreferenceStore::setString(QString key, QString value)
{
    return change(std::move(key), Json(value.toStdString()));
}

QCoro::Task<> PreferenceStore::setBool(QString key, bool value)
{
    return change(std::move(key), Json(value));
}

QCoro::Task<> PreferenceStore::setInt(QString key, qint64 value)
{
    return change(std::move(key), Json(static_cast<std::int64_t>(value)));
}

QCoro::Task<> PreferenceStore::setStringList(QString key, QStringList value)
{
    Json list = Json::array();
    for (const QString& v : value)
        list.push_back(v.toStdString());
    return change(std::move(key), std::move(list));
}

QCoro::Task<> PreferenceStore::remove(QString key)
{
    return change(std::move(key), std::nullopt);
}

QCoro::Task<> PreferenceStore::setStrings(std::vector<std::pair<QString, std::optional<QString>>> changes)
{
    // Not a coroutine, as change: memory holds all of them before the caller gets the task.
    for (auto& [key, value] : changes)
        put(key, value ? std::optional<Json>(value->toStdString()) : std::nullopt);
    ++state_->generation;
    return persist(state_, state_->generation);
}

void PreferenceStore::put(const QString& key, std::optional<Json> value)
{
    if (value)
        state_->values[key.toStdString()] = std::move(*value);
    else
        state_->values.erase(key.toStdString());
}

QCoro::Task<> PreferenceStore::change(QString key, std::optional<Json> value)
{
    // Not a coroutine: memory changes before the caller gets the task back.
    put(key, std::move(value));
    ++state_->generation;
    return persist(state_, state_->generation);
}

QCoro::Task<> PreferenceStore::persist(std::shared_ptr<State> state, quint64 generation)
{
    if (state->readFailed)
        throw PreferenceWriteError("not writing " + QFile::encodeName(state->path).toStdString()
                                   + ": it could not be read, and would lose what it holds");
    for (;;) {
        if (state->inflight) {
            const QFuture<WriteResult> latest = *state->inflight;
            const bool covers = state->inflightGeneration >= generation;
            if (covers || !latest.isFinished()) {
                const WriteResult r = co_await latest;
                if (covers) {
                    if (!r.ok)
                        throw PreferenceWriteError(r.error, r.errorNumber);
                    co_return;
                }
                // That write held an older state; the next turn writes ours (and whatever
                // else changed meanwhile) unless another waiter got there first.
                continue;
            }
        }
        state->startWrite();
    }
}

} // namespace nalvo
