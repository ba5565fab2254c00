/*
 * Keeps a graph of provider nodes up to date, wakes their listeners and disposes auto-dispose
 * nodes that nobody uses. markDirty tears a build down at once but leaves the rebuild for later:
 * propagateStale marks dependents as possibly stale, and the next reader or the queued flush calls
 * ensureFresh, which walks up the dependencies and rebuilds the dirty ones. Edges between nodes
 * are listeners too, so a change dirties dependents through notify. The epoch ties a Ref or
 * KeepAliveLink to one build. Callbacks may re-enter the container, so loops run over copied lists
 * and check flags again.
 */
#include "libs/reactive/provider_container.h"

#include <QMetaObject>
#include <QtGlobal>

#include <algorithm>

namespace nalvo {

namespace {

// Rounds of rebuilding in one flush before the rest waits for the next loop turn: listeners
// that keep changing what they listen to cannot hold the event loop.
constexpr int kMaxFlushRounds = 64;

// The bare rethrow needs an exception being handled, so call this only inside a catch block;
// elsewhere it would terminate the program.
void warnAboutCurrentException(const char* where)
{
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("provider container: %s threw: %s", where, e.what());
    } catch (...) {
        qWarning("provider container: %s threw", where);
    }
}

} // namespace

namespace detail {

bool NodeBase::hasExternalListener() const
{
    return std::any_of(listeners.begin(), listeners.end(), [](const std::shared_ptr<Listener>& l) {
        return l->active && l->kind == Listener::Kind::external;
    });
}

constexpr const char* kHolderName = "nalvo.reactive.binding";

// Ties a subscription to a QObject's life as its child. Without Q_OBJECT it cannot be searched for
// by type, so releaseBindings finds it by object name and confirms with dynamic_cast.
class SubscriptionHolder final : public QObject {
public:
    SubscriptionHolder(Subscription sub, QObject* owner) : QObject(owner), sub_(std::move(sub))
    {
        setObjectName(QLatin1String(kHolderName));
    }
    void close() { sub_.close(); }

private:
    Subscription sub_;
};

void ChangeWaiter::arm(std::coroutine_handle<> handle)
{
    // Shared by all three callbacks: more than one may fire before the queued resume runs, and
    // resuming the coroutine twice at one suspension is undefined.
    auto fired = std::make_shared<bool>(false);
    auto resume = [handle, fired] {
        if (std::exchange(*fired, true))
            return;
        // From the loop, never from inside the notification that woke us.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    auto listener = std::make_shared<Listener>();
    listener->onChange = [resume](const void*, const void*) { resume(); };
    listener->onError = [resume](std::exception_ptr) { resume(); };
    listener->onGone = resume;
    node->container.addListener(*node, listener);
    subscription = Subscription(node, listener);
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Handles

void Subscription::close()
{
    if (!listener_)
        return;
    auto listener = std::move(listener_);
    if (!listener->active)
        return;
    // Cleared before removal because notify may be walking a copy of the list, where this flag
    // alone keeps the callback from running.
    listener->active = false;
    if (auto node = node_.lock(); node && !node->removed)
        node->container.removeListener(*node, listener);
}

void bindToLifetime(QObject* owner, Subscription sub)
{
    Q_ASSERT(owner);
    if (owner)
        new detail::SubscriptionHolder(std::move(sub), owner);
}

void releaseBindings(QObject* root)
{
    if (!root)
        return;
    const QString name = QLatin1String(detail::kHolderName);
    // Closed, not deleted: a listener of one of them may be running right now.
    for (QObject* child : root->findChildren<QObject*>(name))
        if (auto* holder = dynamic_cast<detail::SubscriptionHolder*>(child))
            holder->close();
}

void KeepAliveLink::close()
{
    if (!open_ || !*open_)
        return;
    *open_ = false;
    auto node = node_.lock();
    // Disposal has already reset the count to 0. Without the epoch test, a link from epoch 3
    // closed during epoch 5 would take away a hold that belongs to the newer build.
    if (!node || node->removed || node->epoch != epoch_ || node->keepAlive <= 0)
        return;
    if (--node->keepAlive == 0)
        node->container.queueDisposalCheck(*node);
}

// A Ref works from beginBuild, which clears dirty, until disposal starts. Disposal callbacks are
// already too late: the epoch has moved on, so using the Ref there throws.
std::shared_ptr<detail::NodeBase> Ref::live() const
{
    auto node = node_.lock();
    if (!node || node->removed || node->epoch != epoch_ || node->disposing || node->dirty)
        throw ProviderError("a provider ref was used after its build was disposed");
    return node;
}

bool Ref::mounted() const
{
    auto node = node_.lock();
    return node && !node->removed && node->epoch == epoch_ && !node->disposing && !node->dirty;
}

ProviderContainer& Ref::container() const
{
    return live()->container;
}

void Ref::invalidateSelf() const
{
    auto node = live();
    // During the build itself this only sets a flag, and afterBuild invalidates once the build has
    // finished.
    node->container.markDirty(*node);
}

void Ref::onDispose(std::function<void()> callback) const
{
    live()->disposers.push_back(std::move(callback));
}

KeepAliveLink Ref::keepAlive() const
{
    auto node = live();
    ++node->keepAlive;
    return KeepAliveLink(node, node->epoch);
}

// ---------------------------------------------------------------------------------------------
// Container

ProviderContainer::ProviderContainer(std::vector<Override> overrides) : thread_(QThread::currentThread())
{
    // When two overrides name the same target, the last one wins.
    for (auto& o : overrides)
        overrides_[o.target_] = std::move(o.builder_);
}

ProviderContainer::~ProviderContainer()
{
    ending_ = true;
    *alive_ = false;
    auto nodes = allNodes();
    // A dependency built inside its dependent's build finishes first: say it gets 4 and the
    // dependent 5. Descending order then disposes 5 before the 4 it read.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a->buildOrder > b->buildOrder; });
    for (auto& node : nodes) {
        if (node->built && !node->dirty && !node->disposing && !node->building) {
            disposeBuild(*node);
            node->dirty = true; // no longer live: a late setState from a later disposal is dropped
        }
    }
    for (auto& node : nodes) {
        node->removed = true;
        try {
            node->releaseNode();
        } catch (...) {
            warnAboutCurrentException("releasing a provider");
        }
    }
    for (auto& node : nodes) {
        auto listeners = std::move(node->listeners);
        for (auto& l : listeners) {
            if (!l->active)
                continue;
            // Turned off before onGone, so a listener that closes its own subscription from there
            // finds nothing left to do.
            l->active = false;
            if (l->onGone)
                l->onGone();
        }
        node->dependencies.clear();
        node->dropValue();
    }
    singles_.clear();
    families_.clear();
}

void ProviderContainer::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread_, "ProviderContainer", "used off the GUI thread");
}

void ProviderContainer::ensureFresh(detail::NodeBase& node)
{
    if (ending_)
        throw ProviderError("a provider was read while the container is ending");
    if (node.removed)
        throw ProviderError("a provider entry was used after it was disposed");
    // The flag is still set when a build reads its way back to its own node, so a cycle ends here
    // instead of recursing without end.
    if (node.building)
        throw ProviderError("a provider depends on itself");
    if (node.disposing)
        throw ProviderError("a provider was read while it is being disposed");
    if (!node.built || node.dirty) {
        node.rebuild();
        return;
    }
    // Something upstream is dirty: bring the dependencies up to date; one that changes marks
    // this node dirty through its edge. A listener woken on the way may invalidate another
    // dependency, which marks this node stale again: check once more.
    for (int pass = 0; node.maybeStale && !node.dirty && pass < kMaxFlushRounds; ++pass) {
        node.maybeStale = false;
        // A copy, because a dependency that changes calls markDirty on this node, and disposeBuild
        // empties the list.
        const auto dependencies = node.dependencies;
        for (const auto& d : dependencies) {
            if (node.dirty)
                break;
            if (auto dep = d.node.lock(); dep && !dep->removed)
                ensureFresh(*dep);
        }
    }
    if (node.dirty)
        node.rebuild();
}

void ProviderContainer::markDirty(detail::NodeBase& node)
{
    if (node.removed || node.disposing)
        return;
    if (node.building) {
        node.invalidateAfterBuild = true;
        return;
    }
    if (!node.built || node.dirty)
        return;
    // Callbacks run by the disposal may drop the last other reference to the node.
    auto keep = node.shared_from_this();
    disposeBuild(node);
    node.dirty = true;
    node.maybeStale = false;
    propagateStale(node);
    queueRefresh(node);
    queueDisposalCheck(node);
}

void ProviderContainer::disposeBuild(detail::NodeBase& node)
{
    node.disposing = true;
    ++node.epoch; // unmounts the build's Ref and drops its pending asynchronous result
    auto disposers = std::move(node.disposers);
    node.disposers.clear();
    for (auto& d : disposers) {
        try {
            d();
        } catch (...) {
            warnAboutCurrentException("a disposal callback");
        }
    }
    auto dependencies = std::move(node.dependencies);
    node.dependencies.clear();
    for (auto& d : dependencies) {
        auto dep = d.node.lock();
        auto edge = d.edge.lock();
        if (dep && edge && !dep->removed) {
            // Switched off as well as removed: a notify already walking its copy could otherwise
            // dirty the next build through an edge of the old one.
            edge->active = false;
            removeListener(*dep, edge);
        }
    }
    // Holds end with their build; links left over from it are recognised by their epoch and
    // ignored.
    node.keepAlive = 0;
    try {
        node.releaseBuild();
    } catch (...) {
        warnAboutCurrentException("disposing a controller");
    }
    node.disposing = false;
    // Listeners still need the old value to tell whether the rebuild changed anything.
    if (node.listeners.empty())
        node.dropValue();
}

// Marks dependents as possibly stale, not dirty, since a rebuild may leave the value unchanged.
// With A read by B and B by C, dirtying A marks B and C; if A's rebuild notifies nobody, both keep
// their builds. The maybeStale test also stops a second visit to a node reachable by two paths.
void ProviderContainer::propagateStale(detail::NodeBase& node)
{
    const auto listeners = node.listeners;
    for (const auto& l : listeners) {
        if (!l->active || l->kind != detail::Listener::Kind::dependency)
            continue;
        auto dependent = l->dependent.lock();
        if (!dependent || dependent->removed || !dependent->built || dependent->dirty || dependent->maybeStale
            || dependent->building)
            continue;
        dependent->maybeStale = true;
        queueRefresh(*dependent);
        propagateStale(*dependent);
    }
}

void ProviderContainer::addListener(detail::NodeBase& node, std::shared_ptr<detail::Listener> listener)
{
    node.listeners.push_back(std::move(listener));
}

void ProviderContainer::removeListener(detail::NodeBase& node, const std::shared_ptr<detail::Listener>& listener)
{
    auto& ls = node.listeners;
    ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
    if (ls.empty())
        queueDisposalCheck(node);
}

// Makes the listener through which a dependency dirties its dependent, on an error as well as on a
// new value. It holds the dependent weakly, so the dependency's listener list does not keep it
// alive.
std::shared_ptr<detail::Listener> ProviderContainer::dependencyEdge(detail::NodeBase& dependent)
{
    auto edge = std::make_shared<detail::Listener>();
    edge->kind = detail::Listener::Kind::dependency;
    edge->dependent = dependent.weak_from_this();
    std::weak_ptr<detail::NodeBase> weak = edge->dependent;
    edge->onChange = [weak](const void*, const void*) {
        if (auto d = weak.lock())
            d->container.markDirty(*d);
    };
    edge->onError = [weak](std::exception_ptr) {
        if (auto d = weak.lock())
            d->container.markDirty(*d);
    };
    return edge;
}

void ProviderContainer::addDependency(detail::NodeBase& dependent, detail::NodeBase& dependency,
                                      std::shared_ptr<detail::Listener> edge)
{
    // The dependency's listener list owns the edge; the dependent keeps only weak pointers to the
    // edge and the node.
    dependent.dependencies.push_back({dependency.weak_from_this(), edge});
    addListener(dependency, std::move(edge));
}

// A null next means failure and selects onError. A listener added during the call is not in the
// copy and waits for the next change; one closed meanwhile is skipped by its active flag.
void ProviderContainer::notify(detail::NodeBase& node, const void* previous, const void* next, std::exception_ptr error)
{
    auto keep = node.shared_from_this();
    const auto listeners = node.listeners;
    // Dependents first, so that a listener reading one of them sees it marked stale.
    for (const auto kind : {detail::Listener::Kind::dependency, detail::Listener::Kind::external}) {
        for (const auto& l : listeners) {
            if (!l->active || l->kind != kind)
                continue;
            try {
                if (next) {
                    if (l->onChange)
                        l->onChange(previous, next);
                } else if (l->onError) {
                    l->onError(error);
                }
            } catch (...) {
                warnAboutCurrentException("a provider listener");
            }
        }
    }
}

void ProviderContainer::beginBuild(detail::NodeBase& node)
{
    node.building = true;
    node.dirty = false;
    node.maybeStale = false;
    node.invalidateAfterBuild = false;
    // Raised here too because a first build has not been through disposeBuild. On a rebuild, epoch
    // 3 becomes 4 at disposal and 5 here.
    ++node.epoch;
}

void ProviderContainer::finishBuild(detail::NodeBase& node)
{
    node.building = false;
    node.built = true;
    node.buildOrder = ++buildCounter_;
    queueDisposalCheck(node);
}

// Must follow finishBuild: while building is set, markDirty would only raise the flag again.
void ProviderContainer::afterBuild(detail::NodeBase& node)
{
    if (node.invalidateAfterBuild) {
        node.invalidateAfterBuild = false;
        markDirty(node);
    }
}

void ProviderContainer::queueRefresh(detail::NodeBase& node)
{
    // A node may be queued several times; once it is refreshed, flush finds it neither dirty nor
    // stale and skips the repeats.
    refreshQueue_.push_back(node.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::queueDisposalCheck(detail::NodeBase& node)
{
    if (!node.autoDispose || !node.listeners.empty() || node.keepAlive > 0)
        return;
    disposalChecks_.push_back(node.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::scheduleFlush()
{
    if (flushPosted_ || ending_)
        return;
    flushPosted_ = true;
    // With loop_ as the context object, Qt discards the queued call once loop_ is destroyed.
    QMetaObject::invokeMethod(
        &loop_, [this] { flush(); }, Qt::QueuedConnection);
}

void ProviderContainer::flush()
{
    flushPosted_ = false;
    if (ending_)
        return;
    for (int round = 0; round < kMaxFlushRounds && !refreshQueue_.empty(); ++round) {
        // Work queued during this round lands in the emptied queue and is handled by the next
        // round.
        const auto queue = std::exchange(refreshQueue_, {});
        for (const auto& weak : queue) {
            auto node = weak.lock();
            if (!node || node->removed || node->building || !(node->dirty || node->maybeStale))
                continue;
            if (!node->hasExternalListener())
                continue; // rebuilt lazily by its next reader
            try {
                ensureFresh(*node);
            } catch (...) {
                warnAboutCurrentException("rebuilding a provider");
            }
        }
    }
    if (!refreshQueue_.empty())
        scheduleFlush();

    // Checked after the rebuilds, because a rebuild drops its edges and may take them again.
    // Destroying a node releases its dependencies, whose own checks wait for the next flush, so an
    // unused chain of three goes over three loop turns.
    const auto checks = std::exchange(disposalChecks_, {});
    for (const auto& weak : checks) {
        auto node = weak.lock();
        if (!node || node->removed || !node->autoDispose || !node->listeners.empty() || node->keepAlive > 0
            || node->building || node->disposing)
            continue;
        destroyNode(node);
    }
}

void ProviderContainer::destroyNode(const std::shared_ptr<detail::NodeBase>& node)
{
    if (node->built && !node->dirty)
        disposeBuild(*node);
    node->removed = true;
    try {
        node->releaseNode();
    } catch (...) {
        warnAboutCurrentException("releasing a provider");
    }
    node->dropValue();
    // Detaching drops the table's reference, so it comes last; the caller's pointer still holds
    // the node.
    if (node->detach)
        node->detach();
}

void ProviderContainer::invalidateNodes(std::vector<std::shared_ptr<detail::NodeBase>> nodes)
{
    // Newest builds first, so that a dependent built after its dependency is disposed before it.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a->buildOrder > b->buildOrder; });
    for (auto& node : nodes)
        markDirty(*node);
}

std::shared_ptr<detail::NodeBase>
ProviderContainer::single(const void* id, const std::function<std::shared_ptr<detail::NodeBase>()>& make)
{
    if (auto it = singles_.find(id); it != singles_.end())
        return it->second;
    // An empty make turns the call into a plain lookup that gives null for an unknown id.
    if (!make)
        return nullptr;
    if (ending_)
        throw ProviderError("a provider was read while the container is ending");
    auto node = make();
    detail::NodeBase* raw = node.get();
    // The raw pointer is only compared, so a newer node under the same id is not erased. Capturing
    // the shared pointer would make the node own itself.
    node->detach = [this, id, raw] {
        if (auto it = singles_.find(id); it != singles_.end() && it->second.get() == raw)
            singles_.erase(it);
    };
    singles_.emplace(id, node);
    return node;
}

const void* ProviderContainer::overrideFor(const void* id) const
{
    auto it = overrides_.find(id);
    return it == overrides_.end() ? nullptr : it->second.get();
}

std::vector<std::shared_ptr<detail::NodeBase>> ProviderContainer::allNodes() const
{
    // Owning copies, so callers can dispose nodes while the tables change.
    std::vector<std::shared_ptr<detail::NodeBase>> out;
    for (const auto& [id, node] : singles_)
        out.push_back(node);
    for (const auto& [id, table] : families_) {
        auto nodes = table->nodes();
        out.insert(out.end(), nodes.begin(), nodes.end());
    }
    return out;
}

} // namespace nalvo
