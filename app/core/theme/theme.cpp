/*
 * Holds the light and dark colour sets, decides which one applies at a widget, and hands it to Qt
 * as palette and font for the application or one widget tree. Applying a theme to a tree marks its
 * root with a dynamic property; Theme::of climbs the parents to the nearest mark and otherwise
 * uses the flag set by the application-wide applyTheme. A theme in passing is a second mark,
 * holding a bare pointer, that wins over the dark flag on the same widget. It changes only what
 * Theme::of answers, not the palette.
 */
#include "core/theme/theme.h"
#include "core/theme/theme_mix.h"

#include "core/config/app_config.h"
#include "core/theme/app_style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QThreadPool>
#include <QTranslator>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace nalvo {

namespace {

constexpr const char* kDarkProperty = "nalvoThemeDark";
constexpr const char* kPassingProperty = "nalvoThemePassing";

// What Theme::of answers when no ancestor carries a mark, and for a null widget.
bool appDark = false;

// QColor ignores the top byte of a 0xAARRGGBB number and makes the colour opaque, so the
// translucent barrier and shadow use the four-number form.
Theme makeLight()
{
    Theme t;
    t.isDark = false;
    t.accent = QColor(0xFF14B8A6);
    t.onAccent = QColor(Qt::white);
    t.accentSoft = QColor(0xFFE0F5F2);
    t.pageBackground = QColor(0xFFF4F5F7);
    t.surface = QColor(Qt::white);
    t.surfaceAlt = QColor(0xFFF0F2F5);
    t.border = QColor(0xFFE3E6EA);
    t.text = QColor(0xFF1F2329);
    t.mutedText = QColor(0xFF8A9099);
    t.error = QColor(0xFFBA1A1A);
    t.success = QColor(0xFF22A559);
    t.warning = QColor(0xFFD98A00);
    t.neutral = QColor(0xFF8A9099);
    t.barrier = QColor(0, 0, 0, 64);
    t.shadow = QColor(0, 0, 0, 40);
    return t;
}

Theme makeDark()
{
    Theme t;
    t.isDark = true;
    t.accent = QColor(0xFF14B8A6);
    t.onAccent = QColor(Qt::white);
    t.accentSoft = QColor(0xFF17403C);
    t.pageBackground = QColor(0xFF1B1C1F);
    t.surface = QColor(0xFF26282C);
    t.surfaceAlt = QColor(0xFF303237);
    t.border = QColor(0xFF3A3D42);
    t.text = QColor(0xFFE8EAED);
    t.mutedText = QColor(0xFF9AA0A8);
    t.error = QColor(0xFFFFB4AB);
    t.success = QColor(0xFF4ADE80);
    t.warning = QColor(0xFFFBBF24);
    t.neutral = QColor(0xFFA0A6AE);
    t.barrier = QColor(0, 0, 0, 64);
    t.shadow = QColor(0, 0, 0, 90);
    return t;
}

} // namespace

const Theme& Theme::light()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const Theme t = makeLight();
    return t;
}

const Theme& Theme::dark()
{
    static const Theme t = makeDark();
    return t;
}

const Theme& Theme::of(const QWidget* widget)
{
    // parentWidget() also crosses window borders: a dialog with a parent and no mark of its own
    // takes the parent window's theme.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Asked before the dark flag, so on one widget the passing theme wins, yet a flag on a
        // nearer widget still stops the climb first. The reference returned is to the owner's
        // object and lives no longer than it.
        if (const QVariant passing = w->property(kPassingProperty); passing.isValid())
            return *static_cast<const Theme*>(passing.value<void*>());
        // A flag set to false is still a valid value, so a light tree stays light inside a dark
        // application.
        const QVariant v = w->property(kDarkProperty);
        if (v.isValid())
            return get(v.toBool());
    }
    return get(appDark);
}

QPalette Theme::palette() const
{
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, pageBackground);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, surfaceAlt);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, mutedText);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, onAccent);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, onAccent);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, surfaceAlt);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, mutedText);
        p.setColor(group, QPalette::Shadow, shadow);
    }
    // Must come after the loop, which has just given these roles the full text colour in the
    // Disabled group too.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, mutedText);
    return p;
}

Theme mixThemes(const Theme& from, const Theme& to, qreal t)
{
    // A t beyond the ends would push channels past both themes and out of the 0 to 1 range.
    t = qBound<qreal>(0, t, 1);
    // Alpha is mixed like the other channels: the shadow's 40 in light and 90 in dark give 65 at
    // the half.
    auto mix = [t](const QColor& a, const QColor& b) {
        auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
        return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                                lerp(a.alphaF(), b.alphaF()));
    };
    Theme m;
    m.isDark = t < 0.5 ? from.isDark : to.isDark;
    // A colour added to Theme must be listed here too, or it stays an invalid QColor in every
    // mixed theme.
    for (QColor Theme::*c :
         {&Theme::accent, &Theme::onAccent, &Theme::accentSoft, &Theme::pageBackground, &Theme::surface,
          &Theme::surfaceAlt, &Theme::border, &Theme::text, &Theme::mutedText, &Theme::error, &Theme::success,
          &Theme::warning, &Theme::neutral, &Theme::barrier, &Theme::shadow})
        m.*c = mix(from.*c, to.*c);
    return m;
}

void setPassingTheme(QWidget* root, const Theme* passing)
{
    if (!root)
        return;
    // Only the address is stored; the const dropped to fit void* is put back by Theme::of. Null
    // writes an invalid QVariant, which removes the property and lets the dark flag count again.
    root->setProperty(kPassingProperty,
                      passing ? QVariant::fromValue(static_cast<void*>(const_cast<Theme*>(passing))) : QVariant());
}

QStringList themeFontFamilies()
{
    return {
        QStringLiteral("HarmonyOS Sans SC"),   QStringLiteral("Microsoft YaHei"),  QStringLiteral("微软雅黑"),
        QStringLiteral("Segoe UI Emoji"),      QStringLiteral("Segoe UI"),         QStringLiteral("SimSun"),
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")};
}

QFont themeFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    // The whole list goes in, so Qt can look further down it for characters the first installed
    // family lacks.
    f.setFamilies(themeFontFamilies());
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void warmThemeFonts()
{
    QThreadPool::globalInstance()->start([] {
        // The sign-in page's own words, at the weights it uses.
        const QString sample =
            QString::fromUtf8(NALVO_PRODUCT_NAME " 手机号 / 账号 密码 登录 获取验证码 使用验证码登录 0123456789");
        // The weight is part of what Qt matches a family by, so each one is warmed. Measuring the
        // text forces the match and the fallback; building the QFont alone would not.
        for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold})
            (void)QFontMetrics(themeFont(Theme::fontBody, weight)).horizontalAdvance(sample);
    });
}

bool installToolkitTranslations(QApplication& app)
{
    // Goes null when the application deletes its translator, so a later QApplication loads the
    // texts again.
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto* translator = new QTranslator(&app);
    // Beside the program first (where a Windows build ships them), then the toolkit's own
    // folder (Debian's qt6-translations-l10n).
    const QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            return true;
        }
    }
    // Nothing is remembered after a failure, so the next call searches the folders again.
    delete translator;
    return false;
}

void applyTheme(QApplication& app, bool dark)
{
    // Set before the palette and font, whose change events may make widgets ask Theme::of again.
    appDark = dark;
    // The toolkit's own texts (file dialogs, text-field menus) in Chinese like the client's;
    // numbers and dates the client writes itself stay in the fixed en-US form.
    installToolkitTranslations(app);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app.setPalette(Theme::get(dark).palette());
    app.setFont(themeFont());
    installAppStyle();
    // No application style sheet: with one, Qt stops passing a window's palette down to its
    // children, and a dark window would show light widgets.
}

void applyTheme(QWidget* root, bool dark)
{
    if (!root)
        return;
    // Set before the palette for the same reason. A passing theme still on root keeps winning
    // until it is cleared.
    root->setProperty(kDarkProperty, dark);
    root->setPalette(Theme::get(dark).palette());
    root->setFont(themeFont());
    // A root that is a child widget would otherwise not paint its own background and would show
    // its parent's.
    root->setAutoFillBackground(true);
}

} // namespace nalvo
