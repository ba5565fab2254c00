#pragma once

// The values that travel through the HTTP client: requests, responses, failures and the
// pieces they carry. Service bodies are nlohmann::ordered_json so that integer and real
// numbers, 64-bit ids and key order survive the trip.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace nalvo {

using Json = nlohmann::ordered_json;

namespace http {

// Header names compare without regard to case; the spelling first set is the one sent.
class Headers {
public:
    using Entry = std::pair<QByteArray, QByteArray>;

    bool contains(const QByteArray& name) const { return find(name) != nullptr; }
    std::optional<QByteArray> value(const QByteArray& name) const;
    // Text of the value, or none when absent.
    std::optional<QString> text(const QByteArray& name) const;
    // Replaces every value of that name.
    void set(const QByteArray& name, const QByteArray& value);
    void set(const QByteArray& name, const QString& value) { set(name, value.toUtf8()); }
    void remove(const QByteArray& name);
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    const Entry* find(const QByteArray& name) const;
    std::vector<Entry> entries_;
};

// True when a header name or value holds a control character (CR, LF, NUL, ...; a tab is
// allowed in values): sent byte for byte, it would end the header and start another one.
bool hasControlCharacter(const QByteArray& bytes, bool allowTab);
// The name of the first header that cannot be sent as it is; none when all can.
std::optional<QByteArray> unsafeHeader(const Headers& headers);

// A request path that is a whole address (http:// or https://): sent as it is, not below the
// base URL.
bool isAbsoluteAddress(const QString& path);
// Same scheme, host and port (the scheme's default when none is given).
bool sameOrigin(const QUrl& a, const QUrl& b);

// One file of a multipart form. Its bytes are either held or read from a file on demand.
struct FormFile {
    QString field;
    QString filename;
    QString contentType = QStringLiteral("application/octet-stream");
    QByteArray bytes;
    QString path; // when not empty, the bytes are read from here
    // The file's content; throws std::runtime_error when the file cannot be read.
    QByteArray read() const;
};

// A multipart form whose fields and files stay readable: the transport serialises it only
// when it is sent, so interceptors can still look inside (and answer locally).
class MultipartForm {
public:
    MultipartForm();
    void addField(QString name, QString value) { fields_.emplace_back(std::move(name), std::move(value)); }
    void addFile(FormFile file) { files_.push_back(std::move(file)); }
    const std::vector<std::pair<QString, QString>>& fields() const { return fields_; }
    const std::vector<FormFile>& files() const { return files_; }
    std::optional<QString> field(const QString& name) const;
    const QByteArray& boundary() const { return boundary_; }
    QByteArray contentType() const { return "multipart/form-data; boundary=" + boundary_; }
    // The encoded body. Throws when a file cannot be read.
    QByteArray serialize() const;

private:
    QByteArray boundary_;
    std::vector<std::pair<QString, QString>> fields_;
    std::vector<FormFile> files_;
};

// none | JSON value | multipart form | raw bytes.
using Body = std::variant<std::monostate, Json, std::shared_ptr<MultipartForm>, QByteArray>;

inline bool hasBody(const Body& b)
{
    return !std::holds_alternative<std::monostate>(b);
}
inline const Json* jsonBody(const Body& b)
{
    return std::get_if<Json>(&b);
}
inline MultipartForm* formBody(const Body& b)
{
    const auto* p = std::get_if<std::shared_ptr<MultipartForm>>(&b);
    return p ? p->get() : nullptr;
}

// Cancels the requests it was given to. Copies share one token.
class CancelToken {
public:
    CancelToken();
    void cancel(QString reason = QStringLiteral("cancelled"));
    bool isCancelled() const;
    QString reason() const;
    // Returns an id for removeListener; fn runs at once when already cancelled.
    quint64 addListener(std::function<void()> fn) const;
    void removeListener(quint64 id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

enum class ResponseType { json, text, bytes };

using Progress = std::function<void(qint64 done, qint64 total)>;
using StatusRule = std::function<bool(int status)>;

// Per-request settings. An unset value falls back to the client's base options.
struct Options {
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    StatusRule validateStatus;
    std::optional<ResponseType> responseType;
    // The most a JSON answer to this request may hold; none: kMaxJsonAnswerBytes. Callers that
    // know what the service may legitimately send (a page of long messages) raise it.
    std::optional<qint64> maxAnswerBytes;
    // The most values a JSON answer may hold once parsed; none: its byte bound divided by
    // kAnswerBytesPerElement. A caller that knows the shape of its answer (a page of so many
    // messages) narrows it.
    std::optional<qint64> maxAnswerElements;
    // The most entries of a list at the answer's top or directly below it (a page's items);
    // none: no bound of its own. A page asked for `limit` entries sets it to that.
    std::optional<qint64> maxAnswerItems;
    Progress onSendProgress;
    Progress onReceiveProgress;
    std::optional<CancelToken> cancelToken;
};

struct Request {
    QByteArray method = "GET";
    QUrl baseUrl;
    // Relative to baseUrl (or an absolute address); percent-encoded as it should be sent; may
    // carry a query of its own.
    QString path;
    std::vector<std::pair<QString, QString>> query;
    Headers headers;
    Body body;
    // Travels with the request and its answer; never sent.
    Json extras = Json::object();
    Options options;

    // The full address: base, path, the path's own query, then the query list.
    QUrl url() const;
    // The path of the full address, percent-encoded, without the query.
    QString encodedPath() const;
    // The query parameters of the full address, form-decoded.
    std::vector<std::pair<QString, QString>> queryItems() const;
};

struct Response {
    int statusCode = 0;
    QString statusMessage;
    Headers headers;
    // Decoded body: JSON, a text (a body that is not JSON) or null (no body).
    Json data;
    QByteArray raw;
    // The request as it was sent, after every request hook.
    std::shared_ptr<Request> request;
};

enum class ErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown
};

const char* errorKindName(ErrorKind kind);

// What lies beneath a failure: a TLS problem, a socket problem with the operating system's
// own wording, or anything else (an exception of a hook, for instance).
struct ErrorCause {
    enum class Kind { none, tls, socket, other };
    Kind kind = Kind::none;
    QString message;
    QString osMessage;
    std::exception_ptr error;
};

class Error : public std::exception {
public:
    Error(ErrorKind kind, std::shared_ptr<Request> request, QString message = {}, ErrorCause cause = {},
          std::optional<Response> response = std::nullopt);

    ErrorKind kind() const { return kind_; }
    const QString& message() const { return message_; }
    const ErrorCause& cause() const { return cause_; }
    const std::optional<Response>& response() const { return response_; }
    std::optional<Response>& response() { return response_; }
    const std::shared_ptr<Request>& request() const { return request_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorKind kind_;
    std::shared_ptr<Request> request_;
    QString message_;
    ErrorCause cause_;
    std::optional<Response> response_;
    std::string what_;
};

} // namespace http
} // namespace nalvo
