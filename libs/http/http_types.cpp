/*
 * Builds and checks the values an HTTP exchange is made of. Header lookup, replacement and removal
 * share one case-insensitive comparison over an ordered list, and a multipart form is turned into
 * bytes only by its serialize step. A request keeps its base, path and query apart; the address is
 * put together anew on each call, and the encoded path and the decoded query items are both
 * derived from that result. Copies of a cancel token share one state, which takes no lock, so its
 * calls must not run concurrently.
 */
#include "libs/http/http_types.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <map>
#include <stdexcept>

namespace nalvo::http {

// ---- Headers ----

const Headers::Entry* Headers::find(const QByteArray& name) const
{
    for (const auto& e : entries_)
        if (e.first.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

std::optional<QByteArray> Headers::value(const QByteArray& name) const
{
    if (const auto* e = find(name))
        return e->second;
    return std::nullopt;
}

std::optional<QString> Headers::text(const QByteArray& name) const
{
    if (const auto* e = find(name))
        return QString::fromUtf8(e->second);
    return std::nullopt;
}

void Headers::set(const QByteArray& name, const QByteArray& value)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0) {
            // Only the value changes, so the entry keeps its place in the list and its first
            // spelling.
            it->second = value;
            // Any further duplicates go.
            for (auto j = it + 1; j != entries_.end();) {
                if (j->first.compare(name, Qt::CaseInsensitive) == 0)
                    j = entries_.erase(j);
                else
                    ++j;
            }
            return;
        }
    }
    entries_.emplace_back(name, value);
}

void Headers::remove(const QByteArray& name)
{
    std::erase_if(entries_, [&](const Entry& e) { return e.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool hasControlCharacter(const QByteArray& bytes, bool allowTab)
{
    for (const char c : bytes) {
        // Plain char may be signed: UTF-8 bytes from 0x80 up would then be negative and count as
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !(allowTab && u == '\t')) || u == 0x7f)
            return true;
    }
    return false;
}

std::optional<QByteArray> unsafeHeader(const Headers& headers)
{
    // An empty name is reported as an empty array inside a filled optional, so callers must test
    // has_value(), not the name's length.
    for (const auto& [name, value] : headers.entries())
        if (name.isEmpty() || hasControlCharacter(name, false) || hasControlCharacter(value, true))
            return name;
    return std::nullopt;
}

bool isAbsoluteAddress(const QString& path)
{
    return path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& u) { return u.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// ---- Multipart ----

QByteArray FormFile::read() const
{
    // A path wins over held bytes, which are then ignored.
    if (path.isEmpty())
        return bytes;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

MultipartForm::MultipartForm()
{
    QByteArray random(16, Qt::Uninitialized);
    // The count is in 32-bit words: 4 words fill the 16 bytes exactly. In hex they give 32
    // characters, so the boundary is 40 long, within the 70 that multipart allows.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 4);
    boundary_ = "--nalvo-" + random.toHex();
}

std::optional<QString> MultipartForm::field(const QString& name) const
{
    // Names may repeat; the first one added wins.
    for (const auto& [k, v] : fields_)
        if (k == name)
            return v;
    return std::nullopt;
}

namespace {
// Quotes and line breaks inside a name would end the header early; a backslash would escape
// the closing quote for a reader that honours quoted-pair escapes.
QByteArray quoted(const QString& s)
{
    QByteArray b = s.toUtf8();
    b.replace('"', "%22").replace('\\', "%5C").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + b + '"';
}
} // namespace

QByteArray MultipartForm::serialize() const
{
    QByteArray out;
    for (const auto& [k, v] : fields_) {
        // The line break before a delimiter belongs to the delimiter, not to the content, so a
        // value or file arrives without an extra CRLF.
        out += "--" + boundary_ + "\r\n";
        out += "content-disposition: form-data; name=" + quoted(k) + "\r\n\r\n";
        out += v.toUtf8() + "\r\n";
    }
    for (const auto& f : files_) {
        out += "--" + boundary_ + "\r\n";
        out += "content-disposition: form-data; name=" + quoted(f.field) + "; filename=" + quoted(f.filename) + "\r\n";
        QByteArray type = f.contentType.toUtf8();
        // A line break left in the type would end this header line and start another.
        type.replace('\r', "").replace('\n', "");
        out += "content-type: " + type + "\r\n\r\n";
        // The whole file is held in memory here, and a failed read throws out of serialize, so no
        // partial body is returned.
        out += f.read() + "\r\n";
    }
    out += "--" + boundary_ + "--\r\n";
    return out;
}

// ---- CancelToken ----

struct CancelToken::State {
    bool cancelled = false;
    QString reason;
    // Ids start at 1 because addListener returns 0 for a listener it ran at once; removing 0
    // therefore does nothing.
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> listeners;
};

CancelToken::CancelToken() : state_(std::make_shared<State>())
{
}

void CancelToken::cancel(QString reason)
{
    // The first cancel wins: later calls neither change the reason nor run anything.
    if (state_->cancelled)
        return;
    state_->cancelled = true;
    state_->reason = std::move(reason);
    // The listeners are moved out before they run, so one that calls removeListener cannot disturb
    // this loop. It also means a removal made during the loop no longer stops a listener that is
    // still waiting its turn. They run in the order they were added, as the map is sorted by
    // rising id.
    auto listeners = std::move(state_->listeners);
    state_->listeners.clear();
    for (auto& [id, fn] : listeners)
        fn();
}

bool CancelToken::isCancelled() const
{
    return state_->cancelled;
}
QString CancelToken::reason() const
{
    return state_->reason;
}

quint64 CancelToken::addListener(std::function<void()> fn) const
{
    if (state_->cancelled) {
        fn();
        return 0;
    }
    const auto id = state_->nextId++;
    state_->listeners.emplace(id, std::move(fn));
    return id;
}

void CancelToken::removeListener(quint64 id) const
{
    state_->listeners.erase(id);
}

// ---- Request ----

namespace {

QString formDecode(QString s)
{
    // Plus signs go first, while an encoded plus is still %2B: "a+b%2Bc" becomes "a b+c". The
    // other order would turn both into spaces.
    s.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(s.toUtf8());
}

QByteArray queryEncode(const QString& s)
{
    return QUrl::toPercentEncoding(s);
}

} // namespace

QUrl Request::url() const
{
    QString full;
    if (isAbsoluteAddress(path)) {
        full = path;
    } else {
        QString base = QString::fromUtf8(baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment));
        if (base.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/')))
            base.chop(1);
        else if (!base.endsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('/')) && !path.isEmpty())
            base += QLatin1Char('/');
        full = base + path;
    }
    if (!query.empty()) {
        QByteArray q;
        for (const auto& [k, v] : query) {
            if (!q.isEmpty())
                q += '&';
            q += queryEncode(k) + '=' + queryEncode(v);
        }
        // A path with its own query is extended: "/a?x=1" with y=2 becomes "/a?x=1&y=2".
        full += (full.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QString::fromLatin1(q);
    }
    // The text is already percent-encoded, so it is parsed as such; escapes like %2F are not
    // encoded a second time.
    return QUrl::fromEncoded(full.toUtf8(), QUrl::TolerantMode);
}

QString Request::encodedPath() const
{
    return QString::fromUtf8(url().path(QUrl::FullyEncoded).toUtf8());
}

std::vector<std::pair<QString, QString>> Request::queryItems() const
{
    std::vector<std::pair<QString, QString>> out;
    // Split while still encoded, so an escaped & or = inside a value does not cut it.
    const QString q = url().query(QUrl::FullyEncoded);
    if (q.isEmpty())
        return out;
    for (const auto& part : q.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first = separates: "a=b=c" gives "a" and "b=c". A part without one gets a null
        // value.
        const auto eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            out.emplace_back(formDecode(part), QString());
        else
            out.emplace_back(formDecode(part.left(eq)), formDecode(part.mid(eq + 1)));
    }
    return out;
}

// ---- Error ----

const char* errorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::connectionTimeout:
        return "connectionTimeout";
    case ErrorKind::sendTimeout:
        return "sendTimeout";
    case ErrorKind::receiveTimeout:
        return "receiveTimeout";
    case ErrorKind::badCertificate:
        return "badCertificate";
    case ErrorKind::badResponse:
        return "badResponse";
    case ErrorKind::cancel:
        return "cancel";
    case ErrorKind::connectionError:
        return "connectionError";
    case ErrorKind::unknown:
        return "unknown";
    }
    return "unknown";
}

Error::Error(ErrorKind kind, std::shared_ptr<Request> request, QString message, ErrorCause cause,
             std::optional<Response> response)
    : kind_(kind), request_(std::move(request)), message_(std::move(message)), cause_(std::move(cause)),
      response_(std::move(response))
{
    // Uses message_, since the parameter has been moved from. The text is stored so that what()
    // can return a pointer that needs no allocation.
    what_ = std::string("http ") + errorKindName(kind_) + ": " + message_.toStdString();
}

} // namespace nalvo::http
