// Renders every registered scene offscreen, light and dark, into PNG files:
//   nalvo_screens [--out DIR] [name-substring ...]

#include "scene_registry.h"

#include "core/theme/theme.h"
#include "features/contacts/friends_controller.h"
#include "features/widget_sources.h"
#include "widgets/widget_sources.h"
#include "providers.h"
#include "widgets/image_cache.h"
#include "features/contacts/official_ids.h"
#include "widgets/peer_status_badges.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace nalvo::screens {

// Gathers scene builders, builds them one after another in a light and a dark form, and saves a
// grab of the resulting widget as a PNG. Static registrars push into the list before main()
// starts; main() filters it by name and gives every build its own SceneContext. The builder takes
// providers, clock and scratch folder from that context, and main() then themes, sizes, shows,
// grabs and deletes the widget, in that order and before the context ends. The list is a
// function-local static so that it exists for whichever registrar runs first, since the order of
// static construction between source files is not fixed.
std::vector<Scene>& scenes()
{
    static std::vector<Scene> all;
    return all;
}

SceneRegistrar::SceneRegistrar(const char* name, int width, int height, SceneBuilder build)
{
    // The name becomes part of the picture's file name and of the scratch folder, so it has to be
    // unique and valid in a path.
    scenes().push_back({QString::fromUtf8(name), QSize(width, height), std::move(build)});
}

void settleScene(SceneContext& ctx, std::chrono::milliseconds budget, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    // The budget is real time, but the fake clock gains 5 ms per turn however short the turn was,
    // so it can run far ahead of real time. done() is asked before each turn, and nothing tells
    // the caller whether it held or the budget ran out.
    while (t.elapsed() < budget.count() && !done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ctx.time().advance(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

QString demoImageUrl(QColor from, QColor to)
{
    QImage image(96, 96, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 96, 96);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 160), 6));
    p.drawEllipse(QPointF(48, 40), 18, 18);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse. Its box reaches down to y = 122, past the picture, but the half drawn ends at the
    // middle, y = 92.
    p.drawArc(QRectF(18, 62, 60, 60), 0, 180 * 16);
    // The painter has to let go of the image before it is saved.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// The clock starts at the same moment in every run, so texts that depend on it do not change from
// one run to the next.
SceneContext::SceneContext(bool dark, QString scratch)
    : dark_(dark), scratch_(std::move(scratch)),
      time_(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'000)))
{
    // As at the client's root: the widgets read the features through these.
    overrides_ = widgetSourceOverrides();
    ImageLoaderOptions images;
    images.cacheDir = QDir(scratch_).filePath(QStringLiteral("images"));
    overrides_.push_back(imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)));
    // Services point at a closed loopback port: whatever a scene does not answer itself fails
    // at once, and lists that fail show as empty or failed.
    overrides_.push_back(
        serviceSettingsProvider.overrideWithValue(ServiceSettings{.origin = QUrl(QStringLiteral("https://127.0.0.1:1")),
                                                                  .realtime = RealtimeEndpoint{"127.0.0.1", 1, ""},
                                                                  .time = &time_}));
    // The scratch path differs by scene and theme, so settings saved by one picture do not reach
    // another.
    auto prefs = std::make_shared<PreferenceStore>(QDir(scratch_).filePath(QStringLiteral("prefs.json")));
    prefs->load();
    overrides_.push_back(sharedPreferencesProvider.overrideWithValue(prefs));
    overrides_.push_back(
        friendsProvider.overrideWith([](Ref ref) { return FriendsController::fixed(ref, FriendList{}); }));
    overrides_.push_back(groupMemberAvatarsProvider.overrideWith(
        [](Ref, const QString&) -> QCoro::Task<std::vector<MemberBrief>> { co_return std::vector<MemberBrief>{}; }));
    // Peer cards never arrive: the badges show what the scene put in the selected conversation.
    overrides_.push_back(
        peerCardSourceProvider.overrideWithValue(PeerCardSource{[](QString) -> QCoro::Task<Friend> {
                                                                    throw std::runtime_error("offline");
                                                                    // Not reached, but the keyword makes the lambda a
                                                                    // coroutine: the exception is then kept in the task
                                                                    // and thrown where it is awaited, not out of the
                                                                    // call itself.
                                                                    co_return Friend{};
                                                                },
                                                                [](QString) -> QCoro::Task<Friend> {
                                                                    throw std::runtime_error("offline");
                                                                    co_return Friend{};
                                                                }}));
}

// Members go in reverse order of declaration: the container first, while the clock that its
// service settings point at still exists.
SceneContext::~SceneContext() = default;

void SceneContext::addOverride(Override o)
{
    // A later override of the same provider wins over the stand-ins above.
    overrides_.push_back(std::move(o));
}

// Built on the first call from the overrides gathered so far. The list is not read again, so an
// override added later has no effect.
ProviderContainer& SceneContext::providers()
{
    if (!providers_)
        providers_ = std::make_unique<ProviderContainer>(overrides_);
    return *providers_;
}

} // namespace nalvo::screens

using namespace nalvo;
using namespace nalvo::screens;

// Returns 0 when at least one picture was written, and 1 when no scene matched or a file could not
// be saved.
int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which picks the platform plugin. A value
    // from the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);

    QString out = QStringLiteral("build/screens");
    QStringList filters;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // The value is consumed together with the option: "--out pics login" writes to pics and
        // leaves "login" as a filter.
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            out = args[++i];
        else
            filters << args[i];
    }
    QDir().mkpath(out);
    QTemporaryDir scratch;

    int written = 0;
    for (const auto& scene : scenes()) {
        // Without filters every scene runs; otherwise one matching substring is enough, and case
        // counts.
        if (!filters.isEmpty()
            && std::none_of(filters.begin(), filters.end(), [&](const QString& f) { return scene.name.contains(f); }))
            continue;
        for (bool dark : {false, true}) {
            // The application palette first: widgets that read colours while they are built
            // (style sheets, pixmaps of icons) take them from it.
            applyTheme(app, dark);
            // Declared inside the loop so that no state passes from the light picture to the dark
            // one. The widget holds references into it and must be deleted first.
            SceneContext ctx(dark, scratch.filePath(scene.name + (dark ? "-dark" : "-light")));
            QWidget* widget = scene.build(ctx);
            if (!widget)
                continue;
            applyTheme(widget, dark);
            widget->resize(scene.size);
            widget->show();
            // Let posted work, image decoding and layouts settle.
            QElapsedTimer t;
            t.start();
            // Real time passes here, but the scene's clock is not advanced, so whatever runs on it
            // stays where the builder left it.
            while (t.elapsed() < 400)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            const QString file = QDir(out).filePath(scene.name + (dark ? "-dark.png" : "-light.png"));
            if (!widget->grab().save(file, "PNG")) {
                std::fprintf(stderr, "screens: cannot write %s\n", qPrintable(file));
                // Returning destroys ctx, so the widget goes before it on this path too.
                delete widget;
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
            delete widget;
            // Runs what the deletion posted while ctx is still alive.
            QApplication::processEvents();
        }
    }
    std::printf("screens: %d pictures in %s\n", written, qPrintable(out));
    return written > 0 ? 0 : 1;
}
