// The bridge's upload job for POST /api/upload: register the upload, PUT the bytes to the
// storage address the service hands out, confirm, and answer the legacy request locally with
// the attachment reference (or the avatar URL).
//
// An upload belongs to the session it started in. A sign-in or sign-out while it runs ends it
// with the account-switch cancellation: it must neither finish on behalf of the next account
// nor pick up that account's token when the service answers 401.

#include "core/network/api_endpoints.h"
#include "core/network/nalvo_bridge.h"

#include "core/utils/image_normalize.h"
#include "core/utils/json_readers.h"

#include <QCryptographicHash>

namespace nalvo {

namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// Thrown inside the job when its session is over (or the bridge is gone); never leaves _upload.
struct SessionEnded {};

constexpr qint64 kAvatarLimit = 2'097'152;

QString trimmedText(const Json& object, std::string_view key)
{
    return qTextOf(field(object, key)).trimmed();
}

// The failure text of an upload step, with why the service refused it where its answer says:
// too large (413, also from a proxy in front of it), or the answer's own message; a service that
// failed (5xx) without words of its own is said to have failed, with its status.
QString refusedText(const char* step, int status, const QString& refusal)
{
    if (status == 413)
        return u8("文件太大，服务器拒绝接收");
    // The service's own words, except for a sign-in it would not take again (those are words
    // about the session, not about the file).
    if (!refusal.isEmpty() && status != 401)
        return u8(step) + u8("：") + refusal;
    if (status >= 500)
        return u8(step) + u8("：服务器出错（") + QString::number(status) + u8("），请稍后重试");
    return u8(step);
}

// The status and the service's own words of an answer (a refusal's message, when it is a map).
void readRefusal(const http::Response& r, int& status, QString& refusal)
{
    status = r.statusCode;
    if (r.data.is_object())
        refusal = trimmedText(r.data, "message");
}

// The MIME type of a content-type text: parameters dropped, lower case.
QString mimeTypeOf(const QString& contentType)
{
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

} // namespace

QCoro::Task<http::Action> NalvoBridge::_upload(http::Request& request)
{
    const int generation = sessionGeneration_;
    std::weak_ptr<bool> alive = alive_;
    std::optional<http::Response> answer;
    bool ended = false;
    try {
        answer = co_await _performUpload(request, generation);
    } catch (const SessionEnded&) {
        ended = true;
    } catch (...) {
        ended = false;
    }
    if (ended || alive.expired() || sessionGeneration_ != generation)
        co_return http::Action::reject(
            http::Error(http::ErrorKind::cancel, std::make_shared<http::Request>(request), u8(kAccountSwitchedText)));
    if (!answer)
        answer = _failResponse(request, u8("文件上传失败"));
    co_return http::Action::resolve(std::move(*answer));
}

QCoro::Task<http::Response> NalvoBridge::_performUpload(http::Request& request, int generation)
{
    const http::MultipartForm* form = http::formBody(request.body);
    if (!form)
        co_return _failResponse(request, u8("文件格式无法读取"));
    const http::FormFile* part = nullptr;
    for (const auto& f : form->files()) {
        if (f.field == QLatin1String("file")) {
            part = &f;
            break;
        }
    }
    if (!part)
        co_return _failResponse(request, u8("没有找到要上传的文件"));
    const QByteArray bytes = part->read();
    if (bytes.isEmpty())
        co_return _failResponse(request, u8("不能发送空文件"));

    QString fileName = part->filename.trimmed();
    if (fileName.isEmpty())
        fileName = QStringLiteral("file");

    QString mediaType = mimeTypeOf(part->contentType);
    if (mediaType.isEmpty())
        mediaType = QStringLiteral("application/octet-stream");
    if (mediaType == QLatin1String("image/jpg"))
        mediaType = QStringLiteral("image/jpeg");
    if (mediaType.startsWith(QLatin1String("image/"))) {
        if (const auto ext = sniffImageExt(bytes))
            mediaType = *ext == QLatin1String("jpg") ? QStringLiteral("image/jpeg") : QStringLiteral("image/") + *ext;
    }

    const QString bearer = _bearer(request);
    // Only the caller that changes the avatar says so; a chat file called "avatar_…" is still a
    // chat file.
    const Json* avatar = member(request.extras, kUploadAvatarExtra);
    if (avatar && avatar->is_boolean() && avatar->get<bool>())
        co_return co_await _uploadAvatar(request, bearer, bytes, mediaType, generation);
    co_return co_await _uploadAttachment(request, bearer, bytes, fileName, mediaType, generation);
}

QCoro::Task<http::Response> NalvoBridge::_uploadAttachment(http::Request& request, QString bearer, QByteArray bytes,
                                                           QString fileName, QString mediaType, int generation)
{
    const qint64 n = bytes.size();
    Json init = Json::object();
    init["file_name"] = fileName.toStdString();
    init["media_type"] = mediaType.toStdString();
    init["byte_size"] = std::to_string(n);
    init["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    // The service's registration asks for these fields; the bytes go up unchanged, so they are
    // fresh random values that describe no transformation.
    init["encryption_key_id"] = "android-" + _uuid().toStdString();
    init["encryption_nonce"] = _randomHex(12).toStdString();
    init["encryption_auth_tag"] = _randomHex(16).toStdString();

    const QString initPath = QStringLiteral("/v1/attachments/init");
    PostOutcome refused;
    const std::optional<Json> registration =
        co_await _postJson(initPath, std::move(init), bearer, generation, &refused);
    if (!registration)
        co_return _failResponse(request, refusedText("附件登记失败", refused.status, refused.refusal));
    const QString url = trimmedText(*registration, "upload_url");
    if (url.isEmpty())
        co_return _failResponse(request, u8("没有拿到上传地址"));
    int stored = 0;
    if (!co_await _putBytes(url, mediaType, bytes, request, generation, &stored))
        co_return _failResponse(request, refusedText("文件上传失败", stored, QString()));
    const QString id = _idFromInit(*registration);
    if (id.isEmpty())
        co_return _failResponse(request, u8("附件编号缺失"));
    const QString completePath =
        QStringLiteral("/v1/attachments/") + encodePathSegment(id) + QStringLiteral("/complete");
    const std::optional<Json> confirmed =
        co_await _postJson(completePath, Json::object(), bearer, generation, &refused);
    if (!confirmed)
        co_return _failResponse(request, refusedText("附件确认失败", refused.status, refused.refusal));
    if (request.options.onSendProgress)
        request.options.onSendProgress(n, n);
    Json data = Json::object();
    data["url"] =
        (QStringLiteral("nalvo-attachment:") + _attachmentKind(mediaType) + QLatin1Char(':') + id).toStdString();
    data["attachmentId"] = id.toStdString();
    co_return _okResponse(request, std::move(data));
}

QCoro::Task<http::Response> NalvoBridge::_uploadAvatar(http::Request& request, QString bearer, QByteArray bytes,
                                                       QString mediaType, int generation)
{
    const qint64 n = bytes.size();
    if (n > kAvatarLimit)
        co_return _failResponse(request, u8("头像不能超过 2MB"));
    Json init = Json::object();
    init["media_type"] = mediaType.toStdString();
    init["byte_size"] = std::to_string(n);
    const QString initPath = QStringLiteral("/v1/auth/me/avatar/init");
    const std::optional<Json> registration = co_await _postJson(initPath, std::move(init), bearer, generation);
    if (!registration)
        co_return _failResponse(request, u8("头像登记失败"));
    const QString url = trimmedText(*registration, "upload_url");
    const QString key = trimmedText(*registration, "avatar_key");
    if (url.isEmpty() || key.isEmpty())
        co_return _failResponse(request, u8("没有拿到头像上传地址"));
    if (!co_await _putBytes(url, mediaType, bytes, request, generation))
        co_return _failResponse(request, u8("头像上传失败"));
    Json complete = Json::object();
    complete["avatar_key"] = key.toStdString();
    complete["byte_size"] = std::to_string(n);
    complete["media_type"] = mediaType.toStdString();
    const QString completePath = QStringLiteral("/v1/auth/me/avatar/complete");
    // lifetime: _putBytes throws SessionEnded when the bridge went while it waited
    const std::optional<Json> confirmed = co_await _postJson(completePath, std::move(complete), bearer, generation);
    if (!confirmed)
        co_return _failResponse(request, u8("头像确认失败"));
    const Json& user = field(*confirmed, "user");
    const std::string avatarUrl = user.is_object() ? textOf(field(user, "avatar_url")) : std::string();
    if (request.options.onSendProgress)
        request.options.onSendProgress(n, n);
    co_return _okResponse(request, Json{{"url", avatarUrl}, {"avatar", avatarUrl}});
}

QCoro::Task<bool> NalvoBridge::_putBytes(QString url, QString mediaType, QByteArray bytes, const http::Request& request,
                                         int generation, int* statusOut)
{
    std::weak_ptr<bool> alive = alive_;
    if (sessionGeneration_ != generation)
        throw SessionEnded{};
    // The service speaks https; a storage address in plain http would carry the file
    // unencrypted. (A service on plain http, a developer's, hands out what it speaks.)
    const QUrl origin = storageClient_->options().baseUrl;
    const QUrl target = origin.resolved(QUrl(url));
    if (origin.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
        co_return false;
    http::Request put = storageClient_->newRequest("PUT", url);
    put.headers.set("content-length", QByteArray::number(bytes.size()));
    put.headers.set("content-type", mediaType);
    put.body = bytes;
    // Only the status is read. Asked for as JSON, the answer is held only up to the client's
    // bound of a JSON answer: a storage answering with megabytes fails instead of filling the
    // memory.
    put.options.responseType = http::ResponseType::json;
    put.options.validateStatus = [](int status) { return status < 500; };
    put.options.sendTimeout = std::chrono::seconds(600);
    put.options.receiveTimeout = std::chrono::seconds(120);
    put.options.onSendProgress = request.options.onSendProgress;
    int status = 0;
    try {
        const http::Response r = co_await storageClient_->fetch(std::move(put));
        status = r.statusCode;
    } catch (const http::Error& e) {
        // A failed storage (5xx) answers too: its status says why. (An answer that failed for
        // another reason, as one past the bound of an answer, is no success whatever its status.)
        const auto& r = e.response();
        status = r && (r->statusCode < 200 || r->statusCode > 299) ? r->statusCode : 0;
    } catch (...) {
        status = 0;
    }
    if (alive.expired() || sessionGeneration_ != generation)
        throw SessionEnded{};
    if (statusOut)
        *statusOut = status;
    co_return status >= 200 && status <= 299;
}

QCoro::Task<NalvoBridge::PostOutcome> NalvoBridge::_postRaw(QString path, Json body, QString bearer)
{
    http::Request post = rawClient_->newRequest("POST", path);
    post.headers.set("content-type", QByteArray("application/json"));
    if (!bearer.isEmpty())
        post.headers.set("Authorization", bearer);
    post.body = std::move(body);
    post.options.validateStatus = [](int status) { return status < 500; };
    PostOutcome outcome;
    try {
        const http::Response r = co_await rawClient_->fetch(std::move(post));
        outcome.status = r.statusCode;
        if (r.statusCode >= 200 && r.statusCode <= 299 && r.data.is_object())
            outcome.body = r.data;
        else
            readRefusal(r, outcome.status, outcome.refusal);
    } catch (const http::Error& e) {
        // A failed service (5xx) answers too: its status and words say why.
        outcome = PostOutcome{};
        if (const auto& r = e.response(); r && (r->statusCode < 200 || r->statusCode > 299))
            readRefusal(*r, outcome.status, outcome.refusal);
    } catch (...) {
        outcome = PostOutcome{};
    }
    co_return outcome;
}

QCoro::Task<std::optional<Json>> NalvoBridge::_postJson(QString path, Json body, QString bearer, int generation,
                                                        PostOutcome* kept)
{
    std::weak_ptr<bool> alive = alive_;
    if (sessionGeneration_ != generation)
        throw SessionEnded{};
    PostOutcome outcome = co_await _postRaw(path, body, bearer);
    if (alive.expired() || sessionGeneration_ != generation)
        throw SessionEnded{};
    if (outcome.status == 401) {
        const std::optional<QString> again = co_await _recoverBearer(bearer, generation);
        if (alive.expired() || sessionGeneration_ != generation)
            throw SessionEnded{};
        if (again && !again->isEmpty()) {
            outcome = co_await _postRaw(path, std::move(body), *again);
            if (alive.expired() || sessionGeneration_ != generation)
                throw SessionEnded{};
        }
    }
    if (kept)
        *kept = outcome;
    co_return outcome.body;
}

QCoro::Task<std::optional<QString>> NalvoBridge::_recoverBearer(QString oldBearer, int generation)
{
    std::weak_ptr<bool> alive = alive_;
    // A token stored under another session belongs to another sign-in: never take it.
    if (sessionGeneration_ != generation)
        throw SessionEnded{};
    const std::optional<QString> current = currentBearer_ ? currentBearer_() : std::nullopt;
    if (current && !current->isEmpty() && *current != oldBearer)
        co_return current;
    if (!refreshBearer_)
        co_return std::nullopt;
    const std::optional<QString> refreshed = co_await refreshBearer_();
    if (alive.expired() || sessionGeneration_ != generation)
        throw SessionEnded{};
    if (refreshed && !refreshed->isEmpty())
        co_return refreshed;
    co_return std::nullopt;
}

QString NalvoBridge::_attachmentKind(const QString& mediaType)
{
    for (const char* kind : {"video", "audio", "image"})
        if (mediaType.startsWith(QLatin1String(kind)))
            return QString::fromLatin1(kind);
    return QStringLiteral("file");
}

QString NalvoBridge::_idFromInit(const Json& answer)
{
    const Json& attachment = field(answer, "attachment");
    if (attachment.is_object()) {
        if (const QString id = trimmedText(attachment, "id"); !id.isEmpty())
            return id;
    }
    return trimmedText(answer, "id");
}

QString NalvoBridge::_randomHex(int n) const
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(random_->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

QString NalvoBridge::_uuid() const
{
    QByteArray b(16, Qt::Uninitialized);
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<char>(random_->bounded(256));
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

} // namespace nalvo
