#pragma once

// The icons of every screen, drawn with QPainter on a 24 × 24 grid: nothing is loaded from
// disk or the network, they scale to any device pixel ratio and take any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace nalvo {

enum class IconKind {
    // The side rail's four (thin strokes, exactly as the rail wants them).
    messages,
    contacts,
    groups,
    settings,
    // Everything else.
    checkCircle, // outlined check-mark circle (information toast)
    errorCircle, // outlined error sign (error toast)
    close,
    verified, // rounded seal with a check (official badge)
    locationPin,
    clock,
    people, // filled group of people (group avatar fallback)
    person,
    search,
    add,
    chevronRight,
    more, // three dots
    personAdd, // a person with a plus (new friends)
    personRemove, // a person with a minus (delete a friend)
    block, // a circle struck through (blocklist)
    copy, // two overlapping sheets
    chat, // a speech bubble (send a message)
    // The conversation list's marks and menu, and the title bar's caption buttons.
    pin, // an outlined push pin
    pinFilled, // the same pin filled
    markUnread, // a speech bubble with a dot at its corner
    bell, // a ringing bell
    bellOff, // a bell struck through
    editNote, // a pen over a sheet
    trash, // a waste bin
    minimize, // a dash
    maximize, // one square
    restore, // two stacked squares
    // The settings navigation.
    accountCircle, // a person inside a ring
    keyboard, // a keyboard with keys and a space bar
    shieldCheck, // a shield with a tick
    sync, // two circular arrows
    info, // an "i" in a ring
    gear, // a cog wheel with eight teeth (general settings)
    reply, // an arrow curving back to the left (mirror it for forward)
    download, // an arrow down onto a tray
    quote, // two quotation marks
    undo, // an arrow turning back (recall)
    checklist, // ticked lines (multi-select)
    brokenImage, // a picture with a torn corner
};

// Paints the icon into box in one colour; the 24-unit grid is stretched to the box.
void paintIcon(QPainter& painter, IconKind kind, const QRectF& box, const QColor& color);

// A square pixmap of the icon at a logical size, for the given device pixel ratio.
QPixmap iconPixmap(IconKind kind, const QColor& color, int logicalSize, qreal devicePixelRatio = 1.0);

// A QIcon for buttons and actions (pixmaps at ratios 1 and 2).
QIcon themeIcon(IconKind kind, const QColor& color, int logicalSize = 20);

} // namespace nalvo
