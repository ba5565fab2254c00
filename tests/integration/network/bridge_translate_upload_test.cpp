// Uploads through the real chain against the fake service: registration, the storage PUT
// (whose bytes the service checks against the registered size and SHA-256), confirmation,
// the 401 recovery, and an upload that a sign-out overtakes.

#include "support/values.h"
#include "support/bridge_test_access.h"
#include "integration/network/bridge_fake_service.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::BridgeService;

using test::j;
using test::s;

// Follows a file through the bridge's upload sequence: register it, PUT the bytes to the address
// the service returns, confirm. upload() wraps the bytes with formOf() and posts them to the
// legacy path through the fixture's client, and Tweak can alter that request just before the
// bridge sees it. The tests then read the answer or ApiException, the service's log and state, and
// the progress pairs the fixture collects. Log and attachment numbering start over with a control
// reset, so tests with several scripted scenarios reset between them.
QByteArray jpegBytes()
{
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // Real JPEG bytes are needed for the type sniffing in the attachment test. Unrecognised bytes
    // are registered by their declared type instead.
    img.save(&buf, "JPEG");
    return out;
}

// Builds the form the legacy upload path takes, with the content under the field name file. An
// empty type stands for a file without a declared one.
std::shared_ptr<http::MultipartForm> formOf(QByteArray bytes, QString name, QString type)
{
    auto form = std::make_shared<http::MultipartForm>();
    http::FormFile f;
    f.field = QStringLiteral("file");
    f.filename = std::move(name);
    f.contentType = std::move(type);
    f.bytes = std::move(bytes);
    form->addFile(std::move(f));
    return form;
}

// Sits between the auth interceptor and the bridge and adjusts the legacy request there.
class Tweak : public http::Interceptor {
public:
    // Empty by default and looked up on each request, so a test can set or clear it between
    // uploads.
    std::function<void(http::Request&)> fn;
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        if (fn)
            fn(r);
        co_return http::Action::next();
    }
};

class BridgeUpload : public BridgeService {
protected:
    std::unique_ptr<DioClient> client;
    // Shared with the interceptor chain, so a function set on it after SetUp still takes effect in
    // the client.
    std::shared_ptr<Tweak> tweak = std::make_shared<Tweak>();
    // Done and total byte counts in the order they were reported. The list grows from upload to
    // upload until a test clears it.
    std::vector<std::pair<qint64, qint64>> progress;

    void SetUp() override
    {
        BridgeService::SetUp();
        client = facade();
        auto& chain = client->mainClient().interceptors();
        // The bridge is the last interceptor. Inserting right before it puts Tweak behind the auth
        // interceptor, so a bearer set there is not overwritten.
        chain.insert(chain.end() - 1, tweak);
    }

    // The progress callback captures the fixture, so a started upload has to end before the
    // fixture goes away.
    QCoro::Task<Json> upload(QByteArray bytes, QString name, QString type)
    {
        PostOptions o;
        o.onSendProgress = [this](qint64 done, qint64 total) { progress.emplace_back(done, total); };
        o.sendTimeout = 600s;
        o.receiveTimeout = 600s;
        return client->post("/api/upload", formOf(std::move(bytes), std::move(name), std::move(type)), o);
    }
    // The port is known only at run time, so the scripted rules insert this address as a value
    // instead of holding it in a JSON literal.
    static QString storageUrl(const char* token)
    {
        return QStringLiteral("https://127.0.0.1:%1/_storage/%2").arg(service->port("https_port")).arg(token);
    }
    // Comparing the key list shows missing and extra fields and also a changed order.
    static std::vector<std::string> keysOf(const Json& o)
    {
        std::vector<std::string> keys;
        for (const auto& [k, v] : o.items())
            keys.push_back(k);
        return keys;
    }
};

// Name and type are given slightly wrong: " photo.png " must be registered trimmed, and the
// declared PNG must give way to the JPEG found in the bytes.
TEST_F(BridgeUpload, AttachmentRegisteredPutAndConfirmed)
{
    const QByteArray bytes = jpegBytes();
    const auto n = bytes.size();
    // Declared PNG, sniffed as JPEG.
    const Json answer = test::await(upload(bytes, QStringLiteral(" photo.png "), QStringLiteral("image/png")));
    EXPECT_EQ(answer, (Json{{"url", "nalvo-attachment:image:att-1"}, {"attachmentId", "att-1"}}));

    const auto init = logged("/v1/attachments/init");
    ASSERT_EQ(init.size(), 1u);
    const Json& reg = init[0]["json"];
    EXPECT_EQ(keysOf(reg),
              (std::vector<std::string>{"file_name", "media_type", "byte_size", "sha256", "encryption_key_id",
                                        "encryption_nonce", "encryption_auth_tag"}));
    EXPECT_EQ(reg["file_name"], "photo.png");
    EXPECT_EQ(reg["media_type"], "image/jpeg");
    // The size travels as a decimal string, not as a number.
    EXPECT_EQ(reg["byte_size"], std::to_string(n));
    EXPECT_EQ(init[0]["headers"]["authorization"], "Bearer at-valid");
    // The bridge's own calls are not translated again and carry no marker.
    EXPECT_FALSE(init[0]["headers"].contains("x-nalvo-kind"));

    const Json puts = state()["storage_puts"];
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_TRUE(puts[0]["accepted"].get<bool>()) << puts[0]["reason"];
    EXPECT_EQ(puts[0]["content_type"], "image/jpeg");
    EXPECT_EQ(puts[0]["content_length"], std::to_string(n));
    // The bearer goes with the registration and the confirmation, but not with the bytes to the
    // storage address.
    EXPECT_FALSE(puts[0]["authorization"].get<bool>());

    const auto complete = logged("/v1/attachments/att-1/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["json"], Json::object());
    EXPECT_EQ(complete[0]["headers"]["authorization"], "Bearer at-valid");

    // At least one report from the PUT and the closing one after the confirmation.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), std::make_pair(qint64(n), qint64(n)));
    // The PUT's own progress came first.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end() - 1, [n](const auto& p) { return p.second == n; }));

    // The reference goes into a message as its attachment.
    NalvoBridgeTestAccess::caches(client->bridge()).conversationIdByKey["private:u2"] = "c-u1-u2";
    // From the mediaUrl nalvo-attachment:image:att-1 the bridge has to take the id att-1 and send
    // it as a list.
    test::await(client->post("/api/messages",
                             Json{{"chatType", "private"},
                                  {"receiverId", "u2"},
                                  {"content", ""},
                                  {"messageType", "image"},
                                  {"clientMessageId", "c9"},
                                  {"mediaUrl", answer["url"]}}));
    const auto sent = logged("/v1/conversations/c-u1-u2/messages");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"]["attachment_ids"], j(R"(["att-1"])"));
}

TEST_F(BridgeUpload, DeclaredTypesAndKinds)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* declared;
        const char* registered;
        const char* kind;
    };
    // With bytes that are not recognised, the declared type decides, after clean-up: "Video/MP4;
    // codecs=avc1" loses its parameter and its capitals, image/jpg becomes image/jpeg, and an
    // empty type becomes application/octet-stream. The kind is image, video or audio by the part
    // before the slash, and file otherwise.
    const Case cases[] = {
        {"pdf", "%PDF-1.4 tiny", "application/pdf", "application/pdf", "file"},
        {"jpg alias, unrecognised bytes", "not really an image", "image/jpg", "image/jpeg", "image"},
        {"parameters and case", "abc", "Video/MP4; codecs=avc1", "video/mp4", "video"},
        {"no type", "abc", "", "application/octet-stream", "file"},
        {"audio", "abc", "audio/aac", "audio/aac", "audio"},
    };
    // No reset runs between the cases, so the service counts on from att-1 to att-5, and back()
    // below picks the newest entry.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++i;
        const Json answer = test::await(upload(c.bytes, QStringLiteral("x.bin"), QString::fromUtf8(c.declared)));
        const std::string id = "att-" + std::to_string(i);
        EXPECT_EQ(answer["url"], std::string("nalvo-attachment:") + c.kind + ":" + id);
        EXPECT_EQ(logged("/v1/attachments/init").back()["json"]["media_type"], c.registered);
        EXPECT_TRUE(state()["storage_puts"].back()["accepted"].get<bool>());
    }
}

// The file name must not choose the avatar route. Both the log and the user's state are checked,
// so a profile picture changed by a chat file would show.
TEST_F(BridgeUpload, AChatFileNamedLikeAnAvatarStaysAChatFile)
{
    const Json answer = test::await(upload("png-ish", QStringLiteral("avatar_me.png"), QStringLiteral("image/png")));
    EXPECT_EQ(answer["url"], "nalvo-attachment:image:att-1");
    EXPECT_TRUE(logged("/v1/auth/me/avatar/init").empty());
    EXPECT_EQ(state()["users"]["u1"].value("avatar_url", ""), "");
}

TEST_F(BridgeUpload, AvatarOnlyWhenTheCallerSaysSo)
{
    // upload() does not set this flag itself, so it is put on the request on its way to the
    // bridge.
    tweak->fn = [](http::Request& r) { r.extras[NalvoBridge::kUploadAvatarExtra] = true; };
    // 2 * 1024 * 1024 bytes, so a comparison that excluded the limit itself would fail here.
    const QByteArray bytes(2'097'152, 'a'); // exactly the limit
    const Json answer = test::await(upload(bytes, QStringLiteral("me.png"), QStringLiteral("image/png")));
    const std::string url = answer.value("url", "");
    // rfind() with position 0 is a prefix test; the port and the rest of the address differ from
    // run to run.
    EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << answer.dump();
    EXPECT_EQ(answer["avatar"], url);
    EXPECT_EQ(state()["users"]["u1"]["avatar_url"], url);

    const auto init = logged("/v1/auth/me/avatar/init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["json"], j(R"({"media_type":"image/png","byte_size":"2097152"})"));
    const auto complete = logged("/v1/auth/me/avatar/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(keysOf(complete[0]["json"]), (std::vector<std::string>{"avatar_key", "byte_size", "media_type"}));
    EXPECT_TRUE(logged("/v1/attachments/init").empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(2'097'152), qint64(2'097'152)));
}

// Three scenarios for a registration answered with 401. What decides is whether the bearer that
// was refused is still the one in the store: if not, the stored one is used, and if so, a refresh
// comes first.
TEST_F(BridgeUpload, AnUnauthorizedRegistrationIsRepeatedOnceWithARecoveredBearer)
{
    // The request left with a token that another request has since replaced.
    tweak->fn = [](http::Request& r) { r.headers.set("Authorization", QByteArray("Bearer at-old")); };
    script(j(R"([{"path":"/v1/attachments/init","status":401,"json":{"message":"expired"}}])"));
    EXPECT_EQ(test::await(upload("abc", "a.txt", "text/plain"))["attachmentId"], "att-1");
    auto init = logged("/v1/attachments/init");
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0]["headers"]["authorization"], "Bearer at-old");
    // at-old was refused while the store held at-valid, so the repeat takes at-valid and needs no
    // refresh.
    EXPECT_EQ(init[1]["headers"]["authorization"], "Bearer at-valid");
    EXPECT_TRUE(logged("/v1/auth/refresh").empty());
    // The confirmation keeps the bearer the upload started with.
    EXPECT_EQ(logged("/v1/attachments/att-1/complete").at(0)["headers"]["authorization"], "Bearer at-old");

    // The same token as stored: the one shared refresh runs and its token is used.
    control("POST", "/_control/reset");
    // Clears the function, so the request keeps the bearer from the auth interceptor, which is the
    // stored at-valid.
    tweak->fn = nullptr;
    script(j(R"([{"path":"/v1/attachments/init","status":401,"json":{"message":"expired"}}])"));
    EXPECT_EQ(test::await(upload("abc", "a.txt", "text/plain"))["attachmentId"], "att-1");
    init = logged("/v1/attachments/init");
    ASSERT_EQ(init.size(), 2u);
    // at-1 is the token the refresh handed out, and it has to reach both the repeat and the store.
    EXPECT_EQ(init[1]["headers"]["authorization"], "Bearer at-1");
    EXPECT_EQ(logged("/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(store.access, QStringLiteral("at-1"));

    // Refused twice: no third attempt, no PUT.
    control("POST", "/_control/reset");
    // The scenario before left at-1 in the store, so the starting tokens are put back.
    store.access = QStringLiteral("at-valid");
    store.refresh = QStringLiteral("rt-valid");
    script(j(R"([{"path":"/v1/attachments/init","status":401,"times":2,"json":{"message":"expired"}}])"));
    EXPECT_EQ(s(failureOf(upload("abc", "a.txt", "text/plain")).message()), "附件登记失败");
    EXPECT_EQ(logged("/v1/attachments/init").size(), 2u);
    // After a reset the state may have no storage_puts entry, which reads as null, so both forms
    // of "no PUT" are accepted.
    EXPECT_TRUE(state()["storage_puts"].is_null() || state()["storage_puts"].empty());
}

// Scripts a failure at each step of the sequence and checks the exact text the user sees, and
// where notCalled is set, that the sequence stopped before that path.
TEST_F(BridgeUpload, EachStepsFailureHasItsText)
{
    const std::string storage = s(storageUrl("scripted"));
    struct Case {
        const char* name;
        Json rules;
        const char* message;
        const char* notCalled; // a path that must not have been called, or nullptr
    };
    // How a text is chosen: 413 gives the same "too large" text at registration and at storage.
    // Otherwise the answer's own message, trimmed, follows the step's text. A 5xx without a
    // message shows its status, as 502 does instead of its HTML page, and other refusals give the
    // step's text alone. An upload_url of blanks counts as missing. The last case answers the PUT
    // with 6 * 1024 * 1024 bytes.
    const Case cases[] = {
        // A failed service says so, with its status or its own words.
        {"registration 500", j(R"([{"path":"/v1/attachments/init","status":500,"json":{}}])"),
         "附件登记失败：服务器出错（500），请稍后重试", "/_storage/scripted"},
        {"registration 503 with a reason",
         j(R"([{"path":"/v1/attachments/init","status":503,"json":{"message":"维护中"}}])"), "附件登记失败：维护中",
         "/_storage/scripted"},
        {"storage 502",
         Json::array({Json{{"path", "/v1/attachments/init"},
                           {"status", 200},
                           {"json", {{"id", "a4"}, {"upload_url", storage}}}},
                      Json{{"path", "/_storage/scripted"}, {"status", 502}, {"text", "<html>bad gateway</html>"}}}),
         "文件上传失败：服务器出错（502），请稍后重试", "/v1/attachments/a4/complete"},
        {"confirmation 500", j(R"([{"path":"/v1/attachments/att-1/complete","status":500,"text":"oops"}])"),
         "附件确认失败：服务器出错（500），请稍后重试", nullptr},
        {"registration not a map", j(R"([{"path":"/v1/attachments/init","status":200,"text":"ok"}])"), "附件登记失败",
         nullptr},
        {"no upload address",
         j(R"([{"path":"/v1/attachments/init","status":200,"json":{"attachment":{"id":"a1"},"upload_url":"  "}}])"),
         "没有拿到上传地址", "/v1/attachments/a1/complete"},
        {"no id",
         Json::array({Json{{"path", "/v1/attachments/init"}, {"status", 200}, {"json", {{"upload_url", storage}}}},
                      Json{{"path", "/_storage/scripted"}, {"status", 200}, {"text", ""}}}),
         "附件编号缺失", nullptr},
        {"storage refuses",
         Json::array({Json{{"path", "/v1/attachments/init"},
                           {"status", 200},
                           {"json", {{"id", "a2"}, {"upload_url", storage}}}},
                      Json{{"path", "/_storage/scripted"}, {"status", 403}, {"text", "no"}}}),
         "文件上传失败", "/v1/attachments/a2/complete"},
        {"confirmation refused", j(R"([{"path":"/v1/attachments/att-1/complete","status":409,"json":{}}])"),
         "附件确认失败", nullptr},
        // Why, where the answer says it: too large (also from a proxy in front), or in its words.
        {"registration too large",
         j(R"([{"path":"/v1/attachments/init","status":413,"json":{"message":"attachment too large","code":"TOO_LARGE"}}])"),
         "文件太大，服务器拒绝接收", "/_storage/scripted"},
        {"registration refused with a reason",
         j(R"([{"path":"/v1/attachments/init","status":400,"json":{"message":" 不支持的文件类型 ","code":"BAD"}}])"),
         "附件登记失败：不支持的文件类型", nullptr},
        {"storage too large",
         Json::array({Json{{"path", "/v1/attachments/init"},
                           {"status", 200},
                           {"json", {{"id", "a3"}, {"upload_url", storage}}}},
                      Json{{"path", "/_storage/scripted"},
                           {"status", 413},
                           {"text", "<html><body><h1>413 Request Entity Too Large</h1></body></html>"}}}),
         "文件太大，服务器拒绝接收", "/v1/attachments/a3/complete"},
        {"confirmation refused with a reason",
         j(R"([{"path":"/v1/attachments/att-1/complete","status":409,"json":{"message":"bytes not uploaded yet"}}])"),
         "附件确认失败：bytes not uploaded yet", nullptr},
        // The answer to the PUT is never read whole: past the bound of an answer it fails.
        {"storage answers with megabytes",
         Json::array({Json{{"path", "/v1/attachments/init"},
                           {"status", 200},
                           {"json", {{"id", "a3"}, {"upload_url", storage}}}},
                      Json{{"path", "/_storage/scripted"}, {"status", 200}, {"text", std::string(6 << 20, 'x')}}}),
         "文件上传失败", "/v1/attachments/a3/complete"},
    };
    // Counts the reports of a finished upload: "abc" is 3 bytes, so these are the pairs (3, 3).
    auto completeReports = [this] {
        return std::count(progress.begin(), progress.end(), std::make_pair(qint64(3), qint64(3)));
    };
    std::ptrdiff_t afterFullPut = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the script, so that the attachment is numbered att-1 again, which
        // the confirmation rules name in their paths.
        control("POST", "/_control/reset");
        script(c.rules);
        progress.clear();
        EXPECT_EQ(s(failureOf(upload("abc", "a.txt", "text/plain")).message()), c.message);
        if (c.notCalled) {
            EXPECT_TRUE(logged(c.notCalled).empty());
        }
        // Matches the one case whose bytes were stored but whose confirmation was refused without
        // a reason. Its count is what the PUT alone reports, the base for the check after the
        // loop.
        if (std::string(c.message) == "附件确认失败")
            afterFullPut = completeReports();
    }

    // The id may stand at the top level of the registration.
    control("POST", "/_control/reset");
    // The id is padded with blanks here. It must be trimmed both in the path of the confirmation
    // and in the returned reference.
    script(Json::array({Json{{"path", "/v1/attachments/init"},
                             {"status", 200},
                             {"json", {{"id", " top-1 "}, {"upload_url", storage}}}},
                        Json{{"path", "/_storage/scripted"}, {"status", 204}},
                        Json{{"path", "/v1/attachments/top-1/complete"}, {"status", 200}, {"json", Json::object()}}}));
    progress.clear();
    EXPECT_EQ(test::await(upload("abc", "a.txt", "text/plain"))["url"], "nalvo-attachment:file:top-1");
    // Only a confirmed upload reports (n, n) once more beyond what the PUT itself reported.
    EXPECT_EQ(completeReports(), afterFullPut + 1);
}

// Drives the storage timeout with a fake clock. The upload must still be waiting after 119 seconds
// and have failed after 121, without the test waiting that long.
TEST_F(BridgeUpload, AStorageThatNeverAnswersFailsAsAnUploadNotAsATimeout)
{
    FakeTimeSource time;
    // facade() passes no time source, so this test builds its own client. The clock is declared
    // first because the client keeps a pointer to it.
    auto timed = std::make_unique<DioClient>([] {}, store, DioClientSettings{origin(), &time});
    script(j(R"([{"method":"PUT","path_prefix":"/_storage/","silent":true}])"));
    auto running = test::start(timed->post("/api/upload", formOf("abc", "a.txt", "text/plain")));
    // The clock may move only once the PUT has arrived; before that, the jump would not count
    // against the wait for the storage.
    ASSERT_TRUE(test::spinUntil([] { return !logged("/_storage/up-1").empty(); }));
    time.advance(119s);
    // Real time for the event loop, so that a timeout that fired too early would be noticed by the
    // next check.
    test::spinFor(200ms);
    EXPECT_FALSE(running.done());
    time.advance(2s);
    try {
        running.get(30s);
        ADD_FAILURE() << "a silent storage accepted the upload";
    } catch (const ApiException& e) {
        // The same text as for a storage that refuses, and not marked as cancelled, since nobody
        // stopped the upload.
        EXPECT_EQ(s(e.message()), "文件上传失败");
        EXPECT_FALSE(e.cancelled());
    }
    EXPECT_TRUE(logged("/v1/attachments/att-1/complete").empty());
}

// A 401 normally leads to a repeat with the stored bearer. If the account changed meanwhile, that
// would upload one user's file as another, so a session reset has to end the running upload
// instead.
TEST_F(BridgeUpload, ASignOutDuringTheUploadEndsItWithoutTheNextAccountsToken)
{
    // Registration answered 401 after the user signed out and someone else signed in.
    setState(j(R"({"access_tokens":{"at-valid":"u1","at-next":"u2"}})"));
    // The delay holds the 401 back long enough for the account to change while the registration is
    // still open.
    script(j(R"([{"path":"/v1/attachments/init","delay_ms":1500,"status":401,"json":{"message":"expired"}}])"));
    auto running = test::start(upload("abc", "a.txt", "text/plain"));
    // The request is logged on arrival, before its delayed answer, so from here on the upload is
    // known to be under way.
    ASSERT_TRUE(test::spinUntil([] { return !logged("/v1/attachments/init").empty(); }));
    // The first reset is the sign-out, the second the start of the next session. Between them the
    // store gets at-next, the token a careless repeat would pick up.
    client->resetSession();
    store.access = QStringLiteral("at-next");
    client->resetSession();
    try {
        running.get(30s);
        ADD_FAILURE() << "the upload finished for the next account";
    } catch (const ApiException& e) {
        EXPECT_TRUE(e.cancelled());
    }
    // Goes through the whole log and not just the upload paths, so a stray call with the new token
    // is found wherever it went.
    for (const auto& call : logged())
        EXPECT_NE(call["headers"].value("authorization", ""), "Bearer at-next") << call["path"];
    EXPECT_EQ(logged("/v1/attachments/init").size(), 1u);
    EXPECT_TRUE(logged("/v1/auth/refresh").empty());

    // Signed out while the bytes were on their way: nothing is confirmed.
    control("POST", "/_control/reset");
    // The store still holds at-next from the first half.
    store.access = QStringLiteral("at-valid");
    script(j(R"([{"method":"PUT","path_prefix":"/_storage/","delay_ms":1500}])"));
    auto second = test::start(upload("abc", "a.txt", "text/plain"));
    ASSERT_TRUE(test::spinUntil([] { return !logged("/_storage/up-1").empty(); }));
    client->resetSession();
    EXPECT_THROW(second.get(30s), ApiException);
    // Gives a confirmation sent by mistake time to arrive before the log is read.
    test::spinFor(200ms);
    EXPECT_TRUE(logged("/v1/attachments/att-1/complete").empty());
}

} // namespace
