#pragma once

// One line of outside text shaped once and drawn from its glyphs at every paint. A painted list
// row keeps these: shaping is most of a new row's cost, and eliding through the font metrics and
// then preparing a static text shapes the same text two or three times. A colour emoji's
// advance means decoding its bitmap again at each shaping, so a left to right line is shaped
// in pieces, its text stretches each time and each emoji once per font for every row.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>

class QPainter;
class QPointF;

namespace nalvo {

class ShapedLine {
public:
    ShapedLine() = default;
    // text as outsideText shows it on one line, elided at the right with "…" to fit width, its
    // emoji sequences in the emoji fonts.
    ShapedLine(QStringView text, const QFont& font, int width);

    // What is drawn.
    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    qreal advance() const { return advance_; }
    // Draws the line with the top of its box at topLeft, where a static text drawn there puts
    // it. A painter on anything but a raster target (a recording, a printer) gets the text.
    void draw(QPainter& p, const QPointF& topLeft) const;

private:
    void shapeRightToLeft(QString shown, int width);

    QString text_;
    QFont font_;
    QList<QGlyphRun> runs_;
    qreal advance_ = 0;
    qreal baseline_ = 0;
};

} // namespace nalvo
