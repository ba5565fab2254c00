#pragma once

// The scenes the screens tool renders: each a named builder of one top-level widget in a fixed
// example state. A screen adds its own scenes in a file of its own in this folder:
//
//   NALVO_SCENE("login_page", 360, 500) {
//       return new LoginPage(ctx.providers());
//   }
//
// The tool renders every scene in light and dark into build/screens/<name>-<theme>.png.

#include "libs/async/time_source.h"
#include "libs/reactive/provider_container.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace nalvo::screens {

// What a scene may use: a fake clock (standing at a fixed moment), a scratch folder and a
// provider container with the offline stand-ins every scene needs (image loader on the scratch
// folder, friends, members and peer cards answered locally).
class SceneContext {
public:
    SceneContext(bool dark, QString scratch);
    ~SceneContext();

    bool dark() const { return dark_; }
    FakeTimeSource& time() { return time_; }
    const QString& scratch() const { return scratch_; }
    // The container; extra overrides go in before the first call.
    ProviderContainer& providers();
    void addOverride(Override o);

private:
    bool dark_;
    QString scratch_;
    FakeTimeSource time_;
    std::vector<Override> overrides_;
    std::unique_ptr<ProviderContainer> providers_;
};

using SceneBuilder = std::function<QWidget*(SceneContext&)>;

struct Scene {
    QString name;
    QSize size;
    SceneBuilder build;
};

std::vector<Scene>& scenes();

struct SceneRegistrar {
    SceneRegistrar(const char* name, int width, int height, SceneBuilder build);
};

// Turns the event loop and the scene's fake clock until done() holds or the budget of real time
// is spent, then lets the last posted events (layouts, repaints) run.
void settleScene(SceneContext& ctx, std::chrono::milliseconds budget, const std::function<bool()>& done);

// A data: URL of a generated picture (a diagonal two-colour gradient), for avatars in scenes.
QString demoImageUrl(QColor from, QColor to);

} // namespace nalvo::screens

#define NALVO_SCENE_CAT2(a, b) a##b
#define NALVO_SCENE_CAT(a, b) NALVO_SCENE_CAT2(a, b)
#define NALVO_SCENE(name, width, height)                                                                               \
    static QWidget* NALVO_SCENE_CAT(nalvoScene_, __LINE__)(::nalvo::screens::SceneContext & ctx);                      \
    static const ::nalvo::screens::SceneRegistrar NALVO_SCENE_CAT(nalvoSceneReg_, __LINE__)(                           \
        name, width, height, &NALVO_SCENE_CAT(nalvoScene_, __LINE__));                                                 \
    static QWidget* NALVO_SCENE_CAT(nalvoScene_, __LINE__)([[maybe_unused]] ::nalvo::screens::SceneContext & ctx)
