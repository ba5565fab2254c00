/*
 * Keeps one account's unsent messages in memory and mirrors them, sealed, in a preference entry.
 * The first use of all() opens and parses the stored text into entries_, and the other methods go
 * through it, so changes build on what was stored. put() and remove() end in write(), which
 * replaces the whole entry or removes it once the list is empty. The provider ties a store to the
 * signed-in user's id.
 */
#include "features/chat/unsent_store.h"

#include "core/utils/json_readers.h"
#include "features/auth/auth_controller.h"
#include "providers.h"
#include "libs/async/detach.h"
#include "libs/json/bounded_json.h"

#include <algorithm>

namespace nalvo {

namespace {

// A missing key and a JSON null both read as no value. putOptional leaves the key out, so an
// absent optional is still absent after saving and loading.
std::optional<QString> optionalText(const Json& o, const char* key)
{
    const Json* v = present(o, key);
    if (!v || v->is_null())
        return std::nullopt;
    return qTextOf(*v);
}

void putOptional(Json& o, const char* key, const std::optional<QString>& value)
{
    if (value)
        o[key] = value->toStdString();
}

} // namespace

UnsentStore::UnsentStore(std::shared_ptr<PreferenceStore> prefs, Protector protector, QString userId)
    : prefs_(std::move(prefs)), protector_(std::move(protector)), userId_(std::move(userId))
{
}

QString UnsentStore::_key() const
{
    return QStringLiteral("unsent_messages_") + userId_;
}

const std::vector<UnsentEntry>& UnsentStore::all() const
{
    if (entries_)
        return *entries_;
    // Set before anything is read, so loading is tried once; after a failure the empty list stays
    // and later calls return it.
    entries_.emplace();
    if (userId_.isEmpty() || !prefs_ || !protector_)
        return *entries_;
    try {
        const auto stored = prefs_->getString(_key());
        if (!stored || stored->isEmpty())
            return *entries_;
        const auto protector = protector_();
        const auto opened = protector ? protector->open(*stored) : std::nullopt;
        if (!opened)
            return *entries_;
        const Json list = json::parseBounded(opened->toStdString());
        if (!list.is_array())
            return *entries_;
        for (const Json& o : list) {
            if (!o.is_object())
                continue;
            UnsentEntry e;
            e.clientMessageId = qTextOf(field(o, "clientMessageId"));
            // A chat type other than "group", or none, reads as a private chat.
            e.chat = ChatKey{textOf(field(o, "chatType")) == "group", qTextOf(field(o, "targetId"))};
            e.type = qTextOf(field(o, "type"));
            e.content = qTextOf(field(o, "content"));
            e.replyToId = optionalText(o, "replyToId");
            e.replyContent = optionalText(o, "replyContent");
            e.replySenderName = optionalText(o, "replySenderName");
            e.createdMs = decimalIntOf(field(o, "createdMs"));
            // An entry without an id could not be replaced or removed on its own, and one without
            // a target belongs to no chat, so both are left out.
            if (!e.clientMessageId.isEmpty() && !e.chat.targetId.isEmpty())
                entries_->push_back(std::move(e));
        }
    } catch (...) {
        entries_->clear(); // a damaged value holds nothing
    }
    return *entries_;
}

std::vector<UnsentEntry> UnsentStore::of(const ChatKey& chat) const
{
    std::vector<UnsentEntry> out;
    for (const auto& e : all()) {
        if (e.chat == chat)
            out.push_back(e);
    }
    return out;
}

void UnsentStore::put(UnsentEntry entry)
{
    if (userId_.isEmpty())
        return;
    // Loads the stored list first: entries_ has no value before that, and write() replaces the
    // whole stored list.
    all();
    auto it = std::find_if(entries_->begin(), entries_->end(),
                           [&](const UnsentEntry& e) { return e.clientMessageId == entry.clientMessageId; });
    // Replacing in place keeps the order: putting a, b and then a again leaves a, b.
    if (it != entries_->end())
        *it = std::move(entry);
    else
        entries_->push_back(std::move(entry));
    write();
}

void UnsentStore::remove(const QString& clientMessageId)
{
    if (userId_.isEmpty())
        return;
    all();
    const auto before = entries_->size();
    std::erase_if(*entries_, [&](const UnsentEntry& e) { return e.clientMessageId == clientMessageId; });
    if (entries_->size() != before)
        write();
}

void UnsentStore::write()
{
    if (!prefs_ || !protector_)
        return;
    if (entries_->empty()) {
        detach(prefs_->remove(_key()), "storage: clearing the unsent messages");
        return;
    }
    Json list = Json::array();
    for (const auto& e : *entries_) {
        Json o = Json::object();
        o["clientMessageId"] = e.clientMessageId.toStdString();
        o["chatType"] = e.chat.isGroup ? "group" : "private";
        o["targetId"] = e.chat.targetId.toStdString();
        o["type"] = e.type.toStdString();
        o["content"] = e.content.toStdString();
        putOptional(o, "replyToId", e.replyToId);
        putOptional(o, "replyContent", e.replyContent);
        putOptional(o, "replySenderName", e.replySenderName);
        o["createdMs"] = e.createdMs;
        list.push_back(std::move(o));
    }
    // The replace handler substitutes invalid UTF-8, where the default one would throw, and this
    // call stands outside the try block.
    const std::string text = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    QString sealed;
    // If sealing fails, the change stays in entries_ and the preference entry keeps its previous
    // value.
    try {
        const auto protector = protector_();
        if (!protector)
            return;
        sealed = protector->seal(QString::fromStdString(text));
    } catch (...) {
        logCaught("storage: sealing the unsent messages");
        return;
    }
    detach(prefs_->setString(_key(), std::move(sealed)), "storage: saving the unsent messages");
}

const Provider<std::shared_ptr<UnsentStore>> unsentStoreProvider{[](Ref ref) {
    // The store can be built before a protector is needed, as the lambda reads it from the
    // container at each use. It holds a plain pointer, so the container must outlive the store.
    ProviderContainer* container = &ref.container();
    return std::make_shared<UnsentStore>(
        ref.read(sharedPreferencesProvider), [container] { return container->read(secretProtectorProvider); },
        ref.watch(signedInUserIdProvider));
}};

} // namespace nalvo
