#include "libs/protect/secret_service_key.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sys/stat.h>

namespace nalvo::protect_detail {

namespace {

constexpr const char* kAttribute = "app";
constexpr const char* kAttributeValue = "nalvo-chat";
constexpr const char* kLabel = "Nalvo Chat token key";

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "chat.nalvo.TokenKey",
        SECRET_SCHEMA_NONE,
        { { kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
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
    op->cancel = g_cancellable_new();

    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(data));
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

    for (GSource* s : { timer, last }) {
        g_source_destroy(s);
        g_source_unref(s);
    }
    g_object_unref(op->cancel);
    op->cancel = nullptr;
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!op->done) {
        (void)op.release();
        return nullptr;
    }
    // The key is asked for once or twice per process: let go of the service's connection, so
    // that nothing stays bound to a bus that may go away.
    secret_service_disconnect();
    return op;
}

// A cancel from our own timer, or a time-out inside GDBus: the service did not answer in
// time, which is not the same as having no service.
bool isNoAnswer(const GError* error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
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
    const auto op = runBounded(limit, [](Operation& o) {
        secret_password_lookup(
            schema(), o.cancel,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Operation*>(data);
                self->secret = secret_password_lookup_finish(result, &self->error);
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
        secret_password_free(op->secret);
    return out;
}

ServiceAnswer storeServiceKey(const std::string& secret, std::chrono::milliseconds limit)
{
    const auto op = runBounded(limit, [&secret](Operation& o) {
        secret_password_store(
            schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.c_str(), o.cancel,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Operation*>(data);
                self->stored = secret_password_store_finish(result, &self->error);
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
