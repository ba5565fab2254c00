#pragma once

// What a widget draws, as the end-to-end tests read it back: the widget is rendered onto a
// recording surface that keeps each text run (its text, place and font) and each picture
// (its place), and nothing else. Built with the automation hook only.

#if NALVO_TEST_HOOKS

#include <QJsonArray>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace nalvo::automation {

struct DrawnText {
    QString text;
    QPointF at; // the baseline's start, in the rendered widget's coordinates
    int px = 0;
    bool bold = false;
};

struct Drawing {
    std::vector<DrawnText> texts;
    std::vector<QRectF> pictures; // where pixmaps and images went
};

// Renders widget (with its children unless alone) and returns what it drew.
Drawing record(QWidget* widget, bool alone = false);

// The texts inside area as lines, top to bottom: runs on one baseline are joined left to
// right. Each line is {"t": text, "px": size, "bold": bool, "x", "y": where its first run starts}.
QJsonArray linesIn(const Drawing& drawing, const QRectF& area);
// Pictures inside area at least minSide pixels on their shorter side, as [w, h].
QJsonArray picturesIn(const Drawing& drawing, const QRectF& area, qreal minSide);

} // namespace nalvo::automation

#endif
