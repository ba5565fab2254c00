#include "features/conversations/conversations_controller.h"

#include "providers.h"

#include <algorithm>

namespace nalvo {

std::vector<ConversationPtr> inDisplayOrder(std::vector<ConversationPtr> list)
{
    auto newer = [](const ConversationPtr& a, const ConversationPtr& b) {
        if (a->isPinned != b->isPinned)
            return a->isPinned;
        if (!a->updatedAt || !b->updatedAt)
            return a->updatedAt.has_value() && !b->updatedAt.has_value();
        return *a->updatedAt > *b->updatedAt;
    };
    std::stable_sort(list.begin(), list.end(), newer);
    return list;
}

const NotifierProvider<ConversationsController> conversationsProvider{[](Ref ref) {
    auto api = ref.read(messageApiProvider);
    return ConversationsController::started(
        std::make_shared<ConversationsController>([api]() -> QCoro::Task<std::vector<ConversationPtr>> {
            std::vector<ConversationPtr> out;
            for (auto& c : co_await api->conversations())
                out.push_back(std::make_shared<const Conversation>(std::move(c)));
            co_return inDisplayOrder(std::move(out));
        }));
}};

} // namespace nalvo
