#include "libs/protect/secret_service_key.h"

#include <libsecret/secret.h>

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>

namespace nalvo::protect_detail {

namespace {

// libsecret, with the GIO it brings, is opened when the key is first asked for: linked, it
// and its dependencies were loaded (and relocated) at every start, before the first frame,
// though most starts never ask. GLib itself is Qt's already and is linked.
struct SecretLibrary {
    bool loaded = false;
    GCancellable* (*cancellableNew)() = nullptr;
    void (*cancellableCancel)(GCancellable*) = nullptr;
    void (*objectUnref)(gpointer) = nullptr;
    GQuark (*ioErrorQuark)() = nullptr;
    GQuark (*dbusErrorQuark)() = nullptr;
    void (*serviceDisconnect)() = nullptr;
    void (*passwordLookup)(const SecretSchema*, GCancellable*, GAsyncReadyCallback, gpointer, ...) = nullptr;
    gchar* (*passwordLookupFinish)(GAsyncResult*, GError**) = nullptr;
    void (*passwordStore)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*,
                          GAsyncReadyCallback, gpointer, ...) = nullptr;
    gboolean (*passwordStoreFinish)(GAsyncResult*, GError**) = nullptr;
    void (*passwordFree)(gchar*) = nullptr;
};

template <typename F>
bool bind(void* handle, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

const SecretLibrary& secretLibrary()
{
    static const SecretLibrary lib = [] {
        SecretLibrary l;
        // Never closed: GLib keeps its types registered for the life of the process.
        void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        l.loaded = h && bind(h, "g_cancellable_new", l.cancellableNew)
            && bind(h, "g_cancellable_cancel", l.cancellableCancel) && bind(h, "g_object_unref", l.objectUnref)
            && bind(h, "g_io_error_quark", l.ioErrorQuark) && bind(h, "g_dbus_error_quark", l.dbusErrorQuark)
            && bind(h, "secret_service_disconnect", l.serviceDisconnect)
            && bind(h, "secret_password_lookup", l.passwordLookup)
            && bind(h, "secret_password_lookup_finish", l.passwordLookupFinish)
            && bind(h, "secret_password_store", l.passwordStore)
            && bind(h, "secret_password_store_finish", l.passwordStoreFinish)
            && bind(h, "secret_password_free", l.passwordFree);
        return l;
    }();
    return lib;
}

constexpr const char* kAttribute = "app";
constexpr const char* kAttributeValue = "nalvo-chat";
constexpr const char* kLabel = "Nalvo Chat token key";

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "chat.nalvo.TokenKey",
        SECRET_SCHEMA_NONE,
        {{kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &s;
}

struct Operation {
    bool done = false;
    bool gaveUp = false;
    GCancellable* cancel = nullptr;
    GError* error = nullptr;
    gchar* secret = nullptr;
    gboolean stored = FALSE;
};

// Runs one asynchronous libsecret call on a private main context, so that neither Qt's loop
// nor anything else runs meanwhile, and cancels it when the time is up. A missing or hanging
// service (one that D-Bus tries to start and never answers) costs at most `limit` and a short
// grace. Some steps inside libsecret do not heed the cancel; then the call is given up: the
// private context is never iterated again, so its callback never runs, and the operation it
// would write to is left allocated for it. Returns null in that case.
template <typename Start>
std::unique_ptr<Operation> runBounded(std::chrono::milliseconds limit, Start start)
{
    auto op = std::make_unique<Operation>();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const SecretLibrary& lib = secretLibrary();
    op->cancel = lib.cancellableNew();

    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            secretLibrary().cancellableCancel(static_cast<GCancellable*>(data));
            return G_SOURCE_REMOVE;
        },
        op->cancel, nullptr);
    g_source_attach(timer, context);
    GSource* last = g_timeout_source_new(static_cast<guint>(limit.count() + 250));
    g_source_set_callback(
        last,
        [](gpointer data) -> gboolean {
            static_cast<Operation*>(data)->gaveUp = true;
            return G_SOURCE_REMOVE;
        },
        op.get(), nullptr);
    g_source_attach(last, context);

    start(*op);
    while (!op->done && !op->gaveUp)
        g_main_context_iteration(context, TRUE);

    for (GSource* s : {timer, last}) {
        g_source_destroy(s);
        g_source_unref(s);
    }
    lib.objectUnref(op->cancel);
    op->cancel = nullptr;
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!op->done) {
        (void)op.release();
        return nullptr;
    }
    // The key is asked for once or twice per process: let go of the service's connection, so
    // that nothing stays bound to a bus that may go away.
    lib.serviceDisconnect();
    return op;
}

// A cancel from our own timer, or a time-out inside GDBus: the service did not answer in
// time, which is not the same as having no service.
bool isNoAnswer(const GError* error)
{
    const GQuark io = secretLibrary().ioErrorQuark();
    const GQuark dbus = secretLibrary().dbusErrorQuark();
    return g_error_matches(error, io, G_IO_ERROR_CANCELLED) || g_error_matches(error, io, G_IO_ERROR_TIMED_OUT)
        || g_error_matches(error, dbus, G_DBUS_ERROR_NO_REPLY) || g_error_matches(error, dbus, G_DBUS_ERROR_TIMEOUT)
        || g_error_matches(error, dbus, G_DBUS_ERROR_TIMED_OUT);
}

} // namespace

bool sessionBusConfigured()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    // systemd's per-user bus, which GDBus finds without the variable.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    const std::string path = std::string(runtime) + "/bus";
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

ServiceLookup lookupServiceKey(std::chrono::milliseconds limit)
{
    if (!secretLibrary().loaded)
        return ServiceLookup{ServiceAnswer::Unavailable, {}};
    const auto op = runBounded(limit, [](Operation& o) {
        secretLibrary().passwordLookup(
            schema(), o.cancel,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Operation*>(data);
                self->secret = secretLibrary().passwordLookupFinish(result, &self->error);
                self->done = true;
            },
            &o, kAttribute, kAttributeValue, nullptr);
    });
    ServiceLookup out;
    if (!op) {
        out.answer = ServiceAnswer::NoAnswer;
    } else if (op->error) {
        out.answer = isNoAnswer(op->error) ? ServiceAnswer::NoAnswer : ServiceAnswer::Unavailable;
        g_error_free(op->error);
    } else if (!op->secret) {
        out.answer = ServiceAnswer::NotFound;
    } else {
        out.answer = ServiceAnswer::Found;
        out.secret = op->secret;
    }
    if (op && op->secret)
        secretLibrary().passwordFree(op->secret);
    return out;
}

ServiceAnswer storeServiceKey(const std::string& secret, std::chrono::milliseconds limit)
{
    if (!secretLibrary().loaded)
        return ServiceAnswer::Unavailable;
    const auto op = runBounded(limit, [&secret](Operation& o) {
        secretLibrary().passwordStore(
            schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), o.cancel,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Operation*>(data);
                self->stored = secretLibrary().passwordStoreFinish(result, &self->error);
                self->done = true;
            },
            &o, kAttribute, kAttributeValue, nullptr);
    });
    if (!op)
        return ServiceAnswer::NoAnswer;
    ServiceAnswer answer = op->stored && !op->error ? ServiceAnswer::Found : ServiceAnswer::Unavailable;
    if (op->error) {
        if (isNoAnswer(op->error))
            answer = ServiceAnswer::NoAnswer;
        g_error_free(op->error);
    }
    return answer;
}

} // namespace nalvo::protect_detail
