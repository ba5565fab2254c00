#pragma once

// The provider kinds. A provider is a definition with static storage (its address is its
// identity); its value lives in a ProviderContainer, built on first use.
//
//   Provider<T>                  T computed by a builder(Ref)
//   StateProvider<T>             T set from outside; the builder gives the first value
//   NotifierProvider<N>          the state of a controller N : Notifier<S>, made by the builder
//                                anew for every build and disposed with it
//   AsyncNotifierProvider<N>     AsyncValue<T> of N : AsyncNotifier<T>; N is made once per
//                                entry and its build(Ref) runs again after each invalidation
//   FutureProvider<T>            AsyncValue<T> of a QCoro::Task<T> builder
//
// and a family of each (…Family<Key, …>), one entry per key, keys compared with == and hashed
// with Hash. Asynchronous builders take their Ref and key by value and check ref.mounted()
// after every wait; a result that arrives after its build was disposed changes nothing.

#include "libs/reactive/async_value.h"
#include "libs/reactive/provider_container.h"
#include "libs/async/detach.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace nalvo {

namespace detail {
template <typename N>
class NotifierNode;
template <typename N>
class AsyncNotifierNode;
} // namespace detail

// The part of every controller that the container drives.
class NotifierBase : public std::enable_shared_from_this<NotifierBase> {
public:
    virtual ~NotifierBase() = default;
    NotifierBase(const NotifierBase&) = delete;
    NotifierBase& operator=(const NotifierBase&) = delete;

    // True until the container lets go of this controller; a coroutine of the controller that
    // holds shared_from_this() checks it after every wait.
    bool mounted() const { return !disposed_; }

protected:
    NotifierBase() = default;

private:
    template <typename>
    friend class Notifier;
    template <typename>
    friend class AsyncNotifier;
    template <typename>
    friend class detail::NotifierNode;
    template <typename>
    friend class detail::AsyncNotifierNode;

    std::weak_ptr<detail::NodeBase> node_;
    quint64 epoch_ = 0;
    bool disposed_ = false;
};

// A controller whose state is the value of its NotifierProvider. Derive, pass the first state
// to the constructor, and publish changes with setState (equal values tell nobody).
template <typename S>
class Notifier : public NotifierBase {
public:
    using State = S;

    const S& state() const { return *state_; }
    std::shared_ptr<const S> sharedState() const { return state_; }

protected:
    explicit Notifier(S initial) : state_(std::make_shared<const S>(std::move(initial))) {}

    void setState(S next)
    {
        state_ = std::make_shared<const S>(std::move(next));
        if (disposed_)
            return;
        auto node = node_.lock();
        if (node && node->epoch == epoch_)
            static_cast<detail::Node<S>*>(node.get())->publish(state_);
    }

    // Runs once when the provider entry is disposed; mounted() is already false.
    virtual void dispose() {}

private:
    template <typename>
    friend class detail::NotifierNode;
    std::shared_ptr<const S> state_;
};

// A controller whose asynchronous value is the value of its AsyncNotifierProvider. The same
// object serves every rebuild of its entry: build runs at the first use and again after each
// invalidation or change of what it watches, starting from loading with nothing carried.
template <typename T>
class AsyncNotifier : public NotifierBase {
public:
    using ValueType = T;

    virtual QCoro::Task<T> build(Ref ref) = 0;

    AsyncValue<T> state() const
    {
        auto node = node_.lock();
        auto* typed = node ? static_cast<detail::Node<AsyncValue<T>>*>(node.get()) : nullptr;
        return typed && typed->value ? *typed->value : AsyncValue<T>::loading();
    }

    // The Ref of the current build (unmounted between a disposal and the next build).
    const Ref& ref() const { return ref_; }

protected:
    AsyncNotifier() = default;

    // Ignored while no build is current, so a late result of a disposed build is dropped.
    void setState(AsyncValue<T> next)
    {
        if (disposed_)
            return;
        auto node = node_.lock();
        if (node && node->live())
            static_cast<detail::Node<AsyncValue<T>>*>(node.get())
                ->publish(std::make_shared<const AsyncValue<T>>(std::move(next)));
    }

    // Runs a rebuild that an invalidation or a changed dependency left due, now.
    void finishPendingRebuild()
    {
        if (auto node = node_.lock(); node && !disposed_ && !node->building)
            detail::Access::ensureFresh(*node);
    }

private:
    template <typename>
    friend class detail::AsyncNotifierNode;
    Ref ref_;
};

namespace detail {

template <typename T>
class ComputedNode final : public Node<T> {
public:
    using Builder = std::function<T(Ref)>;
    ComputedNode(ProviderContainer& c, bool autoDispose, Builder build)
        : Node<T>(c, autoDispose), build_(std::move(build))
    {
    }

private:
    void runBuild(const Ref& ref) override { this->value = std::make_shared<const T>(build_(ref)); }
    Builder build_;
};

template <typename N>
class NotifierNode final : public Node<typename N::State> {
public:
    using Builder = std::function<std::shared_ptr<N>(Ref)>;
    NotifierNode(ProviderContainer& c, bool autoDispose, Builder build)
        : Node<typename N::State>(c, autoDispose), build_(std::move(build))
    {
    }
    std::shared_ptr<N> notifier;

private:
    void runBuild(const Ref& ref) override
    {
        auto made = build_(ref);
        if (!made)
            throw ProviderError("a notifier builder returned no controller");
        made->node_ = this->weak_from_this();
        made->epoch_ = this->epoch;
        notifier = made;
        this->value = made->state_;
    }
    void releaseBuild() override
    {
        if (auto n = std::move(notifier)) {
            n->disposed_ = true;
            static_cast<Notifier<typename N::State>*>(n.get())->dispose(); // subclasses may hide it
        }
    }
    Builder build_;
};

// Shared by the asynchronous kinds: runs a task for a build and publishes its outcome unless
// the build was disposed meanwhile.
template <typename T>
class AsyncNode : public Node<AsyncValue<T>> {
public:
    using Node<AsyncValue<T>>::Node;

protected:
    void start(const std::function<QCoro::Task<T>()>& makeTask)
    {
        this->value = std::make_shared<const AsyncValue<T>>();
        try {
            detach(drive(this->shared_from_this(), this->epoch, makeTask()), "providers: an asynchronous build");
        } catch (...) {
            this->value = std::make_shared<const AsyncValue<T>>(AsyncValue<T>::error(std::current_exception()));
        }
    }

private:
    // Holds the node (and so the builder, its captures and the family key) until the task ends.
    static QCoro::Task<> drive(std::shared_ptr<NodeBase> node, quint64 epoch, QCoro::Task<T> task)
    {
        std::optional<T> result;
        std::exception_ptr failure;
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (node->removed || node->epoch != epoch || !node->live())
            co_return;
        try {
            static_cast<AsyncNode*>(node.get())
                ->publish(std::make_shared<const AsyncValue<T>>(failure ? AsyncValue<T>::error(failure)
                                                                        : AsyncValue<T>::data(std::move(*result))));
        } catch (...) {
            qWarning("provider container: publishing an asynchronous result failed");
        }
    }
};

template <typename T>
class FutureNode final : public AsyncNode<T> {
public:
    using Builder = std::function<QCoro::Task<T>(Ref)>;
    FutureNode(ProviderContainer& c, bool autoDispose, Builder build)
        : AsyncNode<T>(c, autoDispose), build_(std::move(build))
    {
    }

private:
    void runBuild(const Ref& ref) override
    {
        this->start([&] { return build_(ref); });
    }
    Builder build_;
};

template <typename N>
class AsyncNotifierNode final : public AsyncNode<typename N::ValueType> {
public:
    using Builder = std::function<std::shared_ptr<N>(Ref)>;
    AsyncNotifierNode(ProviderContainer& c, bool autoDispose, Builder make)
        : AsyncNode<typename N::ValueType>(c, autoDispose), make_(std::move(make))
    {
    }
    std::shared_ptr<N> notifier;

private:
    void runBuild(const Ref& ref) override
    {
        if (!notifier) {
            auto made = make_(ref);
            if (!made)
                throw ProviderError("a notifier builder returned no controller");
            made->node_ = this->weak_from_this();
            notifier = made;
        }
        notifier->ref_ = ref;
        this->start([&] { return notifier->build(ref); });
    }
    void releaseBuild() override
    {
        if (notifier)
            notifier->ref_ = Ref();
    }
    void releaseNode() override
    {
        if (auto n = std::move(notifier))
            n->disposed_ = true;
    }
    Builder make_;
};

template <typename T>
QCoro::Task<T> readyTask(T value)
{
    co_return value;
}

} // namespace detail

// Kinds: what a builder returns, what the provider's value is, and the node that holds it.
template <typename T>
struct ComputedKind {
    using Value = T;
    using Result = T;
    using NodeType = detail::ComputedNode<T>;
    static constexpr bool writable = false;
    static std::function<Result(Ref)> constant(T v)
    {
        return [v = std::move(v)](Ref) { return v; };
    }
};

template <typename T>
struct StateKind : ComputedKind<T> {
    static constexpr bool writable = true;
};

template <typename N>
struct NotifierKind {
    using Value = typename N::State;
    using Result = std::shared_ptr<N>;
    using NodeType = detail::NotifierNode<N>;
    static constexpr bool writable = false;
};

template <typename N>
struct AsyncNotifierKind {
    using Value = AsyncValue<typename N::ValueType>;
    using Result = std::shared_ptr<N>;
    using NodeType = detail::AsyncNotifierNode<N>;
    static constexpr bool writable = false;
    static std::function<Result(Ref)> makeDefault() requires std::is_default_constructible_v<N>
    {
        return [](Ref) { return std::make_shared<N>(); };
    }
};

template <typename T>
struct FutureKind {
    using Value = AsyncValue<T>;
    using Result = QCoro::Task<T>;
    using NodeType = detail::FutureNode<T>;
    static constexpr bool writable = false;
    static std::function<Result(Ref)> constant(T v)
    {
        return [v = std::move(v)](Ref) { return detail::readyTask(v); };
    }
};

template <typename K>
class ProviderDef {
public:
    using Kind = K;
    using Value = typename K::Value;
    using Builder = std::function<typename K::Result(Ref)>;

    explicit ProviderDef(Builder build, Disposal disposal = Disposal::keep)
        : build_(std::move(build)), disposal_(disposal)
    {
    }
    // An AsyncNotifierProvider of a default-constructible controller.
    explicit ProviderDef(Disposal disposal = Disposal::keep) requires requires
    {
        K::makeDefault();
    } : build_(K::makeDefault()), disposal_(disposal) {}
    ProviderDef(const ProviderDef&) = delete;
    ProviderDef& operator=(const ProviderDef&) = delete;

    Override overrideWith(Builder build) const
    {
        return detail::Access::makeOverride(this, std::make_shared<const Builder>(std::move(build)));
    }
    template <typename V>
    requires requires(V v) { K::constant(std::move(v)); }
    Override overrideWithValue(V value) const { return overrideWith(K::constant(std::move(value))); }

private:
    friend struct detail::Access;
    using NodeType = typename K::NodeType;

    std::shared_ptr<NodeType> locate(ProviderContainer& c, bool create) const
    {
        auto make = [this, &c]() -> std::shared_ptr<detail::NodeBase> {
            const auto* replaced = static_cast<const Builder*>(detail::Access::overrideFor(c, this));
            return std::make_shared<NodeType>(c, disposal_ == Disposal::autoDispose, replaced ? *replaced : build_);
        };
        auto node = create ? detail::Access::single(c, this, make) : detail::Access::single(c, this, nullptr);
        return std::static_pointer_cast<NodeType>(node);
    }

    Builder build_;
    Disposal disposal_;
};

template <typename K, typename Key, typename Hash = std::hash<Key>>
class FamilyDef {
public:
    static constexpr bool isFamily = true;
    using Kind = K;
    using Value = typename K::Value;
    using KeyType = Key;
    using Builder = std::function<typename K::Result(Ref, const Key&)>;

    // One key of the family; usable wherever a provider is.
    class Member {
    public:
        using Kind = K;
        using Value = typename K::Value;
        const Key& key() const { return key_; }

    private:
        friend class FamilyDef;
        friend struct detail::Access;
        Member(const FamilyDef* family, Key key) : family_(family), key_(std::move(key)) {}
        auto locate(ProviderContainer& c, bool create) const { return family_->locateMember(c, key_, create); }
        const FamilyDef* family_;
        Key key_;
    };

    explicit FamilyDef(Builder build, Disposal disposal = Disposal::keep)
        : build_(std::move(build)), disposal_(disposal)
    {
    }
    FamilyDef(const FamilyDef&) = delete;
    FamilyDef& operator=(const FamilyDef&) = delete;

    Member operator()(Key key) const { return Member(this, std::move(key)); }

    Override overrideWith(Builder build) const
    {
        return detail::Access::makeOverride(this, std::make_shared<const Builder>(std::move(build)));
    }

private:
    friend struct detail::Access;
    using NodeType = typename K::NodeType;

    std::shared_ptr<NodeType> locateMember(ProviderContainer& c, const Key& key, bool create) const
    {
        auto* table = detail::Access::familyTable<Key, Hash>(c, this, create);
        if (!table)
            return nullptr;
        if (auto it = table->entries.find(key); it != table->entries.end())
            return std::static_pointer_cast<NodeType>(it->second);
        if (!create)
            return nullptr;
        const auto* replaced = static_cast<const Builder*>(detail::Access::overrideFor(c, this));
        Builder build = replaced ? *replaced : build_;
        auto node = std::make_shared<NodeType>(c, disposal_ == Disposal::autoDispose,
                                               [build = std::move(build), key](Ref ref) { return build(ref, key); });
        detail::NodeBase* raw = node.get();
        node->detach = [table, key, raw] {
            if (auto it = table->entries.find(key); it != table->entries.end() && it->second.get() == raw)
                table->entries.erase(it);
        };
        table->entries.emplace(key, node);
        return node;
    }

    void invalidateAll(ProviderContainer& c) const
    {
        if (auto* table = detail::Access::familyTable<Key, Hash>(c, this, false))
            detail::Access::invalidateNodes(c, table->nodes());
    }

    Builder build_;
    Disposal disposal_;
};

template <typename T>
using Provider = ProviderDef<ComputedKind<T>>;
template <typename T>
using StateProvider = ProviderDef<StateKind<T>>;
template <typename N>
using NotifierProvider = ProviderDef<NotifierKind<N>>;
template <typename N>
using AsyncNotifierProvider = ProviderDef<AsyncNotifierKind<N>>;
template <typename T>
using FutureProvider = ProviderDef<FutureKind<T>>;

template <typename Key, typename T, typename Hash = std::hash<Key>>
using ProviderFamily = FamilyDef<ComputedKind<T>, Key, Hash>;
template <typename Key, typename T, typename Hash = std::hash<Key>>
using StateProviderFamily = FamilyDef<StateKind<T>, Key, Hash>;
template <typename Key, typename N, typename Hash = std::hash<Key>>
using NotifierProviderFamily = FamilyDef<NotifierKind<N>, Key, Hash>;
template <typename Key, typename N, typename Hash = std::hash<Key>>
using AsyncNotifierProviderFamily = FamilyDef<AsyncNotifierKind<N>, Key, Hash>;
template <typename Key, typename T, typename Hash = std::hash<Key>>
using FutureProviderFamily = FamilyDef<FutureKind<T>, Key, Hash>;

} // namespace nalvo
