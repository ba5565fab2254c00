#include "widgets/theme_switch.h"

#include "core/theme/theme_mix.h"
#include "widgets/window_overlay.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace nalvo {

namespace {

constexpr const char* kSwitchName = "nalvoThemeSwitch";
constexpr int kStepMs = 16;

qint64 nowMs(const QWidget* root)
{
    const auto t = WindowOverlay::timeOf(root).monotonic().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}

// One moving switch, a child of the root it repaints; it ends by applying the target theme.
class ThemeSwitch final : public QObject {
public:
    ThemeSwitch(QWidget* root, const Theme& from, bool dark)
        : QObject(root), root_(root), from_(from), to_(Theme::get(dark)), passing_(from), startMs_(nowMs(root))
    {
        setObjectName(QString::fromLatin1(kSwitchName));
        setPassingTheme(root_, &passing_);
        timer_ = WindowOverlay::timeOf(root).every(std::chrono::milliseconds(kStepMs), [this] { step(); });
    }

    ~ThemeSwitch() override
    {
        if (root_)
            setPassingTheme(root_, nullptr);
    }

    bool dark() const { return to_.isDark; }

private:
    void step()
    {
        if (!root_)
            return;
        const qreal t = qreal(nowMs(root_) - startMs_) / kThemeSwitchMs;
        if (t >= 1 || !root_->isVisible()) {
            timer_.reset();
            setPassingTheme(root_, nullptr);
            applyTheme(root_, to_.isDark);
            deleteLater();
            return;
        }
        passing_ = mixThemes(from_, to_, t);
        // The palette change repaints the whole tree, the painted screens with it.
        root_->setPalette(passing_.palette());
    }

    QPointer<QWidget> root_;
    const Theme from_;
    const Theme to_;
    Theme passing_;
    qint64 startMs_;
    std::unique_ptr<Timer> timer_;
};

ThemeSwitch* runningSwitch(QWidget* root)
{
    return root->findChild<ThemeSwitch*>(QString::fromLatin1(kSwitchName), Qt::FindDirectChildrenOnly);
}

} // namespace

void switchTheme(QWidget* root, bool dark)
{
    if (!root)
        return;
    ThemeSwitch* running = runningSwitch(root);
    if (running && running->dark() == dark)
        return;
    // Where the tree stands now: the applied theme, or the one a running switch passes through.
    const Theme from = Theme::of(root);
    delete running;
    if (!running && from.isDark == dark)
        return;
    if (!root->isVisible()) {
        applyTheme(root, dark);
        return;
    }
    new ThemeSwitch(root, from, dark);
}

} // namespace nalvo
