#include "features/contacts/official_ids.h"

#include "core/utils/official_accounts.h"
#include "features/contacts/friends_controller.h"

namespace nalvo {

const Provider<QSet<QString>> officialUserIdsProvider{[](Ref ref) {
    QSet<QString> ids{QString::fromLatin1(kOfficialUserId)};
    const auto friends = ref.watch(friendsProvider);
    // Only a loaded list counts: while loading or after a failure the set is the fixed id alone.
    if (const auto* list = friends.dataPtr())
        for (const auto& f : *list)
            if (f && (isOfficialTesmarId(f->tesmarId) || isOfficialUserId(f->id) || isOfficialUsername(f->username)))
                ids.insert(f->id);
    return ids;
}};

} // namespace nalvo
