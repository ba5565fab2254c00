#include "widgets/avatar.h"

#include "core/network/api_endpoints.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/official_accounts.h"
#include "features/groups/group_member_avatars.h"
#include "libs/images/image_loader.h"
#include "widgets/app_logo.h"
#include "widgets/image_cache.h"
#include "widgets/official_ids.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <cmath>

namespace nalvo {

namespace {

const QRgb kPalette[] = {0xFF6FBF9A, 0xFF6FA8DC, 0xFFD6A76F, 0xFFA98FD6, 0xFFD68F9A, 0xFF6FC2C2, 0xFFCB8FBE};

QPainterPath roundedSquare(const QRectF& box, qreal corner)
{
    QPainterPath path;
    path.addRoundedRect(box, corner, corner);
    return path;
}

void paintInitial(QPainter& painter, const QRectF& box, const QString& name, qreal fontFactor)
{
    QFont font = themeFont(qMax(1, qRound(fontFactor * box.height())), QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, avatarInitial(name));
}

} // namespace

QString avatarInitial(const QString& name)
{
    const QString t = name.trimmed();
    if (t.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, t);
    const qsizetype end = finder.toNextBoundary();
    return t.left(end > 0 ? end : 1).toUpper();
}

qint32 avatarNameHash(const QString& name)
{
    quint32 h = 2166136261u;
    for (const char byte : name.toUtf8()) {
        h ^= static_cast<quint8>(byte);
        h *= 16777619u;
    }
    return static_cast<qint32>(h);
}

QColor avatarColor(const QString& name)
{
    if (name.isEmpty())
        return QColor(kAvatarGrey);
    const qint64 h = avatarNameHash(name);
    return QColor(kPalette[std::llabs(h) % 7]);
}

std::vector<QRectF> collageTiles(int n, qreal s)
{
    n = qBound(0, n, 9);
    std::vector<QRectF> tiles;
    if (n == 0)
        return tiles;
    const int columns = n == 1 ? 1 : (n <= 4 ? 2 : 3);
    const int rows = (n + columns - 1) / columns;
    const qreal d = 0.03 * s;
    const qreal t = (s - (columns + 1) * d) / columns;
    const qreal blockHeight = rows * t + (rows - 1) * d;
    const qreal top = (s - blockHeight) / 2;
    const int firstRow = n - columns * (rows - 1);
    for (int row = 0; row < rows; ++row) {
        const int count = row == 0 ? firstRow : columns;
        const qreal rowWidth = count * t + (count - 1) * d;
        const qreal left = (s - rowWidth) / 2;
        for (int k = 0; k < count; ++k)
            tiles.emplace_back(left + k * (t + d), top + row * (t + d), t, t);
    }
    return tiles;
}

AvatarForm avatarFormFor(const AvatarSpec& spec, const QSet<QString>& officialIds, const std::vector<MemberBrief>* members)
{
    if (spec.forceOfficial || isOfficialUserId(spec.userId))
        return AvatarForm::officialLogo;
    if (spec.userId && !spec.userId->isEmpty() && officialIds.contains(*spec.userId))
        return AvatarForm::officialLogo;
    if (spec.isGroup && spec.groupId && !spec.groupId->trimmed().isEmpty())
        return members && !members->empty() ? AvatarForm::groupCollage : AvatarForm::groupFallback;
    return AvatarForm::singleImage;
}

void paintLetterAvatar(QPainter& painter, const QRectF& box, const QString& name, qreal corner)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(avatarColor(name));
    painter.drawRoundedRect(box, corner, corner);
    paintInitial(painter, box, name, 0.42);
    painter.restore();
}

void paintGroupFallback(QPainter& painter, const QRectF& box, qreal corner)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kAvatarGrey));
    painter.drawRoundedRect(box, corner, corner);
    const qreal icon = 0.55 * box.width();
    paintIcon(painter, IconKind::people,
              QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon), Qt::white);
    painter.restore();
}

// --- Avatar -------------------------------------------------------------------------------

// One picture being shown or loaded: the single image, or one collage tile.
struct Avatar::Slot {
    std::optional<QString> url;  // resolved
    int pixels = 0;
    QImage image;                // the picture on screen; kept while a new URL loads
    quint64 generation = 0;
    quint64 id = 0;
};

namespace {

// Loads one picture; apply decides (on the GUI thread, after the wait) whether it still fits.
QCoro::Task<> runSlotLoad(std::shared_ptr<ImageLoader> loader, ImageRequest request,
                          std::function<void(const QImage*)> apply)
{
    std::optional<QImage> image;
    try {
        image = co_await loader->load(request);
    } catch (...) {
        image.reset();  // a failure shows the fallback, never an error mark
    }
    apply(image ? &*image : nullptr);
}

quint64 nextSlotId = 1;

} // namespace

Avatar::Avatar(ProviderContainer& providers, QWidget* parent) : Avatar(providers, AvatarSpec{}, parent) {}

Avatar::Avatar(ProviderContainer& providers, AvatarSpec spec, QWidget* parent)
    : QWidget(parent), providers_(providers), spec_(std::move(spec))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    officialIds_ = {QString::fromLatin1(kOfficialUserId)};
    try {
        loader_ = providers_.read(imageLoaderProvider);
    } catch (...) {
        loader_.reset();  // no loader (a test without one): fallbacks only
    }
    try {
        officialSub_ = providers_.listen(
            officialUserIdsProvider,
            [this](const QSet<QString>*, const QSet<QString>& ids) {
                officialIds_ = ids;
                recompute();
            },
            ListenOptions{.fireImmediately = true});
    } catch (...) {
        // Without a friends list the fixed official id alone counts.
    }
    setFixedSize(qCeil(edge()), qCeil(edge()));
    rewatch();
    recompute();
}

Avatar::~Avatar() = default;

QSize Avatar::sizeHint() const
{
    return {qCeil(edge()), qCeil(edge())};
}

void Avatar::setSpec(AvatarSpec spec)
{
    spec_ = std::move(spec);
    setFixedSize(qCeil(edge()), qCeil(edge()));
    rewatch();
    recompute();
}

bool Avatar::showsImage() const
{
    return !slots_.empty() && !slots_.front()->image.isNull();
}

void Avatar::rewatch()
{
    const bool wantsMembers = spec_.isGroup && spec_.groupId && !spec_.groupId->trimmed().isEmpty() &&
                              !spec_.forceOfficial && !isOfficialUserId(spec_.userId);
    const QString group = wantsMembers ? *spec_.groupId : QString();
    if (group == watchedGroup_ && (wantsMembers || !membersSub_.active()))
        return;
    membersSub_ = Subscription();
    members_.reset();
    watchedGroup_ = group;
    if (!wantsMembers)
        return;
    try {
        membersSub_ = providers_.listen(
            groupMemberAvatarsProvider(group),
            [this](const AsyncValue<std::vector<MemberBrief>>*, const AsyncValue<std::vector<MemberBrief>>& next) {
                if (const auto* list = next.dataPtr())
                    members_ = *list;
                else
                    members_.reset();
                recompute();
            },
            ListenOptions{.fireImmediately = true});
    } catch (...) {
        members_.reset();  // the group mark stands in
    }
}

void Avatar::recompute()
{
    form_ = avatarFormFor(spec_, officialIds_, members_ ? &*members_ : nullptr);
    updateImages();
    update();
}

void Avatar::updateImages()
{
    const qreal dpr = devicePixelRatioF();
    auto ensure = [this](std::size_t n) {
        while (slots_.size() > n)
            slots_.pop_back();
        while (slots_.size() < n)
        {
            slots_.push_back(std::make_unique<Slot>());
            slots_.back()->id = nextSlotId++;
        }
    };
    switch (form_) {
    case AvatarForm::officialLogo:
    case AvatarForm::groupFallback:
        ensure(0);
        break;
    case AvatarForm::singleImage:
        ensure(1);
        loadSlot(*slots_[0], resolveAvatarUrl(spec_.url), qCeil(dpr * edge()));
        break;
    case AvatarForm::groupCollage: {
        const auto tiles = collageTiles(int(members_->size()), edge());
        ensure(tiles.size());
        for (std::size_t i = 0; i < tiles.size(); ++i)
            loadSlot(*slots_[i], resolveAvatarUrl((*members_)[i].avatar), qCeil(dpr * tiles[i].width()));
        break;
    }
    }
}

void Avatar::loadSlot(Slot& slot, const std::optional<QString>& url, int edgePixels)
{
    if (!url) {
        slot.url.reset();
        slot.image = QImage();
        ++slot.generation;
        return;
    }
    if (slot.url == url && slot.pixels == edgePixels)
        return;
    slot.url = url;
    slot.pixels = edgePixels;
    const quint64 generation = ++slot.generation;
    if (!loader_) {
        slot.image = QImage();
        return;
    }
    ImageRequest request{QUrl(*url), stableImageCacheKey(*url), QSize(edgePixels, edgePixels)};
    if (auto hit = loader_->peek(request)) {
        slot.image = *hit;  // already decoded: shown at once
        return;
    }
    // The old picture (if any) stays until this one is in.
    QPointer<Avatar> self(this);
    const quint64 slotId = slot.id;
    auto apply = [self, slotId, generation](const QImage* image) {
        if (!self)
            return;
        // A later URL, or a slot that was dropped meanwhile, makes this answer stale.
        for (const auto& s : self->slots_) {
            if (s->id != slotId)
                continue;
            if (s->generation == generation) {
                s->image = image ? *image : QImage();
                self->update();
            }
            return;
        }
    };
    (void)runSlotLoad(loader_, request, apply);
}

void Avatar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal)
        updateImages();
}

void Avatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = edge();
    const QRectF box(0, 0, s, s);
    const qreal corner = kAvatarCorner * s;
    switch (form_) {
    case AvatarForm::officialLogo:
        paintAppLogo(p, box, devicePixelRatioF());
        return;
    case AvatarForm::groupFallback:
        paintGroupFallback(p, box, corner);
        return;
    case AvatarForm::singleImage: {
        const QImage& image = slots_.empty() ? QImage() : slots_.front()->image;
        if (image.isNull()) {
            if (spec_.isGroup)
                paintGroupFallback(p, box, corner);
            else
                paintLetterAvatar(p, box, spec_.name, corner);
            return;
        }
        p.setClipPath(roundedSquare(box, corner));
        p.drawImage(box, image);
        return;
    }
    case AvatarForm::groupCollage: {
        p.setClipPath(roundedSquare(box, corner));
        p.fillRect(box, QColor(kCollageBackground));
        const auto tiles = collageTiles(int(members_->size()), s);
        for (std::size_t i = 0; i < tiles.size() && i < slots_.size(); ++i) {
            const auto& member = (*members_)[i];
            if (!slots_[i]->image.isNull()) {
                p.drawImage(tiles[i], slots_[i]->image);
                continue;
            }
            p.setPen(Qt::NoPen);
            p.fillRect(tiles[i], avatarColor(member.name));
            paintInitial(p, tiles[i], member.name, 0.44);
        }
        return;
    }
    }
}

} // namespace nalvo
