/*
 * Renders a widget into a paint device that makes no pixels and notes only the text runs and
 * pictures the widget paints. Positions are mapped through the painter's current transform, so
 * child widgets' output shares one coordinate system with the rendered widget. The resulting
 * Drawing is plain data: the two query functions pick out what falls in an area and return it as
 * JSON, without touching the widget again.
 */
#include "automation_readout.h"

#if NALVO_TEST_HOOKS

#include <QJsonObject>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QTextItem>

#include <algorithm>
#include <climits>
#include <cmath>

namespace nalvo::automation {
namespace {

class RecordingEngine final : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating some of them by turning draw calls into
    // other primitives.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    Drawing drawing;

    bool begin(QPaintDevice*) override
    {
        transform_ = QTransform();
        return true;
    }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        // The state names only what changed, so the last transform is kept for the draw calls that
        // follow.
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override
    {
        drawing.pictures.push_back(transform_.mapRect(r));
    }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override
    {
        drawing.pictures.push_back(transform_.mapRect(r));
    }
    // Tiled fills are not recorded as pictures, and the shape calls below are dropped too.
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        const QFont f = item.font();
        // pixelSize() is -1 for a font set in points; 12 pt then becomes 12 * 96 / 72 = 16 px,
        // matching the 96 dpi the device reports.
        const int px = f.pixelSize() > 0 ? f.pixelSize() : int(std::lround(f.pointSizeF() * 96.0 / 72.0));
        // Line breaks and other controls inside a run draw nothing: where lines break is
        // told by the baselines only.
        QString text = item.text();
        text.removeIf([](QChar c) {
            return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                || c.category() == QChar::Separator_Paragraph;
        });
        drawing.texts.push_back({text, transform_.map(p), px, f.weight() >= QFont::DemiBold});
    }
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    Type type() const override { return QPaintEngine::User; }

private:
    QTransform transform_;
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    // Moves the recording out, so call it once, after rendering has ended.
    Drawing take() { return std::move(engine_.drawing); }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return int(size_.width() * 25.4 / 96);
        case PdmHeightMM:
            return int(size_.height() * 25.4 / 96);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    // Mutable because paintEngine() is const but must hand out a writable engine.
    mutable RecordingEngine engine_;
};

} // namespace

Drawing record(QWidget* widget, bool alone)
{
    if (!widget)
        return {};
    // A widget collapsed to 0x0 still gets a 1x1 device.
    RecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    // Neither choice includes DrawWindowBackground; alone also leaves out the child widgets.
    const QWidget::RenderFlags flags = alone ? QWidget::RenderFlags() : QWidget::RenderFlags(QWidget::DrawChildren);
    widget->render(&device, QPoint(), QRegion(), flags);
    return device.take();
}

QJsonArray linesIn(const Drawing& drawing, const QRectF& area)
{
    std::vector<const DrawnText*> inside;
    for (const DrawnText& t : drawing.texts) {
        // Tests a point 1 right of and 1 above the run's baseline start. With an area whose top is
        // 100, a baseline at 100 is tested at 99 and left out, since its glyphs sit above the
        // area. A run starting left of the area is skipped even if it reaches inside.
        if (area.contains(t.at + QPointF(1, -1)) && !t.text.isEmpty())
            inside.push_back(&t);
    }
    std::stable_sort(inside.begin(), inside.end(), [](const DrawnText* a, const DrawnText* b) {
        if (std::abs(a->at.y() - b->at.y()) > 2)
            return a->at.y() < b->at.y();
        return a->at.x() < b->at.x();
    });
    QJsonArray lines;
    // Far from real baselines, so the first run opens a line; the flush it triggers finds no text
    // and adds nothing.
    qreal baseline = -1e9;
    QString text;
    int px = 0;
    bool bold = false;
    QPointF start;
    auto flush = [&] {
        if (!text.isEmpty()) {
            lines.append(QJsonObject{{"t", text},
                                     {"px", px},
                                     {"bold", bold},
                                     {"x", int(std::lround(start.x()))},
                                     {"y", int(std::lround(start.y()))}});
        }
        text.clear();
    };
    for (const DrawnText* t : inside) {
        // Compared with the line's first run: after 100, a baseline of 101 joins and 104 starts a
        // new line. Size, weight and position come from that first run.
        if (std::abs(t->at.y() - baseline) > 2) {
            flush();
            baseline = t->at.y();
            start = t->at;
            px = t->px;
            bold = t->bold;
        }
        text += t->text;
    }
    // No later run follows the last line to flush it.
    flush();
    return lines;
}

QJsonArray picturesIn(const Drawing& drawing, const QRectF& area, qreal minSide)
{
    QJsonArray out;
    for (const QRectF& r : drawing.pictures) {
        // Partly visible pictures count, at their full size; with minSide 8, a 24x3 strip is
        // dropped.
        if (area.intersects(r) && std::min(r.width(), r.height()) >= minSide)
            out.append(QJsonArray{int(std::lround(r.width())), int(std::lround(r.height()))});
    }
    return out;
}

} // namespace nalvo::automation

#endif
