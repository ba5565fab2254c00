/*
 * Exercises the provider containers of the reactive library through small graphs of providers,
 * checking when values are built, recomputed, reported and disposed. Each group of tests keeps its
 * providers and its counters or logs in a namespace of its own; because these are globals, a test
 * that compares them exactly resets them first. Invalidation and its disposal callbacks take
 * effect inside the call, while rebuilds for listeners and automatic disposal wait for the event
 * loop, so the tests assert both before and after turn(). Asynchronous cases go through Deferred,
 * which lets a test settle a request at an exact moment and resumes the waiting coroutine on the
 * spot.
 */
#include "libs/reactive/providers.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nalvo;

namespace {

// One turn of the event loop: the container's posted rebuilds and disposals run.
void turn()
{
    QCoreApplication::processEvents();
}

// A result that the test hands over when it chooses.
template <typename T>
class Deferred {
public:
    // Copies of a Deferred share one State, so resolving the copy in the test's hands settles the
    // one a coroutine is waiting on.
    void resolve(T value)
    {
        state_->value = std::move(value);
        wake();
    }
    void reject(const std::string& why)
    {
        state_->error = std::make_exception_ptr(std::runtime_error(why));
        wake();
    }
    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<typename Deferred::State> s;
            // An already settled result skips suspension. This matters when resolve or reject ran
            // before the await, since wake() then found no waiter to resume.
            bool await_ready() const { return s->value || s->error; }
            // There is room for one waiter: a second coroutine awaiting the same Deferred would
            // overwrite the first handle, and the first would not be resumed.
            void await_suspend(std::coroutine_handle<> h) { s->waiter = h; }
            T await_resume()
            {
                if (s->error)
                    std::rethrow_exception(s->error);
                // The value is copied out and stays in the state.
                return *s->value;
            }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    void wake()
    {
        // The handle is taken out before it is resumed, so a second resolve or reject cannot
        // resume the same suspension again. The coroutine runs inside this call up to its next
        // suspension, which is why tests can check states right after resolve() without a turn.
        if (auto h = std::exchange(state_->waiter, {}))
            h.resume();
    }
    // The awaiter holds its own reference to this state, so the state survives even if the
    // Deferred itself is gone while a coroutine waits.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Expects a non-null pointer to something derived from std::exception; another type would leave
// this function as a throw.
std::string messageOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

// A chat-like key: compared by value, hashed by our own function.
struct Key {
    bool isGroup = false;
    std::string id;
    // Both members take part, so a group and a single chat with the same id are different keys.
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    // The group flag flips the lowest bit, so {false, "a"} and {true, "a"} get different hashes.
    // It leaves the equality of equal keys intact, as the same two fields are used.
    std::size_t operator()(const Key& k) const { return std::hash<std::string>()(k.id) ^ (k.isGroup ? 1u : 0u); }
};

// A model without operator==.
struct Model {
    int x = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Equality detection decides whether a recomputed value counts as a change; a wrong answer
// either notifies on every rebuild or fails to compile on a list of models.

static_assert(hasValueEquality<int>);
static_assert(hasValueEquality<std::vector<std::string>>);
static_assert(hasValueEquality<std::optional<Key>>);
static_assert(hasValueEquality<std::map<std::string, std::vector<int>>>);
static_assert(hasValueEquality<std::shared_ptr<Model>>); // identity of the pointer
static_assert(!hasValueEquality<Model>);
// The standard operator== for vectors is declared for element types that cannot be compared and
// fails only when its body is compiled. Asking whether == exists is therefore not enough; the
// trait has to look at the element type.
static_assert(!hasValueEquality<std::vector<Model>>);
static_assert(!hasValueEquality<std::optional<Model>>);
static_assert(!hasValueEquality<std::map<std::string, Model>>);
// Both halves of a pair must be comparable; the int alone does not make it so.
static_assert(!hasValueEquality<std::pair<int, Model>>);
static_assert(hasValueEquality<AsyncValue<std::vector<Model>>>); // compared by identity inside

// ---------------------------------------------------------------------------------------------
// Lazy build and dependents

namespace lazy {
// Shared by all containers in the process, which is what lets the test tell one container's build
// from another's.
int builds = 0;
const Provider<int> answer{[](Ref) {
    ++builds;
    return 42;
}};
} // namespace lazy

TEST(ProviderBuild, RunsOnFirstUseOnlyAndOncePerContainer)
{
    lazy::builds = 0;
    ProviderContainer a;
    EXPECT_EQ(lazy::builds, 0);
    // Asking whether an entry exists must not create it, otherwise the build count below would
    // already have moved.
    EXPECT_FALSE(a.exists(lazy::answer));
    EXPECT_EQ(a.read(lazy::answer), 42);
    EXPECT_EQ(a.read(lazy::answer), 42);
    EXPECT_TRUE(a.exists(lazy::answer));
    EXPECT_EQ(lazy::builds, 1);
    // A second container has entries of its own, so the same provider is built again and the count
    // goes from 1 to 2.
    ProviderContainer b;
    EXPECT_EQ(b.read(lazy::answer), 42);
    EXPECT_EQ(lazy::builds, 2);
}

namespace chain {
const StateProvider<int> counter{[](Ref) { return 1; }};
std::vector<std::string> log;
const Provider<int> doubled{[](Ref ref) {
    const int v = ref.watch(counter) * 2;
    log.push_back("build doubled " + std::to_string(v));
    // v is captured by value, so the disposal line names the value of the build that ends, not
    // that of the build that replaces it.
    ref.onDispose([v] { log.push_back("dispose doubled " + std::to_string(v)); });
    return v;
}};
// Depends on counter only through doubled, so a change of counter has to travel two steps to reach
// the listener.
const Provider<std::string> label{[](Ref ref) { return "n=" + std::to_string(ref.watch(doubled)); }};
} // namespace chain

TEST(ProviderDependents, DisposedAtOnceRebuiltAfterTheDispatchWithPreviousAndNext)
{
    chain::log.clear();
    ProviderContainer c;
    std::vector<std::pair<std::string, std::string>> seen;
    // prev is a pointer so that it can be null when there is no earlier value to hand over.
    auto sub = c.listen(chain::label, [&](const std::string* prev, const std::string& next) {
        seen.emplace_back(prev ? *prev : "<none>", next);
    });
    // Listening built the chain at once (1 * 2 = 2), yet the callback was not called for this
    // initial value.
    EXPECT_EQ(chain::log, (std::vector<std::string>{"build doubled 2"}));

    c.set(chain::counter, 5);
    // By now doubled has already been disposed by the first set, so this one adds no second
    // disposal line.
    c.set(chain::counter, 7);
    // The old value is disposed within set; nothing rebuilds until the loop turns.
    EXPECT_EQ(chain::log, (std::vector<std::string>{"build doubled 2", "dispose doubled 2"}));
    EXPECT_TRUE(seen.empty());

    turn();
    // The intermediate 5 is skipped: one rebuild sees 7, giving 7 * 2 = 14, and the listener gets
    // "n=2", the last value it could have known, as the previous one.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"n=2", "n=14"}}));
    EXPECT_EQ(chain::log.back(), "build doubled 14");

    // A reader does not wait for the loop: it rebuilds on the spot.
    c.set(chain::counter, 10);
    EXPECT_EQ(c.read(chain::label), "n=20");
    // The read itself delivered the change to the listener, so the turn that follows finds nothing
    // left to do and the count stays at 2.
    EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"n=14", "n=20"}));
    turn();
    EXPECT_EQ(seen.size(), 2u);
}

namespace shell {
const StateProvider<bool> focused{[](Ref) { return true; }};
const StateProvider<int> tab{[](Ref) { return 0; }};
const StateProvider<std::optional<Key>> selected{[](Ref) { return std::optional<Key>(); }};
int visibleBuilds = 0;
const Provider<std::optional<Key>> visible{[](Ref ref) {
    ++visibleBuilds;
    // All three are watched before the condition is evaluated. Inside the && chain, a false left
    // side would skip the remaining watches and the set of dependencies would vary from build to
    // build.
    const bool f = ref.watch(focused);
    const int t = ref.watch(tab);
    const auto s = ref.watch(selected);
    return f && t == 0 && s ? s : std::nullopt;
}};
int downstreamBuilds = 0;
const Provider<bool> anyVisible{[](Ref ref) {
    ++downstreamBuilds;
    return ref.watch(visible).has_value();
}};
} // namespace shell

TEST(ProviderDependents, DerivedValueRecomputedEqualStaysQuietAndSparesItsDependents)
{
    shell::visibleBuilds = shell::downstreamBuilds = 0;
    ProviderContainer c;
    std::vector<std::optional<Key>> changes;
    auto sub = c.listen(shell::visible,
                        [&](const std::optional<Key>*, const std::optional<Key>& next) { changes.push_back(next); });
    // The empty callback gives anyVisible a listener, so it is built here and rebuilt by the loop
    // without a read. That makes downstreamBuilds a measure of how often it is really recomputed.
    auto sub2 = c.listen(shell::anyVisible, [](const bool*, const bool&) {});

    c.set(shell::selected, std::optional<Key>(Key{false, "42"}));
    turn();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (Key{false, "42"}));
    // One build from listen and one from the selection.
    EXPECT_EQ(shell::downstreamBuilds, 2);

    // Tab 2 while unfocused, then focus back: recomputed to nothing twice, one change.
    c.set(shell::focused, false);
    turn();
    c.set(shell::tab, 2);
    turn();
    c.set(shell::focused, true);
    turn();
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), std::nullopt);
    EXPECT_EQ(shell::downstreamBuilds, 3); // only for the one real change

    // Re-selecting an equal key (a fresh object) changes nothing either.
    c.set(shell::tab, 0);
    turn();
    const int buildsBefore = shell::visibleBuilds;
    c.set(shell::selected, std::optional<Key>(Key{false, "42"}));
    turn();
    // The third change came from the tab going back to 0, which made key 42 visible again, not
    // from the selection that followed.
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(shell::visibleBuilds, buildsBefore); // equal state value: nobody told at all
}

namespace selection {
struct Account {
    std::string id;
    int unread = 0;
}; // no operator==
const StateProvider<Account> account{[](Ref) { return Account{"u1", 0}; }};
int builds = 0;
const Provider<std::string> perUser{[](Ref ref) {
    ++builds;
    // The dependency is on the returned id alone. Account has no operator==, so as a whole each
    // new one counts as a change; the string picked here can be compared and stops it.
    return "store of " + ref.watch(account, [](const Account& a) { return a.id; });
}};
} // namespace selection

TEST(ProviderDependents, SelectorLimitsTheDependencyToTheSelectedPart)
{
    selection::builds = 0;
    ProviderContainer c;
    EXPECT_EQ(c.read(selection::perUser), "store of u1");
    std::vector<std::string> ids;
    // The listener is given the selected strings, not the accounts, and is told only when those
    // differ.
    auto sub = c.listen(
        selection::account, [](const selection::Account& a) { return a.id; },
        [&](const std::string* prev, const std::string& next) { ids.push_back((prev ? *prev : "-") + ">" + next); });
    // Only unread moves, from 0 to 5. The id stays "u1", so neither perUser nor the listener
    // reacts.
    c.set(selection::account, selection::Account{"u1", 5});
    EXPECT_EQ(c.read(selection::perUser), "store of u1");
    EXPECT_EQ(selection::builds, 1);
    c.set(selection::account, selection::Account{"u2", 5});
    EXPECT_EQ(c.read(selection::perUser), "store of u2");
    EXPECT_EQ(selection::builds, 2);
    EXPECT_EQ(ids, (std::vector<std::string>{"u1>u2"}));
}

namespace recheck {
const StateProvider<int> x{[](Ref) { return 1; }};
const StateProvider<int> y{[](Ref) { return 0; }};
const Provider<int> m{[](Ref ref) { return ref.watch(x); }};
const Provider<int> d{[](Ref ref) {
    const int fromY = ref.watch(y); // checked before m, whose rebuild invalidates y
    // The selector turns m's step from 1 to 2 into true and true again, so m gives d no reason to
    // rebuild. Only the invalidation of y, made while m is being checked, does.
    return ref.watch(m, [](int v) { return v > 0; }) ? fromY : -1;
}};
} // namespace recheck

TEST(ProviderDependents, AReaderSeesAnInvalidationMadeWhileItsDependenciesAreChecked)
{
    using namespace recheck;
    ProviderContainer c;
    // Runs when m is recomputed with a new value, which in this test happens in the middle of the
    // read of d.
    auto resetY = c.listen(m, [&](const int*, const int&) { c.invalidate(y); });
    c.set(y, 5);
    EXPECT_EQ(c.read(d), 5);
    // d is only possibly stale; checking m wakes the listener, which invalidates y.
    c.set(x, 2);
    // y was checked first and still held 5 then. Invalidating it brings back its builder's 0, so a
    // check that did not look at y again would return the outdated 5.
    EXPECT_EQ(c.read(d), 0);
}

namespace identity {
const StateProvider<std::shared_ptr<Model>> shared{[](Ref) { return std::make_shared<Model>(); }};
const StateProvider<Model> plain{[](Ref) { return Model{}; }};
const StateProvider<std::optional<Model>> maybe{[](Ref) { return std::optional<Model>(); }};
} // namespace identity

TEST(ProviderDependents, ValuesWithoutEqualityCompareByIdentity)
{
    ProviderContainer c;
    int sharedChanges = 0, plainChanges = 0;
    auto s1 = c.listen(identity::shared, [&](auto*, auto&) { ++sharedChanges; });
    auto s2 = c.listen(identity::plain, [&](auto*, auto&) { ++plainChanges; });
    const auto same = c.read(identity::shared);
    // The same pointer is set again, so the pointers compare equal and no listener is called.
    c.set(identity::shared, same);
    EXPECT_EQ(sharedChanges, 0);
    c.set(identity::shared, std::make_shared<Model>(*same)); // equal content, other object
    EXPECT_EQ(sharedChanges, 1);
    c.set(identity::plain, Model{}); // no way to tell equal: a change
    EXPECT_EQ(plainChanges, 1);

    int maybeChanges = 0;
    // std::optional<Model> has no usable equality, but its empty state can still be recognised
    // without comparing models.
    auto s3 = c.listen(identity::maybe, [&](auto*, auto&) { ++maybeChanges; });
    c.set(identity::maybe, std::nullopt); // nothing replaced by nothing
    EXPECT_EQ(maybeChanges, 0);
    c.set(identity::maybe, Model{1});
    // The content equals that of the line before, but two present models cannot be compared, so
    // both sets count.
    c.set(identity::maybe, Model{1});
    EXPECT_EQ(maybeChanges, 2);
}

namespace cycle {
// Declared ahead so that b can name a before its definition. A const object at namespace scope has
// internal linkage by default, hence the extern. The lambdas use the names only when a build runs,
// after both providers have been constructed.
extern const Provider<int> a;
const Provider<int> b{[](Ref ref) { return ref.watch(a) + 1; }};
const Provider<int> a{[](Ref ref) { return ref.watch(b) + 1; }};
} // namespace cycle

TEST(ProviderBuild, FailuresAreKeptAndACycleFailsInsteadOfRecursing)
{
    ProviderContainer c;
    EXPECT_THROW(c.read(cycle::a), ProviderError);
    // The second read meets the stored failure and throws the same type again.
    EXPECT_THROW(c.read(cycle::a), ProviderError);
}

// ---------------------------------------------------------------------------------------------
// Auto-disposal and keep-alive

namespace autodispose {
int builds = 0, disposals = 0;
const Provider<int> temp{[](Ref ref) {
                             ++builds;
                             ref.onDispose([] { ++disposals; });
                             // Returning the counter makes the value tell which build produced it.
                             return builds;
                         },
                         Disposal::autoDispose};
const Provider<int> kept{[](Ref ref) {
    ++builds;
    ref.onDispose([] { ++disposals; });
    return builds;
}};
} // namespace autodispose

TEST(ProviderAutoDispose, GoesOneLoopTurnAfterTheLastListenerLeft)
{
    using namespace autodispose;
    builds = disposals = 0;
    ProviderContainer c;
    auto first = c.listen(temp, [](auto*, auto&) {});
    auto second = c.listen(temp, [](auto*, auto&) {});
    first.close();
    turn();
    EXPECT_EQ(disposals, 0); // one listener is left
    second.close();
    EXPECT_EQ(disposals, 0); // not inside the call
    // A listener that comes back in the same turn keeps the entry.
    auto again = c.listen(temp, [](auto*, auto&) {});
    turn();
    EXPECT_EQ(disposals, 0);
    EXPECT_EQ(builds, 1);
    again.close();
    turn();
    EXPECT_EQ(disposals, 1);
    EXPECT_FALSE(c.exists(temp));
    // The count was 1, so 2 proves a new build.
    EXPECT_EQ(c.read(temp), 2); // built anew; read alone does not keep it
    turn();
    EXPECT_EQ(disposals, 2);

    // A provider that is not auto-disposed stays without listeners.
    builds = disposals = 0;
    {
        // The subscription ends with this scope, leaving kept without a listener.
        auto s = c.listen(kept, [](auto*, auto&) {});
    }
    turn();
    EXPECT_EQ(disposals, 0);
    EXPECT_TRUE(c.exists(kept));
}

TEST(ProviderAutoDispose, WidgetWatchEndsWithItsOwnerAndNeverCallsAfterwards)
{
    const StateProvider<int> source{[](Ref) { return 1; }, Disposal::autoDispose};
    ProviderContainer c;
    std::vector<int> values;
    auto* owner = new QObject;
    // Unlike listen, watch calls back at once with the current value, hence the 1 ahead of the 2.
    // No subscription is returned to the caller here; the owner's lifetime bounds the watch.
    c.watch(owner, source, [&](int v) { values.push_back(v); });
    c.set(source, 2);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    delete owner;
    turn();
    EXPECT_FALSE(c.exists(source)); // the watch was what kept it
    // Setting works on a provider whose entry is gone, but the callback of the deleted owner must
    // not hear of it.
    c.set(source, 3);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
}

namespace chats {
std::vector<std::string> log;
struct Chat {
    std::string id;
    int generation = 0;
};
int generation = 0;
const ProviderFamily<Key, std::shared_ptr<Chat>, KeyHash> controllers{
    [](Ref ref, const Key& key) {
        // Overrides the automatic disposal given below for this entry. The returned link is
        // dropped, and that does not release the entry; closing a link does.
        ref.keepAlive();
        auto chat = std::make_shared<Chat>(Chat{key.id, ++generation});
        log.push_back("open " + key.id);
        // The id is copied into the callback, which runs long after the build and so must not rely
        // on the key reference.
        ref.onDispose([id = key.id] { log.push_back("close " + id); });
        return chat;
    },
    Disposal::autoDispose};
} // namespace chats

TEST(ProviderFamilyEntries, KeptAliveUntilTheWholeFamilyIsInvalidatedLatestFirst)
{
    chats::log.clear();
    chats::generation = 0;
    ProviderContainer c;
    const auto a = c.read(chats::controllers(Key{false, "a"}));
    const auto g = c.read(chats::controllers(Key{true, "a"})); // other key: same id, a group
    const auto b = c.read(chats::controllers(Key{false, "b"}));
    turn();
    turn();
    // Two turns without a listener have passed; the same pointer shows that keepAlive held the
    // entry.
    EXPECT_EQ(c.read(chats::controllers(Key{false, "a"})), a); // kept, not rebuilt
    EXPECT_NE(a, g);
    EXPECT_TRUE(c.exists(chats::controllers(Key{false, "b"})));
    EXPECT_FALSE(c.exists(chats::controllers(Key{false, "c"}))); // asking builds nothing

    // One entry alone.
    c.invalidate(chats::controllers(Key{false, "b"}));
    // Already logged before a turn: invalidating an entry runs its disposal within the call.
    EXPECT_EQ(chats::log.back(), "close b");
    EXPECT_TRUE(c.exists(chats::controllers(Key{false, "a"})));

    chats::log.clear();
    c.read(chats::controllers(Key{false, "b"}));
    c.invalidate(chats::controllers);
    // "a", the group "a" and then the reopened "b" are live in build order, so they close as b,
    // group a, a. The log holds only the id, which is why "close a" appears twice.
    EXPECT_EQ(chats::log, (std::vector<std::string>{"open b", "close b", "close a", "close a"}));
    turn();
    EXPECT_FALSE(c.exists(chats::controllers(Key{false, "a"})));
    const auto fresh = c.read(chats::controllers(Key{false, "a"}));
    EXPECT_NE(fresh, a);
    // Generations 1 to 3 went to a, the group a and b, 4 to the reopened b, so this build is the
    // fifth.
    EXPECT_EQ(fresh->generation, 5);
}

TEST(ProviderAutoDispose, ClosingTheKeepAliveLinkLetsTheEntryGo)
{
    KeepAliveLink link;
    int disposals = 0;
    // The lambdas refer to link and disposals by reference. Both are declared before the container
    // and so outlive it, including disposals run at its end.
    const Provider<int> held{[&](Ref ref) {
                                 link = ref.keepAlive();
                                 ref.onDispose([&] { ++disposals; });
                                 return 1;
                             },
                             Disposal::autoDispose};
    ProviderContainer c;
    c.read(held);
    turn();
    EXPECT_EQ(disposals, 0);
    link.close();
    // A second close has no further effect; the disposal is still counted once.
    link.close();
    turn();
    EXPECT_EQ(disposals, 1);
}

// ---------------------------------------------------------------------------------------------
// Disposal order and re-entrant invalidation

namespace order {
std::vector<std::string> log;
// upstream is null for the first of the chain. Both pointers are captured as they are, so they
// must stay valid for as long as the provider is used: here they are string literals and
// namespace-scope providers.
Provider<int> make(const char* name, const Provider<int>* upstream)
{
    return Provider<int>([name, upstream](Ref ref) {
        // Adds one per level: base gives 0, middle 1 and top 2.
        const int v = upstream ? ref.watch(*upstream) + 1 : 0;
        ref.onDispose([name] { log.push_back(name); });
        return v;
    });
}
const Provider<int> base = make("base", nullptr);
const Provider<int> middle = make("middle", &base);
const Provider<int> top = make("top", &middle);
const Provider<int> lone = make("lone", nullptr);
} // namespace order

TEST(ProviderDisposal, ContainerEndDisposesInReverseBuildOrder)
{
    order::log.clear();
    {
        ProviderContainer c;
        EXPECT_EQ(c.read(order::top), 2); // top starts first but finishes last
        c.read(order::lone);
    }
    // Builds finish in the order base, middle, top, lone. Ending in reverse lets a dependent be
    // disposed while what it was built on is still there.
    EXPECT_EQ(order::log, (std::vector<std::string>{"lone", "top", "middle", "base"}));
}

namespace teardown {
class Settable : public AsyncNotifier<int> {
public:
    // There is nothing to wait for, so the value is available as soon as the provider is read.
    QCoro::Task<int> build(Ref) override { co_return 1; }
    void put(int v) { setState(AsyncValue<int>::data(v)); }
};
const AsyncNotifierProvider<Settable> settable;
const Provider<int> closer{[](Ref ref) {
    // read takes the value without making closer a dependent, so the test's put(2) does not
    // dispose it early and trigger the write below.
    auto target = ref.read(settable).isData() ? ref.container().notifier(settable) : nullptr;
    ref.onDispose([target] { target->put(5); }); // a late write from a disposal
    return 0;
}};
} // namespace teardown

TEST(ProviderDisposal, NothingIsToldWhileTheContainerEnds)
{
    int told = 0;
    // Declared outside the block so that it is still held when the container has gone.
    Subscription outliving; // never called after the end, and closing it touches nothing
    {
        ProviderContainer c;
        outliving = c.listen(teardown::settable, [&](auto*, auto&) { ++told; });
        c.read(teardown::closer);
        c.notifier(teardown::settable)->put(2);
        EXPECT_EQ(told, 1);
    }
    // The put(5) from closer's disposal did reach the controller during teardown, but no listener
    // was called for it.
    EXPECT_EQ(told, 1);
    outliving.close();
}

namespace logout {
// Fifteen account-scoped providers of mixed kinds, each logging its disposal.
std::vector<std::string> disposed;

class Holder : public Notifier<int> {
public:
    explicit Holder(std::string name) : Notifier<int>(0), name_(std::move(name)) {}
    void bump() { setState(state() + 1); }

protected:
    // Controllers log through this hook, while the state providers below log through onDispose.
    // Both kinds land in one list, so their relative order can be compared.
    void dispose() override { disposed.push_back(name_); }

private:
    std::string name_;
};

StateProvider<int> state(std::string name)
{
    // name is copied into the builder and again into its disposal callback, as the parameter is
    // gone once this function returns.
    return StateProvider<int>([name](Ref ref) {
        ref.onDispose([name] { disposed.push_back(name); });
        return 0;
    });
}
NotifierProvider<Holder> controller(std::string name)
{
    return NotifierProvider<Holder>([name](Ref) { return std::make_shared<Holder>(name); });
}

const StateProvider<int> resetSignal{[](Ref) { return 0; }};
const NotifierProvider<Holder> p1 = controller("p1");
const NotifierProvider<Holder> p2 = controller("p2");
const NotifierProvider<Holder> p3 = controller("p3");
const NotifierProvider<Holder> p4 = controller("p4");
const NotifierProviderFamily<int, Holder> p5{
    [](Ref, int key) { return std::make_shared<Holder>("p5." + std::to_string(key)); }};
const NotifierProvider<Holder> p6 = controller("p6");
const StateProvider<int> p7 = state("p7");
const StateProvider<int> p8 = state("p8");
const StateProvider<int> p9 = state("p9");
const StateProvider<int> p10 = state("p10");
const StateProvider<int> p11 = state("p11");
const StateProvider<int> p12 = state("p12");
const StateProvider<int> p13 = state("p13");
const StateProvider<int> p14 = state("p14");
const StateProvider<int> p15 = state("p15");
// Watches p5(2) but not p5(1), so only one of the two family entries has a dependent.
const Provider<int> total{
    [](Ref ref) { return ref.watch(p1) + ref.watch(p3) + ref.watch(p7) + ref.watch(p15) + ref.watch(p5(2)); }};
} // namespace logout

TEST(ProviderInvalidation, ManyProvidersInvalidatedFromInsideAListener)
{
    using namespace logout;
    disposed.clear();
    ProviderContainer c;
    for (auto* p : {&p7, &p8, &p9, &p10, &p11, &p12, &p13, &p14, &p15})
        c.set(*p, 5);
    c.notifier(p1)->bump();
    c.notifier(p3)->bump();
    c.notifier(p5(1))->bump();
    c.notifier(p5(2))->bump();
    // These are read only to have them built, so that invalidating them has something to dispose.
    for (auto* p : {&p2, &p4, &p6})
        c.read(*p);
    EXPECT_EQ(c.read(total), 1 + 1 + 5 + 5 + 1);

    std::vector<int> totals;
    auto watchTotal = c.listen(total, [&](const int*, const int& next) { totals.push_back(next); });
    std::vector<int> p7Values;
    auto watchP7 = c.listen(p7, [&](const int*, const int& next) { p7Values.push_back(next); });
    int later = 0;
    auto reset = c.listen(resetSignal, [&](const int*, const int&) {
        c.invalidate(p1);
        c.invalidate(p2);
        c.invalidate(p3);
        c.invalidate(p4);
        c.invalidate(p5);
        c.invalidate(p6);
        for (auto* p : {&p7, &p8, &p9, &p10, &p11, &p12, &p13, &p14, &p15})
            c.invalidate(*p);
        // resetSignal is in the middle of reporting its change to 1 here. The invalidation sends
        // it back to its builder's 0 without cutting that report short.
        c.invalidate(resetSignal); // even the one being notified
    });
    auto after = c.listen(resetSignal, [&](const int*, const int&) { ++later; });

    c.update(resetSignal, [](int v) { return v + 1; });
    // Compared before a turn: the disposals ran inside the listener, in the order of the
    // invalidate calls. Within p5 the entry built last, p5.2, goes first.
    EXPECT_EQ(disposed,
              (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5.2", "p5.1", "p6", "p7", "p8", "p9", "p10", "p11",
                                        "p12", "p13", "p14", "p15"}));
    EXPECT_EQ(later, 1); // later listeners of the same change are still told
    turn();
    // Five of its dependencies were invalidated, yet total was rebuilt once and went from 13
    // straight to 0.
    EXPECT_EQ(totals, (std::vector<int>{0}));
    EXPECT_EQ(p7Values, (std::vector<int>{0}));
    EXPECT_EQ(c.read(resetSignal), 0);
    EXPECT_EQ(c.notifier(p5(1))->state(), 0);
    for (auto* p : {&p8, &p9, &p10, &p11, &p12, &p13, &p14, &p15})
        EXPECT_EQ(c.read(*p), 0);
}

namespace listening {
const StateProvider<int> visible{[](Ref) { return 0; }};
class Chat : public Notifier<std::vector<int>> {
public:
    // The base starts with an empty list because the immediate callback below reads state() while
    // this constructor is still running.
    explicit Chat(Ref ref) : Notifier<std::vector<int>>({}), ref_(ref)
    {
        ref.listen(visible,
                   [this](const int* prev, const int& next) {
                       auto seen = state();
                       // Encodes the call in one number: without a previous value it is -next,
                       // otherwise prev * 100 + next. A change from 0 to 3 gives 3, and a first
                       // call with 4 gives -4.
                       seen.push_back(prev ? *prev * 100 + next : -next);
                       setState(std::move(seen));
                   },
                   {.fireImmediately = true});
    }
    Ref ref_;
};
const NotifierProvider<Chat> chat{[](Ref ref) { return std::make_shared<Chat>(ref); }};
} // namespace listening

TEST(ProviderInvalidation, ListenersMadeInABuildEndWithItAndItsRefGoesStale)
{
    using namespace listening;
    ProviderContainer c;
    // Holding the pointer keeps the object alive after the invalidation, so its state can still be
    // inspected below.
    const auto first = c.notifier(chat);
    c.set(visible, 3);
    EXPECT_EQ(first->state(), (std::vector<int>{0, 3})); // -0, then 0 → 3

    c.invalidate(chat);
    EXPECT_FALSE(first->mounted());
    EXPECT_FALSE(first->ref_.mounted());
    EXPECT_THROW(first->ref_.read(visible), ProviderError);
    c.set(visible, 4); // the disposed controller hears nothing more
    EXPECT_EQ(first->state(), (std::vector<int>{0, 3}));

    const auto second = c.notifier(chat);
    // This provider's builder makes a new controller for each build, unlike the AsyncNotifier test
    // further down, where the controller survives.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->state(), (std::vector<int>{-4}));
}

TEST(ProviderInvalidation, AThrowingListenerNeitherEscapesNorSilencesTheOthers)
{
    const StateProvider<int> value{[](Ref) { return 0; }};
    ProviderContainer c;
    int told = 0;
    // Registered first, so that it throws before the second listener has had its turn.
    auto bad = c.listen(value, [](const int*, const int&) { throw std::runtime_error("listener failed"); });
    auto good = c.listen(value, [&](const int*, const int&) { ++told; });
    EXPECT_NO_THROW(c.set(value, 1));
    EXPECT_EQ(told, 1);
}

// ---------------------------------------------------------------------------------------------
// Overrides

namespace overrides {
// The return type is spelled out because a body that only throws would be deduced as void.
const Provider<std::string> store{[](Ref) -> std::string { throw std::runtime_error("store not given"); }};
int dependentBuilds = 0;
// Has no error handling of its own, so a failure of store becomes the failure of this build.
const Provider<std::string> user{[](Ref ref) {
    ++dependentBuilds;
    return "user in " + ref.watch(store);
}};
const ProviderFamily<int, int> squares{[](Ref, int k) { return k * k; }};
class Counter : public Notifier<int> {
public:
    explicit Counter(int start) : Notifier<int>(start) {}
};
const NotifierProvider<Counter> counter{[](Ref) { return std::make_shared<Counter>(0); }};
const FutureProvider<int> fetched{[](Ref) -> QCoro::Task<int> { throw std::runtime_error("no network"); }};
} // namespace overrides

TEST(ProviderOverrides, ReplaceValueOrBuilderPerContainer)
{
    using namespace overrides;
    dependentBuilds = 0;
    {
        ProviderContainer plain;
        try {
            plain.read(user);
            FAIL() << "an unset store must fail its readers";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "store not given");
        }
        // dependentBuilds stays at 1: the reader gets the stored exception again, with its
        // original type and message.
        EXPECT_THROW(plain.read(user), std::runtime_error); // kept, not retried
        EXPECT_EQ(dependentBuilds, 1);
    }
    // Covers replacing a value, a family's builder, a controller's builder and an asynchronous
    // result. The overrides belong to this container; the one above still ran the original store.
    ProviderContainer c(
        {store.overrideWithValue(std::string("prefs")), squares.overrideWith([](Ref, int k) { return -k; }),
         counter.overrideWith([](Ref) { return std::make_shared<Counter>(7); }), fetched.overrideWithValue(9)});
    EXPECT_EQ(c.read(user), "user in prefs");
    EXPECT_EQ(c.read(squares(3)), -3);
    EXPECT_EQ(c.read(counter), 7);
    // The given 9 is data at once, with no task to wait for.
    const auto r = c.read(fetched);
    ASSERT_TRUE(r.isData());
    EXPECT_EQ(*r.dataPtr(), 9);
}

// ---------------------------------------------------------------------------------------------
// Asynchronous providers

namespace remote {
std::vector<Deferred<std::vector<int>>> requests;

QCoro::Task<std::vector<int>> fetch()
{
    Deferred<std::vector<int>> d;
    // The stored copy shares its state with the local one that is awaited. Requests are numbered
    // by the order of the fetch calls, which is how the tests address them.
    requests.push_back(d);
    co_return co_await d;
}

class Loader : public AsyncNotifier<std::vector<int>> {
public:
    // Counted in the object itself, so a 2 shows that one controller was built twice rather than
    // that a second one was made.
    int builds = 0;
    int disposals = 0;

    QCoro::Task<std::vector<int>> build(Ref ref) override
    {
        ++builds;
        ref.onDispose([this] { ++disposals; });
        co_return co_await fetch();
    }

    // A visible reload: loading with the previous list, then the new list or the failure.
    QCoro::Task<> refresh()
    {
        // Kept in the coroutine frame, so the controller stays alive until the reload is over,
        // even if the container lets go of it meanwhile.
        auto self = shared_from_this();
        finishPendingRebuild();
        // The Ref of the build under which the reload began. The controller can be rebuilt during
        // the await, and ref() would then belong to the new build, so the check below needs this
        // copy.
        const Ref started = ref();
        setState(AsyncValue<std::vector<int>>::loading().withPrevious(state()));
        // Success and failure are both stored first, so that the single mounted check below covers
        // either outcome before the state is touched.
        std::optional<std::vector<int>> list;
        std::exception_ptr failure;
        try {
            list = co_await fetch();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!started.mounted())
            co_return;
        // state() is read after the await and is normally the loading value set above, whose
        // previous list is thereby passed on to the error. The optional is dereferenced only
        // without a failure, when it has been filled.
        setState(failure ? AsyncValue<std::vector<int>>::error(failure).withPrevious(state())
                         : AsyncValue<std::vector<int>>::data(std::move(*list)));
    }
};

const AsyncNotifierProvider<Loader> list;

int computedBuilds = 0;
// id is taken by value, so it lives in the coroutine frame and is still valid after the await. The
// lambda captures nothing, so the coroutine does not depend on the closure either.
const FutureProviderFamily<std::string, std::string> groupInfo{[](Ref ref, std::string id) -> QCoro::Task<std::string> {
                                                                   ++computedBuilds;
                                                                   const auto items = co_await fetch();
                                                                   // The entry may have been disposed while the request
                                                                   // was out. The empty string returned then ends the
                                                                   // coroutine and does not reach a reader.
                                                                   if (!ref.mounted())
                                                                       co_return std::string();
                                                                   co_return id + ":" + std::to_string(items.size());
                                                               },
                                                               Disposal::autoDispose};
} // namespace remote

TEST(AsyncNotifierProvider, LoadsThenKeepsThePreviousListWhileReloading)
{
    using namespace remote;
    requests.clear();
    ProviderContainer c;
    std::vector<AsyncValue<std::vector<int>>> states;
    // With fireImmediately the loading state is recorded first, so the indices below start from
    // it.
    auto sub = c.listen(list, [&](auto*, const AsyncValue<std::vector<int>>& next) { states.push_back(next); },
                        {.fireImmediately = true});
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].isLoading());
    EXPECT_FALSE(states[0].hasValue());
    ASSERT_EQ(requests.size(), 1u);
    requests[0].resolve({1, 2});
    ASSERT_EQ(states.size(), 2u);
    ASSERT_TRUE(states[1].isData());
    EXPECT_EQ(*states[1].dataPtr(), (std::vector<int>{1, 2}));

    auto loader = c.notifier(list);
    // The task starts running at once and sets the reloading state before its first suspension, so
    // states has grown when the call returns. Dropping the returned task does not cancel it.
    loader->refresh();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[2].isReloading());
    EXPECT_EQ(states[2].dataPtr(), nullptr); // not "loaded" while reloading
    EXPECT_EQ(*states[2].valuePtr(), (std::vector<int>{1, 2}));
    requests[1].reject("timed out");
    ASSERT_EQ(states.size(), 4u);
    EXPECT_TRUE(states[3].isError());
    EXPECT_EQ(messageOf(states[3].failure()), "timed out");
    EXPECT_EQ(*states[3].valuePtr(), (std::vector<int>{1, 2})); // still shown after the failure
    // Built without a previous list, unlike states[3], so requireValue has nothing to return and
    // throws the stored failure.
    const auto failedFirst = AsyncValue<std::vector<int>>::error(states[3].failure());
    EXPECT_THROW(failedFirst.requireValue(), std::runtime_error);
}

TEST(AsyncNotifierProvider, InvalidationDropsTheLateResultAndRebuildsOnTheSameController)
{
    using namespace remote;
    requests.clear();
    ProviderContainer c;
    std::vector<AsyncValue<std::vector<int>>> states;
    auto sub = c.listen(list, [&](auto*, const AsyncValue<std::vector<int>>& next) { states.push_back(next); });
    const auto loader = c.notifier(list);
    requests[0].resolve({1});
    // No fireImmediately here, so the initial loading state was not recorded and the data is the
    // first entry.
    ASSERT_EQ(states.size(), 1u);

    loader->refresh(); // a reload is under way…
    c.invalidate(list); // …when the account is reset
    EXPECT_EQ(loader->disposals, 1);
    turn();
    // Request 0 was the first build, 1 the reload and 2 the rebuild.
    ASSERT_EQ(requests.size(), 3u); // the rebuild asked again
    EXPECT_EQ(loader->builds, 2);
    EXPECT_EQ(c.notifier(list), loader);
    const auto before = states.size();
    EXPECT_TRUE(states.back().isLoading());
    EXPECT_FALSE(states.back().hasValue()); // the old account's list is not carried over

    // The reload's Ref is unmounted although its controller lives on, so refresh() returns before
    // setState.
    requests[1].resolve({9, 9, 9}); // the old reload's answer: dropped
    EXPECT_EQ(states.size(), before);
    requests[2].resolve({4});
    EXPECT_EQ(*c.read(list).dataPtr(), (std::vector<int>{4}));
}

TEST(FutureProvider, FamilyEntryLoadsFailsAndIgnoresAnAnswerForADisposedBuild)
{
    using namespace remote;
    requests.clear();
    computedBuilds = 0;
    ProviderContainer c;
    // Held until the end of the test. The request is already out when the call returns, so
    // requests[0] can be resolved below.
    auto waiting = c.future(groupInfo("g1")); // starts the build and keeps the entry while it waits
    EXPECT_TRUE(c.read(groupInfo("g1")).isLoading());
    requests[0].resolve({1, 2, 3});
    EXPECT_EQ(*c.read(groupInfo("g1")).dataPtr(), "g1:3");

    // The entry is disposed (nothing listens) while its request is still out.
    c.read(groupInfo("g2"));
    turn();
    EXPECT_FALSE(c.exists(groupInfo("g2")));
    requests[1].resolve({1}); // finds its build unmounted: no effect, no crash
    EXPECT_TRUE(c.read(groupInfo("g2")).isLoading()); // a fresh build, a fresh request
    // One build for g1 and two for g2, before and after its disposal.
    EXPECT_EQ(computedBuilds, 3);
    requests[2].reject("group gone");
    const auto failed = c.read(groupInfo("g2"));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(messageOf(failed.failure()), "group gone");
}

TEST(FutureProvider, AwaitingTheValueSurvivesARebuildAndFailsWhenTheContainerEnds)
{
    using namespace remote;
    requests.clear();
    struct Outcome {
        bool done = false;
        std::string value;
        std::string error;
    };
    // id and out are copied into the coroutine frame. c is a reference, and is used only before
    // the suspension, so the coroutine can still finish after the container has been destroyed.
    auto run = [](ProviderContainer& c, std::string id, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            const auto entry = groupInfo(std::move(id));
            out->value = co_await c.future(entry);
        } catch (const std::exception& e) {
            out->error = e.what();
        }
        out->done = true;
    };
    auto first = std::make_shared<Outcome>();
    {
        ProviderContainer c;
        run(c, "g1", first);
        c.invalidate(groupInfo("g1")); // the first request's answer will be for a disposed build
        turn();
        // Answers the disposed build. The awaiting coroutine must not receive its empty string and
        // has to go on waiting for the rebuild.
        requests[0].resolve({1});
        turn();
        EXPECT_FALSE(first->done);
        ASSERT_EQ(requests.size(), 2u);
        requests[1].resolve({1, 2});
        turn();
        EXPECT_TRUE(first->done);
        // The two items come from the second request; the first one's single item would have given
        // "g1:1".
        EXPECT_EQ(first->value, "g1:2");

        auto second = std::make_shared<Outcome>();
        // Request 2 is left unanswered, so this coroutine is still waiting when the container
        // ends.
        run(c, "g3", second);
        turn();
        // Carries the second outcome out of the block, where it is checked after the container is
        // gone.
        first = second;
    }
    turn();
    EXPECT_TRUE(first->done);
    // The wait ended with an exception caught inside run, so the coroutine was neither left
    // hanging nor given a value.
    EXPECT_FALSE(first->error.empty());
    requests.back().resolve({}); // the orphaned build ends quietly
}
