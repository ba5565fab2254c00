/*
 * Lets a list paint avatars without waiting for the network. image answers with what the loader
 * already holds or starts a fetch, and a finished fetch repaints the view, whose next paint asks
 * again. Until then paintRowAvatar falls back to the letter.
 */
#include "widgets/row_avatars.h"

#include "core/network/api_endpoints.h"
#include "core/utils/official_accounts.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/image_cache.h"
#include "widgets/outside_text.h"
#include "libs/async/detach.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace nalvo {

RowAvatarImages::RowAvatarImages(ProviderContainer& providers, QWidget* view)
    : QObject(view), loader_(providers.read(imageLoaderProvider)), view_(view)
{
}

std::optional<QImage> RowAvatarImages::image(const std::optional<QString>& url, int edgePixels)
{
    const auto resolved = resolveAvatarUrl(url);
    if (!resolved || edgePixels <= 0)
        return std::nullopt;
    const QString key = stableImageCacheKey(*resolved);
    const ImageRequest request{QUrl(*resolved), key, QSize(edgePixels, edgePixels)};
    if (auto hit = loader_->peek(request))
        return hit;
    const QString asked = key + QLatin1Char('@') + QString::number(edgePixels);
    if (!asked_.contains(asked)) {
        // Marked before the fetch starts, so repaints during the load do not start another. The
        // size is part of the mark: one address at 40 and at 80 pixels is two loads.
        asked_.insert(asked);
        detach(fetch(*resolved, key, edgePixels), "row avatars: fetching an avatar");
    }
    return std::nullopt;
}

QCoro::Task<> RowAvatarImages::fetch(QString url, QString key, int edgePixels)
{
    // The list may be destroyed while the load is awaited. The weak pointer detects that, the
    // local loader copy keeps the loader alive, and the by-value parameters outlive the caller's
    // strings.
    QPointer<RowAvatarImages> self(this);
    const auto loader = loader_;
    const ImageRequest request{QUrl(url), key, QSize(edgePixels, edgePixels)};
    try {
        co_await loader->load(request);
    } catch (...) {
        co_return; // the letter stays
    }
    if (self && self->view_)
        self->view_->update();
}

void paintRowAvatar(QPainter& painter, const QRectF& box, const QString& name, bool official, qreal dpr,
                    const std::optional<QImage>& picture)
{
    if (official) {
        paintAppLogo(painter, box, dpr);
        return;
    }
    if (!picture) {
        paintLetterAvatar(painter, box, name, kAvatarCorner * box.width());
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, kAvatarCorner * box.width(), kAvatarCorner * box.width());
    painter.setClipPath(clip);
    painter.drawImage(box, *picture);
    painter.restore();
}

QString elided(const QFont& font, const QString& text, int width)
{
    return elidedOneLine(QFontMetrics(font), text, qMax(0, width));
}

} // namespace nalvo
