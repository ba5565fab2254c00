/*
 * Builds menus with their own look and a few added behaviours. makePopupMenu gives each menu a
 * proxy style that sizes and paints its rows, and event filters that act as the menu is shown.
 * addPopupMenuItem leaves the icon, danger and flip settings as dynamic properties on the action,
 * and the style reads them back at paint time from the action it finds at the row's position. The
 * style and the filters are children of the menu and are destroyed with it.
 */
#include "widgets/popup_menu.h"

#include "core/theme/theme.h"
#include "widgets/contacts_colors.h"
#include "core/theme/input_modality.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleOptionMenuItem>

namespace nalvo {

namespace {

constexpr int kIconSize = 17;
constexpr int kMinWidth = 120;
constexpr int kSeparatorHeight = 9;

class PopupMenuStyle final : public QProxyStyle {
public:
    explicit PopupMenuStyle(int rowHeight) : rowHeight_(rowHeight) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_SmallIconSize:
            return kIconSize;
        case PM_MenuPanelWidth:
            return 1;
        // Rows run the full width inside the panel, so the insets seen in a row all come from
        // drawControl.
        case PM_MenuHMargin:
            return 0;
        case PM_MenuVMargin:
            return 6;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_MenuItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (item && item->menuItemType == QStyleOptionMenuItem::Separator)
                return QSize(size.width(), kSeparatorHeight);
            // The width adds up what drawControl lays out: 14 before the icon, 17 of icon, a gap
            // of 12, the text and 24 more. Text 80 px wide gives 147; text 40 px wide gives 107,
            // which is raised to 120. Change these numbers together with iconBox and textBox, or
            // labels may be clipped.
            const int text = item ? item->fontMetrics.horizontalAdvance(item->text) : size.width();
            return QSize(qMax(kMinWidth, 14 + kIconSize + 12 + text + 24), rowHeight_);
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelMenu || element == PE_FrameMenu) {
            const Theme& t = Theme::of(widget);
            painter->save();
            // Where the rounded mask cuts the corners (no compositor), every pixel it keeps is
            // painted opaque first: an antialiased edge pixel left half transparent shows
            // black there.
            if (element == PE_PanelMenu && widget && !widget->mask().isEmpty())
                painter->fillRect(option->rect, t.surface);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(t.border, 1));
            // The frame element gets the outline alone; a filled one would paint over what is
            // already inside its rectangle.
            painter->setBrush(element == PE_PanelMenu ? QBrush(t.surface) : Qt::NoBrush);
            // The half pixel inset puts the 1 px pen on pixel centres: a card 100 px wide is
            // outlined from 0.5 to 99.5, so the stroke stays inside the rectangle and its straight
            // edges stay sharp.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius, Theme::radius);
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // Left unpainted, so the base style does not draw its own background over the card.
        if (element == CE_MenuEmptyArea)
            return;
        if (element != CE_MenuItem) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (!item || !menu)
            return;
        const Theme& t = Theme::of(widget);
        const QRect r = option->rect;
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(QRect(r.left() + 10, r.center().y(), r.width() - 20, 1), t.border);
            return;
        }
        // The style option carries no QAction, so the row's own is looked up by position. When
        // none is found the row still draws its text, without icon, danger colour or flip.
        QAction* action = menu->actionAt(r.center());
        const bool danger = action && action->property("danger").toBool();
        const bool flip = action && action->property("flip").toBool();
        const bool enabled = option->state & State_Enabled;
        QColor fg = danger ? popupMenuDangerColor() : t.text;
        // Being disabled wins over danger: such a row is muted, not red.
        if (!enabled)
            fg = t.mutedText;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled row gets no tint even when it is the current one.
        if ((option->state & State_Selected) && enabled) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(t.surfaceAlt);
            painter->drawRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), Theme::radiusSmall, Theme::radiusSmall);
        }
        const QRectF iconBox(r.left() + 14, r.top() + (r.height() - kIconSize) / 2.0, kIconSize, kIconSize);
        if (action && action->property("iconKind").isValid()) {
            painter->save();
            if (flip) {
                // Mirrors around the icon's own centre: x becomes twice the centre minus x. With
                // the row's left at 0 the box runs from 14 to 31 with its centre at 22.5, so 14
                // lands on 31 and the icon stays in its place. The inner save and restore keep the
                // label from being mirrored too.
                painter->translate(iconBox.center().x() * 2, 0);
                painter->scale(-1, 1);
            }
            paintIcon(*painter, IconKind(action->property("iconKind").toInt()), iconBox, fg);
            painter->restore();
        }
        painter->setFont(themeFont(Theme::fontBody));
        painter->setPen(fg);
        // The text starts 12 px after the icon. In a row 147 px wide it gets 91 px, enough for the
        // 80 px label that gave the row that width.
        const QRect textBox(int(iconBox.right()) + 12, r.top(), r.right() - int(iconBox.right()) - 24, r.height());
        painter->drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->text);
        painter->restore();
    }

private:
    int rowHeight_;
};

// Keeps the menu's mask the shape of its rounded card.
class RoundedMask final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The mask is a fixed region that does not follow the widget's size, so it is rebuilt at
        // each resize as well as on show.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(w->rect()), Theme::radius, Theme::radius);
            w->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        // The event is only observed; returning true would keep the menu from handling its own
        // show or resize.
        return false;
    }
};

// A menu opened while the keyboard is in use starts with its first enabled entry current, so
// the focus is on an entry and a screen reader reads it.
class FirstEntryOnKeyboardOpen final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && keyboardInUse()) {
            auto* menu = static_cast<QMenu*>(watched);
            // An entry that is already current is kept. Otherwise separators, hidden and disabled
            // entries are passed over, and if nothing else is left no entry becomes current.
            if (!menu->activeAction())
                for (QAction* a : menu->actions())
                    if (a->isEnabled() && a->isVisible() && !a->isSeparator()) {
                        menu->setActiveAction(a);
                        break;
                    }
        }
        return false;
    }
};

} // namespace

QColor popupMenuDangerColor()
{
    return QColor::fromRgba(kDangerRed);
}

QMenu* makePopupMenu(QWidget* parent, int rowHeight)
{
    auto* menu = new QMenu(parent);
    // The menu deletes itself after closing, so a caller must not keep using the pointer past
    // that, and needs a new menu for each opening.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setWindowFlag(Qt::NoDropShadowWindowHint);
    menu->setMinimumWidth(kMinWidth);
    auto* style = new PopupMenuStyle(rowHeight);
    // QWidget::setStyle does not take ownership; without this parent the style would outlive the
    // menu and leak.
    style->setParent(menu);
    menu->setStyle(style);
    menu->setFont(themeFont(Theme::fontBody));
    // Windows always composites, and there the card's antialiased corners are kept whole.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        menu->installEventFilter(new RoundedMask(menu));
    // An entry pressed by an assistive tool runs without the menu closing itself (a click or a
    // key closes it first): it closes then, and gives the keyboard back.
    QObject::connect(menu, &QMenu::triggered, menu, [menu] {
        if (menu->isVisible())
            menu->close();
    });
    // Opened from the keyboard, the menu starts on its first entry, as the arrows would.
    menu->installEventFilter(new FirstEntryOnKeyboardOpen(menu));
    return menu;
}

QAction* addPopupMenuItem(QMenu* menu, const QString& value, IconKind icon, const QString& text, bool danger, bool flip)
{
    QAction* a = menu->addAction(text);
    a->setData(value);
    // These property names are a contract with drawControl, which looks them up by the same
    // strings. The icon kind travels as an int and is cast back there.
    a->setProperty("iconKind", int(icon));
    a->setProperty("danger", danger);
    a->setProperty("flip", flip);
    return a;
}

} // namespace nalvo
