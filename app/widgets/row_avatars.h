#pragma once

// What painted person and group rows share: their avatars' network pictures, the avatar
// itself, and a name cut to width.

#include <QCoro/QCoroTask>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QFont;
class QPainter;
class QWidget;

namespace nalvo {

class ImageLoader;
class ProviderContainer;

// The network pictures of one painted list's avatars: asked for while painting, loaded once
// per address and size through the shared image loader, and the view repainted when one
// arrives. A failed address is not asked for again.
class RowAvatarImages final : public QObject {
public:
    RowAvatarImages(ProviderContainer& providers, QWidget* view);
    // The picture when it is loaded; otherwise starts its load and gives none.
    std::optional<QImage> image(const std::optional<QString>& url, int edgePixels);

private:
    QCoro::Task<> fetch(QString url, QString key, int edgePixels);

    std::shared_ptr<ImageLoader> loader_;
    QPointer<QWidget> view_;
    QSet<QString> asked_;
};

// The avatar of a painted list row: the app logo for an official account, else the picture
// when there is one, else the letter on the name's colour.
void paintRowAvatar(QPainter& painter, const QRectF& box, const QString& name, bool official, qreal dpr,
                    const std::optional<QImage>& picture = std::nullopt);

// A display text cut with an ellipsis to width.
QString elided(const QFont& font, const QString& text, int width);

} // namespace nalvo
