#pragma once

// The one look of every screen: colours, fonts and metrics, light and dark.
//
// Qt 6.4 has no colour-scheme hint, so dark is a flag of our own. A theme is applied to a
// top-level widget (or the whole application) through its QPalette and font; screens then
// read the colours they paint with from Theme::of(widget), so a dark window and a light one
// can live side by side (the screens tool renders both in one process).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>

class QApplication;
class QWidget;

namespace nalvo {

struct Theme {
    bool isDark = false;

    // The seed colour: teal. Accents, the official badge and the check of information toasts.
    QColor accent;
    QColor onAccent; // text and icons on the accent
    QColor accentSoft; // a light tint of the accent (chips, selection)
    QColor pageBackground; // behind panes
    QColor surface; // panes, cards, dialogs, menus
    QColor surfaceAlt; // inputs, hovered rows
    QColor border;
    QColor text;
    QColor mutedText;
    QColor error;
    QColor success; // online
    QColor warning; // amber
    QColor neutral; // grey marks
    QColor barrier; // behind modal dialogs (25 % black)
    QColor shadow;

    // Metrics, logical pixels.
    static constexpr int radiusSmall = 6;
    static constexpr int radius = 10;
    static constexpr int radiusLarge = 14;
    static constexpr int spacing = 8;
    static constexpr int fontSmall = 12;
    static constexpr int fontBody = 14;
    static constexpr int fontTitle = 16;
    static constexpr int fontHeadline = 20;

    static const Theme& light();
    static const Theme& dark();
    static const Theme& get(bool dark) { return dark ? Theme::dark() : light(); }

    // The theme in effect at a widget: the nearest ancestor that had a theme applied, else
    // the application's.
    static const Theme& of(const QWidget* widget);

    QPalette palette() const;
};

// The font list, most wanted first: the product font, the Windows fallbacks, then the CJK and
// emoji fonts that scripts/setup installs on Linux.
QStringList themeFontFamilies();

// The theme's font at a pixel size.
QFont themeFont(int pixelSize = Theme::fontBody, QFont::Weight weight = QFont::Normal);

// Starts, on a worker thread, what the first text drawn in the theme's font would otherwise
// do on the window's thread: the system font list, the family match and the fallback list
// for Chinese text. They are shared by all threads; the glyphs are not. Returns at once.
void warmThemeFonts();

// Loads the toolkit's own Chinese texts (file dialogs, text-field menus) once; false when they
// are not installed (the toolkit's words then stay English).
bool installToolkitTranslations(QApplication& app);

// Applies the theme to the whole application: palette, font, the toolkit's translations and
// the fixed locale. Also makes it the default of Theme::of.
void applyTheme(QApplication& app, bool dark = false);

// Applies the theme to one widget tree (a top-level window, or a screens-tool scene).
void applyTheme(QWidget* root, bool dark);

} // namespace nalvo
