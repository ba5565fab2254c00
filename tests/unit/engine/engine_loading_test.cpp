// The Qt engine with small libraries standing in for data/app.so.

#include "engine/qt/engine_internal.h"
#include "nalvo_engine.h"
#include "support/source_paths.h"
#include "support/coro.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Owns a view controller for one test. The tests declare it after its Project, so it is destroyed
// first, while the project still exists.
struct Controller {
    NalvoViewControllerRef ref = nullptr;
    explicit Controller(NalvoProjectRef project, int w = 640, int h = 480)
        : ref(nalvo_view_controller_create(w, h, project))
    {
    }
    ~Controller() { nalvo_view_controller_destroy(ref); }
    NalvoEngineRef engine() const { return nalvo_view_controller_get_engine(ref); }
    // The Qt engine's native window is a QWidget, hence the cast. Where no library could be loaded
    // there is no view either, so such tests ask for engine() instead.
    QWidget* root() const
    {
        return static_cast<QWidget*>(nalvo_view_get_native_window(nalvo_view_controller_get_view(ref)));
    }
};

// Only the library path varies between tests. Its UTF-8 bytes are a temporary that ends with the
// create call, so the project must hold its own copy. A null QString arrives as an empty string,
// not as a null pointer.
struct Project {
    NalvoProjectRef ref;
    explicit Project(const QString& library)
        : ref(nalvo_project_create("data/assets", "data/icudtl.dat", library.toUtf8().constData()))
    {
    }
    ~Project() { nalvo_project_destroy(ref); }
};

// Runs the test body in another current directory and comes back.
struct InDirectory {
    // Members are initialised before the constructor's body runs, so this holds the old directory,
    // not the new one.
    QString before = QDir::currentPath();
    explicit InDirectory(const QString& dir) { QDir::setCurrent(dir); }
    ~InDirectory() { QDir::setCurrent(before); }
};

} // namespace

TEST(EngineLoading, EntryReceivesTheArgumentsAndTheHostTable)
{
    Project project(QStringLiteral(NALVO_FIXTURE_REAL));
    // A plain option, a non-ASCII text and an empty string: the last must arrive as a third
    // argument and not be dropped.
    const char* args[] = {"--gpu-mode=1", "澜珀", ""};
    // Arguments have to be set before the controller is created, because creating it loads the
    // library and calls the entry.
    nalvo_project_set_arguments(project.ref, 3, args);
    Controller c(project.ref);
    ASSERT_NE(c.engine(), nullptr);
    ASSERT_NE(c.root(), nullptr);
    // The fixture library records what its entry received as properties on the root widget, which
    // is how the test can see across the library boundary.
    EXPECT_EQ(c.root()->property("fixtureKind").toString(), "real");
    EXPECT_EQ(c.root()->property("fixtureArgs").toStringList(), (QStringList{"--gpu-mode=1", "澜珀", ""}));
    EXPECT_EQ(c.root()->property("fixtureApi").toUInt(), NALVO_ENGINE_API_VERSION);
    EXPECT_TRUE(c.root()->property("fixtureHasMessenger").toBool());
}

TEST(EngineLoading, NamedEntryPoint)
{
    Project project(QStringLiteral(NALVO_FIXTURE_REAL));
    // The same library holds both entries; "custom" in place of "real" shows that the named one
    // ran.
    nalvo_project_set_entry_point(project.ref, "custom_entry");
    Controller c(project.ref);
    ASSERT_NE(c.root(), nullptr);
    EXPECT_EQ(c.root()->property("fixtureKind").toString(), "custom");
}

TEST(EngineLoading, MissingLibraryOrSymbolGivesNoEngine)
{
    const struct {
        const char* name;
        QString library;
        const char* entry;
    } cases[] = {
        {"no such file", QStringLiteral("/nonexistent/app.so"), nullptr},
        {"no path", QString(), nullptr},
        {"no entry point", QStringLiteral(NALVO_FIXTURE_NOENTRY), nullptr},
        {"no such named entry", QStringLiteral(NALVO_FIXTURE_REAL), "missing_entry"},
        {"not a library", nalvo::test::sourcePath(QStringLiteral("README.md")), nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Project project(k.library);
        // A null entry leaves the project on its default entry point, so those cases fail for the
        // library's sake and not for a wrong name.
        if (k.entry)
            nalvo_project_set_entry_point(project.ref, k.entry);
        Controller c(project.ref);
        // Creation still returns a controller when loading fails. The failure shows in its null
        // engine and null view, so callers must check those and not only the ref.
        ASSERT_NE(c.ref, nullptr);
        EXPECT_EQ(c.engine(), nullptr);
        EXPECT_EQ(nalvo_view_controller_get_view(c.ref), nullptr);
    }
}

TEST(EngineLoading, RelativePathIsResolvedAgainstTheExecutablesFolderNotTheCurrentDirectory)
{
    // The real fixture lies at <test executable's folder>/engine_fixture/app.so; the current
    // directory gets an impostor under the same relative name, and one more library that
    // exists only there.
    QTemporaryDir cwd;
    ASSERT_TRUE(QDir(cwd.path()).mkpath("engine_fixture"));
    ASSERT_TRUE(QDir(cwd.path()).mkpath("only_here"));
    // If the path were resolved against the current directory, this copy would load and the root
    // would report a kind other than "real".
    ASSERT_TRUE(QFile::copy(QStringLiteral(NALVO_FIXTURE_IMPOSTOR), cwd.filePath("engine_fixture/app.so")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NALVO_FIXTURE_IMPOSTOR), cwd.filePath("only_here/app.so")));
    // Declared after cwd and so destroyed before it: the process leaves the temporary folder
    // before that folder is removed.
    InDirectory in(cwd.path());

    Project project(QStringLiteral("engine_fixture/app.so"));
    Controller c(project.ref);
    ASSERT_NE(c.root(), nullptr);
    EXPECT_EQ(c.root()->property("fixtureKind").toString(), "real");

    // The file does exist under the current directory, so a null engine shows that there is no
    // fallback to that directory either.
    Project elsewhere(QStringLiteral("only_here/app.so"));
    Controller none(elsewhere.ref);
    EXPECT_EQ(none.engine(), nullptr);
}

TEST(EngineLoading, NextFrameCallbackFiresOnceAfterTheFirstRender)
{
    Project project(QStringLiteral(NALVO_FIXTURE_REAL));
    Controller c(project.ref);
    ASSERT_NE(c.engine(), nullptr);
    struct Seen {
        int calls = 0;
        // Starts at -1 so that a callback which never ran cannot be mistaken for one that ran
        // before any paint, which stores 0.
        int paintsAtCall = -1;
        QWidget* root = nullptr;
    } seen;
    seen.root = c.root();
    // Captures nothing, so it converts to the plain function pointer the C interface takes; the
    // state travels through the user pointer.
    auto onFrame = [](void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        s->paintsAtCall = s->root->property("fixturePaints").toInt();
    };
    nalvo_engine_set_next_frame_callback(c.engine(), onFrame, &seen);
    // Not inside create, nor before the loop turns.
    EXPECT_EQ(seen.calls, 0);
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return seen.calls == 1; }));
    // The root is hidden: nobody would see a picture of it, so none is drawn before it shows.
    EXPECT_EQ(seen.paintsAtCall, 0);

    // One shot: later frames do not call it again...
    nalvo_view_controller_force_redraw(c.ref);
    // Painting starts once the root is visible. Waiting for a paint makes sure a later frame
    // really came before the count is checked again.
    c.root()->show();
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return c.root()->property("fixturePaints").toInt() > 0; }));
    nalvo::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.calls, 1);
    // ...until it is set once more, and then the next frame calls it once.
    nalvo_engine_set_next_frame_callback(c.engine(), onFrame, &seen);
    nalvo_view_controller_force_redraw(c.ref);
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return seen.calls == 2; }));
    // The second registration is used up too: another redraw leaves the count at 2.
    nalvo_view_controller_force_redraw(c.ref);
    nalvo::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.calls, 2);
}

TEST(EngineLoading, TheFirstFrameOfAHiddenRootWaitsForTheApplicationsView)
{
    Project project(QStringLiteral(NALVO_FIXTURE_REAL));
    int calls = 0;
    auto onFrame = [](void* user) { ++*static_cast<int*>(user); };
    {
        // A view that comes later: the window would otherwise show as an empty root.
        Controller c(project.ref);
        ASSERT_NE(c.engine(), nullptr);
        // Empties the root of the fixture's own view. Direct children are enough, since each
        // deletes its descendants; a recursive list would delete those twice.
        qDeleteAll(c.root()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        nalvo_engine_set_next_frame_callback(c.engine(), onFrame, &calls);
        nalvo_view_controller_force_redraw(c.ref);
        // The engine's default patience must outlast these 100 ms, or the callback would come
        // although the root is still empty.
        nalvo::test::spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(calls, 0) << "framed before the application's view was there";
        // The root owns the new widget and deletes it. A direct child is all it takes for the held
        // frame to go ahead.
        new QWidget(c.root());
        ASSERT_TRUE(nalvo::test::spinUntil([&] { return calls == 1; }));
    }
    {
        // A view that never comes does not keep the window from showing.
        calls = 0;
        // The same project serves a second controller, so creating or destroying the first must
        // not use it up.
        Controller c(project.ref);
        ASSERT_NE(c.engine(), nullptr);
        qDeleteAll(c.root()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        // Shortens the wait to 30 ms, set before the callback is registered. With no child ever
        // added, only the end of this wait can let the frame through.
        c.engine()->setContentPatienceMs(30);
        nalvo_engine_set_next_frame_callback(c.engine(), onFrame, &calls);
        nalvo_view_controller_force_redraw(c.ref);
        ASSERT_TRUE(nalvo::test::spinUntil([&] { return calls == 1; }));
    }
}

TEST(EngineLoading, ProjectKeepsWhatItWasGiven)
{
    NalvoProjectRef p = nalvo_project_create("a", nullptr, "c");
    // A null argument still counts as one of the two and reads back as an empty string, as the
    // null ICU path does.
    const char* args[] = {"x", nullptr};
    nalvo_project_set_arguments(p, 2, args);
    nalvo_project_set_gpu_preference(p, 2);
    nalvo_project_set_reserved(p, 1, 7);
    nalvo_project_set_reserved(p, 2, 9); // no such integer
    NalvoProjectRef copy = nalvo_project_clone(p);
    // The original goes before the copy is read, so the clone must own its strings and arguments
    // and not point into p.
    nalvo_project_destroy(p);
    EXPECT_STREQ(nalvo_project_assets_path(copy), "a");
    EXPECT_STREQ(nalvo_project_icu_data_path(copy), "");
    EXPECT_STREQ(nalvo_project_app_library_path(copy), "c");
    EXPECT_STREQ(nalvo_project_entry_point(copy), "");
    ASSERT_EQ(nalvo_project_argument_count(copy), 2);
    EXPECT_STREQ(nalvo_project_argument(copy, 1), "");
    // Index 2 equals the count, so it is past the end and gives null, unlike the null argument at
    // index 1, which gives an empty string.
    EXPECT_EQ(nalvo_project_argument(copy, 2), nullptr);
    EXPECT_EQ(nalvo_project_gpu_preference(copy), 2);
    // Never set, so it reads 0; the write to index 2 above was ignored and spilled into neither
    // valid slot.
    EXPECT_EQ(nalvo_project_reserved(copy, 0), 0);
    EXPECT_EQ(nalvo_project_reserved(copy, 1), 7);
    nalvo_project_destroy(copy);
    // With no monitor given, the answer is 96, the usual DPI of an unscaled display.
    EXPECT_EQ(nalvo_get_dpi_for_monitor(nullptr), 96u);
}
