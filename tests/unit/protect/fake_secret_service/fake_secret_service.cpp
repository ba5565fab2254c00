// Helper of the protector tests: the few calls of the freedesktop Secret Service that storing
// and looking up one password needs, held in memory, on the bus named by
// DBUS_SESSION_BUS_ADDRESS. Sessions are "plain" only. Prints "ready" once it owns the name,
// and one line per item it stores ("stored <label>"). With --slow-store=<ms> an item is
// stored at once but the answer to its caller comes that much later (a daemon that completes
// a store its caller has given up on).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>

namespace {

// Item paths are built under the collection path and the service object is registered at the root,
// so the collection must stay below the root for calls to arrive.
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kSession = QStringLiteral("/org/freedesktop/secrets/session/1");

struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields is the wire format: a D-Bus structure (oayays) carries no field names,
// so this operator, its reading twin and the member order used in GetSecrets have to change
// together.
QDBusArgument& operator<<(QDBusArgument& a, const Secret& s)
{
    a.beginStructure();
    a << s.session << s.parameters << s.value << s.contentType;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Secret& s)
{
    a.beginStructure();
    a >> s.session >> s.parameters >> s.value >> s.contentType;
    a.endStructure();
    return a;
}

using SecretMap = QMap<QDBusObjectPath, Secret>;
using Attributes = QMap<QString, QString>;

} // namespace

// The macro has to stand at global scope, hence the break in the unnamed namespace. The map goes
// through an alias because the comma in its template arguments would split the macro's argument.
Q_DECLARE_METATYPE(Secret)
Q_DECLARE_METATYPE(SecretMap)

namespace {

// The content type sent by the caller is not kept; GetSecrets answers text/plain for whatever was
// stored.
struct Item {
    QDBusObjectPath path;
    Attributes attributes;
    QByteArray value;
};

class FakeService final : public QDBusVirtualObject {
public:
    explicit FakeService(int storeDelayMs) : storeDelayMs_(storeDelayMs) {}
    QString introspect(const QString&) const override { return {}; }

    // Calls are told apart by member name, whatever their path; the interface is checked just for
    // property reads. Returning true tells QtDBus that the call was handled, while false makes it
    // send an error reply itself.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        const QString member = m.member();
        const QString iface = m.interface();
        if (iface == QLatin1String("org.freedesktop.DBus.Properties")) {
            QVariantMap props;
            if (m.path() == kRoot)
                props.insert(QStringLiteral("Collections"),
                             QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kCollection)}));
            if (member == QLatin1String("GetAll"))
                return bus.send(m.createReply(QVariant(props)));
            // Argument 0 of Get is the interface name, which is not looked at; argument 1 is the
            // property.
            if (member == QLatin1String("Get"))
                return bus.send(
                    m.createReply(QVariant::fromValue(QDBusVariant(props.value(m.arguments().value(1).toString())))));
            return bus.send(m.createErrorReply(QDBusError::NotSupported, QString()));
        }
        if (member == QLatin1String("OpenSession")) {
            if (m.arguments().value(0).toString() != QLatin1String("plain"))
                return bus.send(m.createErrorReply(QDBusError::NotSupported, QStringLiteral("plain only")));
            QDBusMessage r = m.createReply();
            r << QVariant::fromValue(QDBusVariant(QString())) << QVariant::fromValue(QDBusObjectPath(kSession));
            return bus.send(r);
        }
        if (member == QLatin1String("SearchItems")) {
            const auto wanted = qdbus_cast<Attributes>(m.arguments().value(0));
            QList<QDBusObjectPath> found;
            for (const Item& item : items_) {
                // An item matches when it has each wanted attribute; further attributes of its own
                // don't matter, and an empty request matches all items.
                bool all = true;
                for (auto it = wanted.begin(); it != wanted.end(); ++it)
                    all = all && item.attributes.value(it.key()) == it.value();
                if (all)
                    found << item.path;
            }
            QDBusMessage r = m.createReply();
            // The two lists are the unlocked and the locked items. Nothing here is ever locked, so
            // a client has no unlocking to do.
            r << QVariant::fromValue(found) << QVariant::fromValue(QList<QDBusObjectPath>());
            return bus.send(r);
        }
        if (member == QLatin1String("GetSecrets")) {
            const auto paths = qdbus_cast<QList<QDBusObjectPath>>(m.arguments().value(0));
            SecretMap out;
            // Paths that name no item are left out of the answer instead of failing the call.
            for (const Item& item : items_)
                if (paths.contains(item.path))
                    out.insert(item.path,
                               Secret{QDBusObjectPath(kSession), {}, item.value, QStringLiteral("text/plain")});
            return bus.send(m.createReply(QVariant::fromValue(out)));
        }
        if (member == QLatin1String("ReadAlias")) {
            return bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(kCollection))));
        }
        // Reached through the collection or through its alias.
        if (member == QLatin1String("CreateItem")) {
            const auto props = qdbus_cast<QVariantMap>(m.arguments().value(0));
            const auto secret = qdbus_cast<Secret>(m.arguments().value(1));
            Item item;
            // The attributes are a map nested in a variant and arrive still marshalled, so a plain
            // QVariant conversion would not do.
            item.attributes =
                qdbus_cast<Attributes>(props.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes")));
            item.value = secret.value;
            // Items are never removed, so the count gives a fresh path each time: the first is
            // .../login/i1, the next .../login/i2.
            item.path = QDBusObjectPath(kCollection + QStringLiteral("/i") + QString::number(items_.size() + 1));
            // Stored before any delay, so a lookup finds the item while the caller of CreateItem
            // still waits or has given up.
            items_ << item;
            const QString label = qdbus_cast<QString>(props.value(QStringLiteral("org.freedesktop.Secret.Item.Label")));
            std::printf("stored %s\n", label.toUtf8().constData());
            std::fflush(stdout);
            QDBusMessage r = m.createReply();
            // The path "/" in place of a prompt means that no user confirmation is needed.
            r << QVariant::fromValue(item.path) << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
            if (storeDelayMs_ > 0) {
                // The timer leaves the event loop free to serve other calls meanwhile. Connection
                // and reply are captured by value because the handler has returned by then. With
                // 6000 ms here and a client limit of 1500 ms, the answer comes too late.
                QTimer::singleShot(storeDelayMs_, [bus, r]() { QDBusConnection(bus).send(r); });
                return true;
            }
            return bus.send(r);
        }
        return bus.send(m.createErrorReply(QDBusError::UnknownMethod, member));
    }

private:
    int storeDelayMs_ = 0;
    QList<Item> items_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Registered before the object is reachable, since casting arguments and marshalling replies
    // look up these operators at run time.
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretMap>();
    qDBusRegisterMetaType<Attributes>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    int storeDelayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        // The prefix is 13 characters long, so "--slow-store=6000" gives 6000. Text that is no
        // number gives 0, which means an immediate answer.
        if (arg.startsWith("--slow-store="))
            storeDelayMs = arg.mid(13).toInt();
    }
    FakeService service(storeDelayMs);
    // The object comes before the name: whoever sees the name owned can already reach it. SubPath
    // also brings in calls to the collection, its alias and the items.
    if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, &service, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 1;
    std::printf("ready\n");
    // Standard output is a pipe under the tests and would be buffered; without the flush the test
    // waiting for this line would time out.
    std::fflush(stdout);
    return app.exec();
}
