#pragma once

// The provider container: lazily built, cached values that depend on one another, with
// listeners and disposal. The provider kinds (plain, state, notifier, asynchronous, families)
// are in providers.h; include that one.
//
// Everything runs on the GUI thread. A change never rebuilds anything inside the call that
// made it: the dependents of a changed value are disposed at once and marked, a later read
// rebuilds them on the spot, and those that someone listens to are rebuilt when the event loop
// next runs the container's posted work. Entries of auto-disposed providers that nothing
// listens to any more go at that same point, one loop turn after the last listener left.

#include "libs/reactive/async_value.h"
#include "libs/reactive/value_equality.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nalvo {

class ProviderContainer;
class Ref;

// A provider used in a way the container cannot honour: a build that depends on itself, a Ref
// used after its build was disposed, a read while the container is ending.
class ProviderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

enum class Disposal {
    keep, // the value stays until it is invalidated or the container ends
    autoDispose, // the entry goes one loop turn after nothing listens to it, unless kept alive
};

struct ListenOptions {
    // Call the listener at once with (nullptr, current value).
    bool fireImmediately = false;
    // Called instead of the listener when a synchronous provider's build failed.
    std::function<void(std::exception_ptr)> onError;
};

namespace detail {

class NodeBase;

struct Listener {
    enum class Kind { external, dependency };
    Kind kind = Kind::external;
    bool active = true;
    std::weak_ptr<NodeBase> dependent; // for dependency edges: the node that watches
    std::function<void(const void* previous, const void* next)> onChange;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onGone; // the container ended while this was still listening
};

// One cached entry: a provider, or one key of a family.
class NodeBase : public std::enable_shared_from_this<NodeBase> {
public:
    NodeBase(ProviderContainer& owner, bool disposesAutomatically)
        : container(owner), autoDispose(disposesAutomatically)
    {
    }
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;
    virtual ~NodeBase() = default;

    ProviderContainer& container;
    const bool autoDispose;

    bool built = false; // a build has run; its value is current unless dirty
    bool dirty = false; // disposed; must rebuild before its value is used
    bool maybeStale = false; // something upstream is dirty: check the dependencies first
    bool building = false;
    bool disposing = false;
    bool removed = false; // gone from the container
    bool invalidateAfterBuild = false;
    quint64 epoch = 0; // moves at every build and disposal
    quint64 buildOrder = 0;
    int keepAlive = 0;

    std::vector<std::shared_ptr<Listener>> listeners;
    struct Dependency {
        std::weak_ptr<NodeBase> node;
        std::weak_ptr<Listener> edge;
    };
    std::vector<Dependency> dependencies;
    std::vector<std::function<void()>> disposers; // of the current build
    std::function<void()> detach; // takes the node out of its table

    bool live() const { return !dirty && !disposing && !removed && (built || building); }
    bool hasExternalListener() const;

    virtual void rebuild() = 0;
    virtual void releaseBuild() {} // after the disposers of a build ran
    virtual void releaseNode() {} // when the node leaves the container
    virtual void dropValue() = 0;
    virtual bool hasValueOrError() const = 0;
};

// The typed value of a node. Values are held by shared_ptr so that the (previous, next) pair
// handed to listeners stays valid whatever they do meanwhile.
template <typename V>
class Node : public NodeBase {
public:
    using NodeBase::NodeBase;

    std::shared_ptr<const V> value;
    std::exception_ptr error;

    // Replaces the value of a live node and tells the listeners when it changed.
    void publish(std::shared_ptr<const V> next);
    void rebuild() final;
    void dropValue() override
    {
        value.reset();
        error = nullptr;
    }
    bool hasValueOrError() const override { return value || error; }
    void rethrowIfFailed() const;
    const V& current() const
    {
        rethrowIfFailed();
        return *value;
    }

protected:
    // Sets value (or throws) for a new build.
    virtual void runBuild(const Ref& ref) = 0;

private:
    static bool differs(const std::shared_ptr<const V>& a, const std::shared_ptr<const V>& b)
    {
        if (a == b)
            return false;
        if (!a || !b)
            return true;
        return !sameValue(*a, *b); // without equality: only the same object is unchanged
    }
    void notifyChange(const std::shared_ptr<const V>& previous);
};

struct Access;
struct ChangeWaiter;
class SubscriptionHolder;

} // namespace detail

// Ends a listener when closed or destroyed. Movable, not copyable; outliving the container is
// harmless.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            close();
            node_ = std::move(other.node_);
            listener_ = std::move(other.listener_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { close(); }

    void close();
    bool active() const { return listener_ && listener_->active; }

private:
    friend class ProviderContainer;
    friend struct detail::Access;
    friend struct detail::ChangeWaiter;
    Subscription(std::weak_ptr<detail::NodeBase> node, std::shared_ptr<detail::Listener> listener)
        : node_(std::move(node)), listener_(std::move(listener))
    {
    }
    std::weak_ptr<detail::NodeBase> node_;
    std::shared_ptr<detail::Listener> listener_;
};

// Keeps the sub open until owner is destroyed: the way a widget holds what it watches.
void bindToLifetime(QObject* owner, Subscription sub);
// Closes now every sub bound to root or to any object below it: for a tree that is leaving
// and will only be deleted later, so that it neither hears changes nor keeps what it watched
// alive meanwhile.
void releaseBindings(QObject* root);

// Keeps an auto-disposed entry alive, even with no listener, until closed or until the build
// that made it is disposed. Copies share the one link; closing twice is harmless.
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    void close();

private:
    friend class Ref;
    KeepAliveLink(std::weak_ptr<detail::NodeBase> node, quint64 epoch)
        : node_(std::move(node)), epoch_(epoch), open_(std::make_shared<bool>(true))
    {
    }
    std::weak_ptr<detail::NodeBase> node_;
    quint64 epoch_ = 0;
    std::shared_ptr<bool> open_;
};

// A replacement builder for one provider or family, given to the container at creation (tests
// and start-up). Made by a provider's overrideWith / overrideWithValue.
class Override {
private:
    friend class ProviderContainer;
    friend struct detail::Access;
    Override(const void* target, std::shared_ptr<const void> builder) : target_(target), builder_(std::move(builder)) {}
    const void* target_;
    std::shared_ptr<const void> builder_;
};

// What a builder is handed: reads and watches other providers for this build, and registers
// its disposal. A cheap handle; after the build is disposed it is unmounted and every use but
// mounted() throws ProviderError, so an asynchronous builder checks mounted() after each wait.
class Ref {
public:
    Ref() = default; // unmounted

    // The value, and a dependency: when it changes this build is disposed and rebuilt.
    template <typename P>
    typename P::Value watch(const P& provider) const;
    // Only select(value) is depended on: this build is disposed when the selection changes.
    template <typename P, typename Select>
    auto watch(const P& provider, Select select) const
        -> std::decay_t<std::invoke_result_t<Select&, const typename P::Value&>>;

    template <typename P>
    typename P::Value read(const P& provider) const;
    template <typename P>
    auto notifier(const P& provider) const;
    // A listener that ends when this build is disposed.
    template <typename P, typename F>
    void listen(const P& provider, F&& onChange, ListenOptions options = {}) const;
    template <typename P, typename Select, typename F>
    requires std::invocable<Select&, const typename P::Value&>
    void listen(const P& provider, Select select, F&& onChange, ListenOptions options = {}) const;
    template <typename P, typename V>
    void set(const P& provider, V&& value) const;
    template <typename P, typename F>
    void update(const P& provider, F&& change) const;
    template <typename P>
    void invalidate(const P& provider) const;

    void invalidateSelf() const;
    // Runs when this build is disposed (invalidation, a changed dependency, auto-disposal, the
    // end of the container), in the order of registration.
    void onDispose(std::function<void()> callback) const;
    KeepAliveLink keepAlive() const;

    bool mounted() const;
    ProviderContainer& container() const;

private:
    friend class ProviderContainer;
    Ref(std::weak_ptr<detail::NodeBase> node, quint64 epoch) : node_(std::move(node)), epoch_(epoch) {}
    std::shared_ptr<detail::NodeBase> live() const;

    std::weak_ptr<detail::NodeBase> node_;
    quint64 epoch_ = 0;
};

class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;
    // Disposes every entry, the latest built first.
    ~ProviderContainer();

    // The current value, building it first if needed; rethrows a failed build.
    template <typename P>
    typename P::Value read(const P& provider);
    // The same without copying the value.
    template <typename P>
    std::shared_ptr<const typename P::Value> readShared(const P& provider);

    // onChange(const Value* previous, const Value& next) on every change. previous is null for
    // the immediate call and after a failed build.
    template <typename P, typename F>
    [[nodiscard]] Subscription listen(const P& provider, F&& onChange, ListenOptions options = {});
    // The same for select(value); called only when the selection changes.
    template <typename P, typename Select, typename F>
    requires std::invocable<Select&, const typename P::Value&>
    [[nodiscard]] Subscription listen(const P& provider, Select select, F&& onChange, ListenOptions options = {});
    // onValue(value) now and on every change until owner is destroyed (never after).
    template <typename P, typename F>
    void watch(QObject* owner, const P& provider, F&& onValue);

    // The controller object of a notifier provider (a state provider has none: use set).
    template <typename P>
    auto notifier(const P& provider);
    // State providers: replace the value (an equal value, or the same object, tells nobody).
    template <typename P, typename V>
    void set(const P& provider, V&& value);
    template <typename P, typename F>
    void update(const P& provider, F&& change);

    // Disposes the current value; the next read builds it again. Given a family, every entry of
    // it, the latest built first.
    template <typename P>
    void invalidate(const P& provider);
    template <typename P>
    typename P::Value refresh(const P& provider);
    // Whether an entry is built and current, without building it.
    template <typename P>
    bool exists(const P& provider);

    // An asynchronous provider's value once it is loaded; rethrows its failure. Keeps the entry
    // alive while it waits; fails with ProviderError if the container ends first.
    template <typename P>
    auto future(const P& provider) -> QCoro::Task<typename P::Value::ValueType>;

private:
    friend class Ref;
    friend class Subscription;
    friend class KeepAliveLink;
    friend struct detail::Access;
    friend struct detail::ChangeWaiter;
    template <typename>
    friend class detail::Node;

    struct FamilyTableBase {
        virtual ~FamilyTableBase() = default;
        virtual std::vector<std::shared_ptr<detail::NodeBase>> nodes() const = 0;
    };
    template <typename Key, typename Hash>
    struct FamilyTable final : FamilyTableBase {
        std::unordered_map<Key, std::shared_ptr<detail::NodeBase>, Hash> entries;
        std::vector<std::shared_ptr<detail::NodeBase>> nodes() const override
        {
            std::vector<std::shared_ptr<detail::NodeBase>> out;
            out.reserve(entries.size());
            for (const auto& [key, node] : entries)
                out.push_back(node);
            return out;
        }
    };

    void checkThread() const;
    void ensureFresh(detail::NodeBase& node);
    void markDirty(detail::NodeBase& node);
    void disposeBuild(detail::NodeBase& node);
    void propagateStale(detail::NodeBase& node);
    void addListener(detail::NodeBase& node, std::shared_ptr<detail::Listener> listener);
    void removeListener(detail::NodeBase& node, const std::shared_ptr<detail::Listener>& listener);
    void addDependency(detail::NodeBase& dependent, detail::NodeBase& dependency,
                       std::shared_ptr<detail::Listener> edge);
    void notify(detail::NodeBase& node, const void* previous, const void* next, std::exception_ptr error);
    void beginBuild(detail::NodeBase& node);
    void finishBuild(detail::NodeBase& node);
    void afterBuild(detail::NodeBase& node);
    void queueRefresh(detail::NodeBase& node);
    void queueDisposalCheck(detail::NodeBase& node);
    void scheduleFlush();
    void flush();
    void destroyNode(const std::shared_ptr<detail::NodeBase>& node);
    void invalidateNodes(std::vector<std::shared_ptr<detail::NodeBase>> nodes);
    Ref makeRef(detail::NodeBase& node) { return Ref(node.weak_from_this(), node.epoch); }
    std::shared_ptr<detail::Listener> dependencyEdge(detail::NodeBase& dependent);

    std::shared_ptr<detail::NodeBase> single(const void* id,
                                             const std::function<std::shared_ptr<detail::NodeBase>()>& make);
    template <typename Key, typename Hash>
    FamilyTable<Key, Hash>* familyTable(const void* id, bool create)
    {
        auto it = families_.find(id);
        if (it == families_.end()) {
            if (!create)
                return nullptr;
            it = families_.emplace(id, std::make_unique<FamilyTable<Key, Hash>>()).first;
        }
        return static_cast<FamilyTable<Key, Hash>*>(it->second.get());
    }
    const void* overrideFor(const void* id) const;
    std::vector<std::shared_ptr<detail::NodeBase>> allNodes() const;

    template <typename P>
    auto locate(const P& provider, bool create);

    QThread* thread_;
    QObject loop_; // context of the posted flush; destroyed with the container
    bool flushPosted_ = false;
    bool ending_ = false;
    quint64 buildCounter_ = 0;
    std::unordered_map<const void*, std::shared_ptr<const void>> overrides_;
    std::unordered_map<const void*, std::shared_ptr<detail::NodeBase>> singles_;
    std::unordered_map<const void*, std::unique_ptr<FamilyTableBase>> families_;
    std::vector<std::weak_ptr<detail::NodeBase>> refreshQueue_;
    std::vector<std::weak_ptr<detail::NodeBase>> disposalChecks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace detail {

// The container's internals as the provider kinds need them.
struct Access {
    static void ensureFresh(NodeBase& node) { node.container.ensureFresh(node); }
    static std::shared_ptr<NodeBase> single(ProviderContainer& c, const void* id,
                                            const std::function<std::shared_ptr<NodeBase>()>& make)
    {
        return c.single(id, make);
    }
    template <typename Key, typename Hash>
    static auto* familyTable(ProviderContainer& c, const void* id, bool create)
    {
        return c.familyTable<Key, Hash>(id, create);
    }
    static const void* overrideFor(const ProviderContainer& c, const void* id) { return c.overrideFor(id); }
    template <typename P>
    static auto locate(ProviderContainer& c, const P& provider, bool create)
    {
        return provider.locate(c, create);
    }
    template <typename P>
    static void invalidateFamily(ProviderContainer& c, const P& family)
    {
        family.invalidateAll(c);
    }
    static void invalidateNodes(ProviderContainer& c, std::vector<std::shared_ptr<NodeBase>> nodes)
    {
        c.invalidateNodes(std::move(nodes));
    }
    static Override makeOverride(const void* target, std::shared_ptr<const void> builder)
    {
        return Override(target, std::move(builder));
    }
};

template <typename P>
concept FamilyHandle = requires
{
    P::isFamily;
};

// Resumes a coroutine, from the event loop, at the node's next change or when the container
// ends. The waiter is a named local of the coroutine and the awaiter only points at it: GCC 12
// destroys a braced temporary awaiter twice, so the awaiter owns nothing.
struct ChangeWaiter {
    std::shared_ptr<NodeBase> node;
    Subscription subscription;
    void arm(std::coroutine_handle<> handle);
};
struct NextChange {
    ChangeWaiter* waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiter->arm(handle); }
    void await_resume() const { waiter->subscription.close(); }
};

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Node

template <typename V>
void detail::Node<V>::publish(std::shared_ptr<const V> next)
{
    if (building) {
        value = std::move(next);
        error = nullptr;
        return;
    }
    if (!live() || container.ending_)
        return; // nobody is told anything while the container ends
    auto previous = std::move(value);
    const bool hadError = error != nullptr;
    value = std::move(next);
    error = nullptr;
    if (hadError || differs(previous, value))
        notifyChange(previous);
}

template <typename V>
void detail::Node<V>::rebuild()
{
    auto previous = value;
    auto previousError = error;
    const bool hadSomething = previous || previousError;
    container.beginBuild(*this);
    value.reset();
    error = nullptr;
    try {
        runBuild(container.makeRef(*this));
        if (!value && !error)
            throw ProviderError("a provider build produced no value");
    } catch (...) {
        value.reset();
        error = std::current_exception();
    }
    container.finishBuild(*this);
    if (hadSomething) {
        const bool same = error ? error == previousError : (!previousError && !differs(previous, value));
        if (!same)
            notifyChange(previous);
    }
    container.afterBuild(*this);
}

template <typename V>
void detail::Node<V>::rethrowIfFailed() const
{
    if (error)
        std::rethrow_exception(error);
    if (!value)
        throw ProviderError("a provider has no value");
}

template <typename V>
void detail::Node<V>::notifyChange(const std::shared_ptr<const V>& previous)
{
    const auto next = value; // both stay alive whatever the listeners do
    const auto failure = error;
    container.notify(*this, previous.get(), next.get(), failure);
}

// ---------------------------------------------------------------------------------------------
// ProviderContainer

template <typename P>
auto ProviderContainer::locate(const P& provider, bool create)
{
    checkThread();
    return detail::Access::locate(*this, provider, create);
}

template <typename P>
typename P::Value ProviderContainer::read(const P& provider)
{
    auto node = locate(provider, true);
    ensureFresh(*node);
    return node->current();
}

template <typename P>
std::shared_ptr<const typename P::Value> ProviderContainer::readShared(const P& provider)
{
    auto node = locate(provider, true);
    ensureFresh(*node);
    node->rethrowIfFailed();
    return node->value;
}

template <typename P, typename F>
Subscription ProviderContainer::listen(const P& provider, F&& onChange, ListenOptions options)
{
    using V = typename P::Value;
    auto node = locate(provider, true);
    ensureFresh(*node);
    auto listener = std::make_shared<detail::Listener>();
    auto callback = std::make_shared<std::decay_t<F>>(std::forward<F>(onChange));
    listener->onChange = [callback](const void* previous, const void* next) {
        (*callback)(static_cast<const V*>(previous), *static_cast<const V*>(next));
    };
    listener->onError = options.onError;
    addListener(*node, listener);
    if (options.fireImmediately) {
        if (node->error) {
            if (options.onError)
                options.onError(node->error);
        } else {
            const auto current = node->value;
            (*callback)(static_cast<const V*>(nullptr), *current);
        }
    }
    return Subscription(node, listener);
}

template <typename P, typename Select, typename F>
requires std::invocable<Select&, const typename P::Value&>
    Subscription ProviderContainer::listen(const P& provider, Select select, F&& onChange, ListenOptions options)
{
    using V = typename P::Value;
    using S = std::decay_t<std::invoke_result_t<Select&, const V&>>;
    auto node = locate(provider, true);
    ensureFresh(*node);
    auto last = std::make_shared<std::optional<S>>();
    if (node->value && !node->error)
        last->emplace(select(*node->value));
    auto callback = std::make_shared<std::decay_t<F>>(std::forward<F>(onChange));
    auto listener = std::make_shared<detail::Listener>();
    listener->onChange = [callback, select, last](const void*, const void* next) mutable {
        S now = select(*static_cast<const V*>(next));
        if (last->has_value() && sameValue(**last, now))
            return;
        std::optional<S> before = std::exchange(*last, now);
        const S current = std::move(now);
        (*callback)(before ? &*before : static_cast<const S*>(nullptr), current);
    };
    listener->onError = [last, onError = options.onError](std::exception_ptr e) {
        last->reset();
        if (onError)
            onError(e);
    };
    addListener(*node, listener);
    if (options.fireImmediately) {
        if (last->has_value()) {
            const S current = **last;
            (*callback)(static_cast<const S*>(nullptr), current);
        } else if (node->error && options.onError) {
            options.onError(node->error);
        }
    }
    return Subscription(node, listener);
}

template <typename P, typename F>
void ProviderContainer::watch(QObject* owner, const P& provider, F&& onValue)
{
    using V = typename P::Value;
    onValue(read(provider));
    QPointer<QObject> guard(owner);
    auto sub = listen(provider, [guard, f = std::forward<F>(onValue)](const V*, const V& next) mutable {
        if (guard)
            f(next);
    });
    bindToLifetime(owner, std::move(sub));
}

template <typename P>
auto ProviderContainer::notifier(const P& provider)
{
    auto node = locate(provider, true);
    ensureFresh(*node);
    node->rethrowIfFailed();
    return node->notifier;
}

template <typename P, typename V>
void ProviderContainer::set(const P& provider, V&& value)
{
    static_assert(P::Kind::writable, "only a state provider can be set");
    using T = typename P::Value;
    auto node = locate(provider, true);
    ensureFresh(*node);
    node->publish(std::make_shared<const T>(std::forward<V>(value)));
}

template <typename P, typename F>
void ProviderContainer::update(const P& provider, F&& change)
{
    static_assert(P::Kind::writable, "only a state provider can be updated");
    using T = typename P::Value;
    auto node = locate(provider, true);
    ensureFresh(*node);
    const auto current = node->value;
    node->rethrowIfFailed();
    node->publish(std::make_shared<const T>(std::forward<F>(change)(*current)));
}

template <typename P>
void ProviderContainer::invalidate(const P& provider)
{
    checkThread();
    if constexpr (detail::FamilyHandle<P>) {
        detail::Access::invalidateFamily(*this, provider);
    } else {
        if (auto node = locate(provider, false))
            markDirty(*node);
    }
}

template <typename P>
typename P::Value ProviderContainer::refresh(const P& provider)
{
    invalidate(provider);
    return read(provider);
}

template <typename P>
bool ProviderContainer::exists(const P& provider)
{
    auto node = locate(provider, false);
    return node && node->built && !node->dirty && !node->removed;
}

template <typename P>
auto ProviderContainer::future(const P& provider) -> QCoro::Task<typename P::Value::ValueType>
{
    // Taken before the first suspension: provider may be a temporary family member.
    auto node = locate(provider, true);
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        ensureFresh(*node);
        const auto current = node->value; // asynchronous kinds fail inside the value
        if (current->isData())
            co_return *current->valuePtr();
        if (current->isError())
            std::rethrow_exception(current->failure());
        detail::ChangeWaiter waiter{node, {}};
        detail::NextChange change{&waiter};
        co_await change;
        if (alive.expired() || node->removed)
            throw ProviderError("the provider container ended before the value loaded");
    }
}

// ---------------------------------------------------------------------------------------------
// Ref

template <typename P>
typename P::Value Ref::watch(const P& provider) const
{
    auto self = live();
    ProviderContainer& c = self->container;
    auto dependency = c.locate(provider, true);
    c.ensureFresh(*dependency);
    c.addDependency(*self, *dependency, c.dependencyEdge(*self));
    return dependency->current();
}

template <typename P, typename Select>
auto Ref::watch(const P& provider, Select select) const
    -> std::decay_t<std::invoke_result_t<Select&, const typename P::Value&>>
{
    using V = typename P::Value;
    using S = std::decay_t<std::invoke_result_t<Select&, const V&>>;
    auto self = live();
    ProviderContainer& c = self->container;
    auto dependency = c.locate(provider, true);
    c.ensureFresh(*dependency);
    auto edge = c.dependencyEdge(*self);
    auto selected = std::make_shared<std::optional<S>>();
    auto markDirty = std::move(edge->onChange);
    edge->onChange = [selected, select, markDirty](const void* previous, const void* next) mutable {
        if (selected->has_value() && sameValue(**selected, select(*static_cast<const V*>(next))))
            return;
        markDirty(previous, next);
    };
    c.addDependency(*self, *dependency, edge);
    selected->emplace(select(dependency->current()));
    return **selected;
}

template <typename P>
typename P::Value Ref::read(const P& provider) const
{
    return container().read(provider);
}

template <typename P>
auto Ref::notifier(const P& provider) const
{
    return container().notifier(provider);
}

template <typename P, typename F>
void Ref::listen(const P& provider, F&& onChange, ListenOptions options) const
{
    auto self = live();
    auto sub =
        std::make_shared<Subscription>(self->container.listen(provider, std::forward<F>(onChange), std::move(options)));
    if (!mounted())
        return; // the immediate call disposed this build; sub closes here
    self->disposers.push_back([sub] { sub->close(); });
}

template <typename P, typename Select, typename F>
requires std::invocable<Select&, const typename P::Value&>
void Ref::listen(const P& provider, Select select, F&& onChange, ListenOptions options) const
{
    auto self = live();
    auto sub = std::make_shared<Subscription>(
        self->container.listen(provider, std::move(select), std::forward<F>(onChange), std::move(options)));
    if (!mounted())
        return;
    self->disposers.push_back([sub] { sub->close(); });
}

template <typename P, typename V>
void Ref::set(const P& provider, V&& value) const
{
    container().set(provider, std::forward<V>(value));
}

template <typename P, typename F>
void Ref::update(const P& provider, F&& change) const
{
    container().update(provider, std::forward<F>(change));
}

template <typename P>
void Ref::invalidate(const P& provider) const
{
    container().invalidate(provider);
}

} // namespace nalvo
