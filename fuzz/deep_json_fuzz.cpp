// Outside text at every place the client parses JSON, sized past the default 4 KiB cap
// (fuzz/deep_json.flags, seeds of deep nesting in fuzz/corpus/deep_json): byte 0 picks the
// place, the rest is the text. No value nested deeper than the bound may come out of any of
// them; one that did would overflow the stack in the copy, dump and comparison below, which
// recurse once per level.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"
#include "core/socket/jwt.h"
#include "core/socket/live_message.h"
#include "libs/json/bounded_json.h"
#include "libs/prefs/preference_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace nalvo;

namespace {

// What any later use does with a value: copy it, print it, compare it.
void use(const Json& value)
{
    const Json copy = value;
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace); // texts need not be UTF-8
    if (!(copy == value))
        __builtin_trap();
}

// A message whose content is the text, shaped by the bridge as a service answer would be:
// the voice check reads content that begins with "{" as JSON.
void shapeMessage(const std::string& text)
{
    static FakeTimeSource time;
    NalvoBridge bridge([] { return std::optional<QString>(); }, QStringLiteral("dev"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       BridgeSettings{QUrl("https://service.test"), &time});
    http::Response response;
    response.statusCode = 200;
    response.data = Json{{"message", Json{{"id", "m1"}, {"content", text}, {"content_type", "text"}}}};
    response.request = std::make_shared<http::Request>();
    response.request->headers.set(kKindHeader, QString::fromUtf8(bridge_kind::message));
    bool done = false;
    auto driver = [](NalvoBridge& b, http::Response& r, bool& flag) -> QCoro::Task<> {
        co_await b.onResponse(r);
        flag = true;
    };
    auto running = driver(bridge, response, done);
    for (int i = 0; !done && i < 1000; ++i)
        QCoreApplication::processEvents();
    if (!done)
        __builtin_trap();
    use(response.data);
}

void loadPreferences(const QByteArray& bytes)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        f.write(bytes);
    }
    {
        PreferenceStore store(path);
        store.load();
        for (const QString& key : store.keys())
            (void)store.getString(key);
    }
    // A file that does not parse is kept aside under a dated name; thousands of runs a second
    // would use up the names of one second.
    QDir folder(dir.path());
    for (const QString& aside : folder.entryList({QStringLiteral("prefs.json.corrupt-*")}, QDir::Files))
        folder.remove(aside);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: { // service bodies and socket payloads
        const Json v = json::parseBounded(text);
        if (!v.is_discarded())
            use(v);
        break;
    }
    case 1:
        shapeMessage(text);
        break;
    case 2: { // a pushed message's content
        NalvoLiveMessage m;
        m.typeCode = 1;
        m.content = QString::fromStdString(text);
        (void)m.uiType();
        break;
    }
    case 3: { // the claims of a token
        const QByteArray middle =
            QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (const auto claims = jwtClaims(QStringLiteral("h.") + QString::fromLatin1(middle) + QStringLiteral(".s")))
            use(*claims);
        break;
    }
    case 4:
        loadPreferences(QByteArray::fromStdString(text));
        break;
    }
    return 0;
}
