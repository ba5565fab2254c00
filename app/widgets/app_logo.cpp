/*
 * Draws the logo and the official chip, each through a painting function that a small widget also
 * calls. A logo size passes through two function-local tables keyed by device pixels: a prefetch
 * leaves a future in one, and the first request for the pixmap takes it out, waits for it if need
 * be and keeps the converted pixmap in the other. The tables have no lock, so their functions
 * belong on the GUI thread; just the decoding runs on a worker. The chip's measuring and painting
 * use the same paddings, which have to change together.
 */
#include "widgets/app_logo.h"

#include "core/config/app_config.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

namespace nalvo {

namespace {
const QString kLogoPath = QStringLiteral(":/nalvo/images/app_icon.png");
constexpr qreal kLogoCorner = 0.24;
const QString kOfficialText = QStringLiteral("官方");

QImage readLogo(int devicePixels)
{
    // Named as PNG and not sniffed: asked to guess, the reader loads every image-format
    // plug-in to ask each whether it reads PNG, which costs the first frame tens of ms.
    QImageReader reader(kLogoPath, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    reader.setScaledSize(QSize(devicePixels, devicePixels));
    return reader.read();
}

// Sizes being decoded on a worker, started when a logo widget is made, so that its first
// paint (on the sign-in page: the first frame) finds the image ready or nearly so.
QHash<int, QFuture<QImage>>& decoding()
{
    static QHash<int, QFuture<QImage>> pending;
    return pending;
}

QHash<int, QPixmap>& decoded()
{
    static QHash<int, QPixmap> cache;
    return cache;
}

} // namespace

void prefetchAppLogo(int devicePixels)
{
    // Clamped as in appLogoPixmap, so that both look under the same key: a size of 0 becomes 1 in
    // each.
    devicePixels = qMax(1, devicePixels);
    if (decoded().contains(devicePixels) || decoding().contains(devicePixels))
        return;
    // The worker makes a QImage, which may be used off the GUI thread; turning it into a QPixmap
    // is left to appLogoPixmap.
    decoding().insert(devicePixels, QtConcurrent::run([devicePixels] { return readLogo(devicePixels); }));
}

QPixmap appLogoPixmap(int devicePixels)
{
    QHash<int, QPixmap>& cache = decoded();
    devicePixels = qMax(1, devicePixels);
    auto it = cache.find(devicePixels);
    if (it != cache.end())
        return *it;
    // For a size that was not prefetched, take() gives a default future, which is not valid, and
    // the image is decoded here instead. Otherwise result() blocks until the worker is done.
    QFuture<QImage> pending = decoding().take(devicePixels);
    QPixmap pm = QPixmap::fromImage(pending.isValid() ? pending.result() : readLogo(devicePixels));
    // The table can reach 33 sizes; the next new size empties it and becomes its one entry.
    if (cache.size() > 32)
        cache.clear();
    cache.insert(devicePixels, pm);
    return pm;
}

void paintAppLogo(QPainter& painter, const QRectF& box, qreal devicePixelRatio)
{
    // The shorter side counts: a box of 40 × 30 at the origin gives a square of 30 that starts at
    // x = 5.
    const qreal size = qMin(box.width(), box.height());
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(square, kLogoCorner * size, kLogoCorner * size);
    // Intersected, so that a clip the caller has set still holds.
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.drawPixmap(square, appLogoPixmap(qCeil(size * devicePixelRatio)), QRectF());
    painter.restore();
}

AppLogo::AppLogo(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setFixedSize(size, size);
    prefetchAppLogo(qCeil(size * devicePixelRatioF()));
    setAccessibleName(QStringLiteral(NALVO_PRODUCT_NAME));
    setAccessibleDescription(QStringLiteral("image"));
}

void AppLogo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintAppLogo(p, QRectF(rect()), devicePixelRatioF());
}

namespace {
QFont officialBadgeFont()
{
    return themeFont(Theme::fontSmall - 1, QFont::DemiBold);
}
} // namespace

QSize officialBadgeSize()
{
    // Asked twice per painted row; the chip's font never changes while the client runs.
    static const QSize size = [] {
        const QFontMetrics fm(officialBadgeFont());
        // Padding 6, seal 12, gap 3, text, padding 6. paintOfficialBadge starts its text at 21,
        // the sum of the first three.
        return QSize(6 + 12 + 3 + fm.horizontalAdvance(kOfficialText) + 6, qMax(18, fm.height() + 4));
    }();
    return size;
}

void paintOfficialBadge(QPainter& p, const QPointF& topLeft, const Theme& theme)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = theme.accent;
    tint.setAlphaF(theme.isDark ? 0.22 : 0.12);
    const QRectF r(topLeft, QSizeF(officialBadgeSize()));
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    paintIcon(p, IconKind::verified, QRectF(r.left() + 6, r.top() + (r.height() - 12) / 2, 12, 12), theme.accent);
    p.setPen(theme.accent);
    p.setFont(officialBadgeFont());
    p.drawText(QRectF(r.left() + 6 + 12 + 3, r.top(), r.width() - 21, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               kOfficialText);
    p.restore();
}

OfficialBadge::OfficialBadge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(kOfficialText);
}

QSize OfficialBadge::sizeHint() const
{
    return officialBadgeSize();
}

void OfficialBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintOfficialBadge(p, QPointF(0, 0), Theme::of(this));
}

} // namespace nalvo
