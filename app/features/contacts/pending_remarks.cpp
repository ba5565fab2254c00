/*
 * Stores remarks that wait for a friendship, as one JSON text per account in the preferences. No
 * copy is held in memory: reading parses the stored text, and a change reads everything, edits the
 * list and writes the whole text back. The provider ties each store to the user id it was built
 * with.
 */
#include "features/contacts/pending_remarks.h"

#include "core/utils/json_readers.h"
#include "features/auth/auth_controller.h"
#include "providers.h"
#include "libs/json/bounded_json.h"
#include "libs/async/detach.h"

namespace nalvo {

PendingRemarkStore::PendingRemarkStore(std::shared_ptr<PreferenceStore> prefs, QString userId)
    : prefs_(std::move(prefs)), userId_(std::move(userId))
{
}

QString PendingRemarkStore::_key() const
{
    return QStringLiteral("pending_friend_remarks_") + userId_;
}

PendingRemarks PendingRemarkStore::all() const
{
    PendingRemarks out;
    const auto text = prefs_->getString(_key());
    if (!text || text->isEmpty())
        return out;
    try {
        const Json parsed = json::parseBounded(text->toStdString());
        if (!parsed.is_object())
            return out;
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            out.emplace_back(QString::fromStdString(it.key()), qTextOf(it.value()));
    } catch (...) {
        // Entries read before the exception are discarded as well, so damaged text gives an empty
        // result rather than part of one.
        out.clear();
    }
    return out;
}

void PendingRemarkStore::put(const QString& friendId, const QString& remark)
{
    // The whole map is rewritten for one entry: with {"7":"A","9":"B"} stored, putting "C" for 7
    // writes both entries, 7 now holding "C".
    PendingRemarks remarks = all();
    auto it = std::find_if(remarks.begin(), remarks.end(), [&](const auto& e) { return e.first == friendId; });
    if (it != remarks.end())
        it->second = remark;
    else
        remarks.emplace_back(friendId, remark);
    write(remarks);
}

void PendingRemarkStore::remove(const QString& friendId)
{
    PendingRemarks remarks = all();
    const auto before = remarks.size();
    std::erase_if(remarks, [&](const auto& e) { return e.first == friendId; });
    // An unknown id leaves the size unchanged, which spares a pointless write.
    if (remarks.size() != before)
        write(remarks);
}

void PendingRemarkStore::write(const PendingRemarks& remarks)
{
    Json map = Json::object();
    for (const auto& [id, remark] : remarks)
        map[id.toStdString()] = remark.toStdString();
    // Writes compact text without indentation. The replace handler substitutes invalid UTF-8
    // instead of throwing, so an odd remark cannot stop the save.
    const std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
    detach(prefs_->setString(_key(), QString::fromStdString(text)), "storage: saving the pending remarks");
}

const Provider<std::shared_ptr<PendingRemarkStore>> pendingRemarkStoreProvider{[](Ref ref) {
    // The user id is watched but the preferences are merely read, so only a change of id builds a
    // new store. Code still holding the earlier store keeps working on the earlier account's
    // entry.
    return std::make_shared<PendingRemarkStore>(ref.read(sharedPreferencesProvider), ref.watch(signedInUserIdProvider));
}};

} // namespace nalvo
