/*
 * Chooses what stands for a user or a group, loads the pictures it needs and paints it, for a
 * widget with pictures of its own and for a painter that serves many avatars. avatarFormFor picks
 * the form and paintAvatar draws it, asking a callback for images by index, so both owners share
 * the drawing. The widget keeps one slot per image and recomputes when its spec, the official ids
 * or the members change; the painter looks things up during a paint and asks for a repaint when a
 * picture arrives. Loads end later, so their answers are checked against what is still wanted.
 */
#include "widgets/avatar.h"

#include "core/network/api_endpoints.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/official_accounts.h"
#include "libs/images/image_loader.h"
#include "widgets/app_logo.h"
#include "widgets/image_cache.h"
#include "widgets/widget_sources.h"
#include "libs/async/detach.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nalvo {

namespace {

// avatarColor takes the hash modulo 7, the length of this table, so the two change together.
// Another order or length gives existing names other colours.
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
    // Cut at a grapheme boundary, not after one QChar, so that a surrogate pair or a letter with
    // combining marks stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, t);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary gives -1 when it finds none, and one QChar is taken then. Upper-casing can
    // lengthen the text: "ß" becomes "SS".
    return t.left(end > 0 ? end : 1).toUpper();
}

qint32 avatarNameHash(const QString& name)
{
    // Unsigned, so that the multiplication wraps around on overflow, which is undefined for signed
    // integers. The result is then read as signed and may be negative.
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
    // Widened to 64 bits before the absolute value, since that of -2147483648 does not fit in 32.
    // A hash of -10 gives 10 % 7 = 3, the fourth colour.
    const qint64 h = avatarNameHash(name);
    return QColor(kPalette[std::llabs(h) % 7]);
}

std::vector<QRectF> collageTiles(int n, qreal s)
{
    // At most nine tiles, so a longer member list shows its first nine. Callers loop over the
    // tiles and not over the members, which keeps the indexes within both.
    n = qBound(0, n, 9);
    std::vector<QRectF> tiles;
    if (n == 0)
        return tiles;
    // With n = 5 and s = 100 there are 3 columns and 2 rows, a gap of 3 and tiles of (100 - 12) /
    // 3 = 29.33. The block is 61.67 high, so it starts at 19.17.
    const int columns = n == 1 ? 1 : (n <= 4 ? 2 : 3);
    const int rows = (n + columns - 1) / columns;
    const qreal d = 0.03 * s;
    const qreal t = (s - (columns + 1) * d) / columns;
    const qreal blockHeight = rows * t + (rows - 1) * d;
    const qreal top = (s - blockHeight) / 2;
    // The first row takes what the full rows below it leave over, from 1 up to columns: 5 tiles
    // make rows of 2 and 3, and 7 make rows of 1, 3 and 3. A short row is centred by its own
    // width.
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

AvatarForm avatarFormFor(const AvatarSpec& spec, const QSet<QString>& officialIds,
                         const std::vector<MemberBrief>* members)
{
    // The official tests come before the group test, so an official account keeps the logo
    // whatever else its spec says.
    if (spec.forceOfficial || isOfficialUserId(spec.userId))
        return AvatarForm::officialLogo;
    if (spec.userId && !spec.userId->isEmpty() && officialIds.contains(*spec.userId))
        return AvatarForm::officialLogo;
    // No list and an empty list both give the group mark, so a collage form implies at least one
    // member.
    if (spec.isGroup && spec.groupId && !spec.groupId->trimmed().isEmpty())
        return members && !members->empty() ? AvatarForm::groupCollage : AvatarForm::groupFallback;
    // A group without a usable id ends here too; paintAvatar then gives it the group mark if it
    // has no picture.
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
    paintIcon(painter, IconKind::people, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
              Qt::white);
    painter.restore();
}

// --- Avatar -------------------------------------------------------------------------------

// One picture being shown or loaded: the single image, or one collage tile.
struct Avatar::Slot {
    std::optional<QString> url; // resolved
    int pixels = 0;
    QImage image; // the picture on screen; kept while a new URL loads
    // Raised whenever the slot is given another URL or size or loses its URL; a load remembers the
    // value it started with, and its answer counts if the two still match.
    quint64 generation = 0;
    // Tells this slot from one made later at the same index, whose generation could have reached
    // the same value.
    quint64 id = 0;
};

namespace {

// Loads one picture; apply decides (on the GUI thread, after the wait) whether it still fits.
QCoro::Task<> runSlotLoad(std::shared_ptr<ImageLoader> loader, ImageRequest request,
                          std::function<void(const QImage*)> apply)
{
    // The parameters are taken by value, so they live in the coroutine's frame across the wait.
    std::optional<QImage> image;
    try {
        image = co_await loader->load(request);
    } catch (...) {
        image.reset(); // a failure shows the fallback, never an error mark
    }
    // The pointer is good during this call alone, so apply has to copy the image if it keeps it.
    // Null stands for a failed load.
    apply(image ? &*image : nullptr);
}

quint64 nextSlotId = 1;

} // namespace

Avatar::Avatar(ProviderContainer& providers, QWidget* parent) : Avatar(providers, AvatarSpec{}, parent)
{
}

Avatar::Avatar(ProviderContainer& providers, AvatarSpec spec, QWidget* parent)
    : QWidget(parent), providers_(providers), spec_(std::move(spec))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    officialIds_ = {QString::fromLatin1(kOfficialUserId)};
    try {
        loader_ = providers_.read(imageLoaderProvider);
    } catch (...) {
        loader_.reset(); // no loader (a test without one): fallbacks only
    }
    try {
        officialSub_ = providers_.listen(
            avatarOfficialIdsProvider,
            [this](const QSet<QString>*, const QSet<QString>& ids) {
                officialIds_ = ids;
                recompute();
            },
            ListenOptions{.fireImmediately = true});
    } catch (...) {
        // A container that cannot build the ids: the fixed official id alone counts.
    }
    setFixedSize(qCeil(edge()), qCeil(edge()));
    rewatch();
    recompute();
}

// Defined here, where Slot is a complete type, because destroying the slots needs its definition.
Avatar::~Avatar() = default;

QSize Avatar::sizeHint() const
{
    return {qCeil(edge()), qCeil(edge())};
}

void Avatar::setSpec(AvatarSpec spec)
{
    spec_ = std::move(spec);
    setFixedSize(qCeil(edge()), qCeil(edge()));
    // Goes before recompute: a change of group drops the old members here, so that no collage of
    // the previous group is built for the new spec.
    rewatch();
    recompute();
}

bool Avatar::showsImage() const
{
    // Looks at the first slot alone, so for a collage it tells about the first tile.
    return !slots_.empty() && !slots_.front()->image.isNull();
}

void Avatar::rewatch()
{
    const bool wantsMembers = spec_.isGroup && spec_.groupId && !spec_.groupId->trimmed().isEmpty()
        && !spec_.forceOfficial && !isOfficialUserId(spec_.userId);
    const QString group = wantsMembers ? *spec_.groupId : QString();
    // A new spec for the same group keeps the subscription and the members it has, which spares a
    // passing fall back to the group mark. With no group wanted, there is nothing to do once no
    // subscription is active.
    if (group == watchedGroup_ && (wantsMembers || !membersSub_.active()))
        return;
    // The old subscription is replaced before the members are cleared, so that the previous group
    // does not fill them again.
    membersSub_ = Subscription();
    members_.reset();
    watchedGroup_ = group;
    if (!wantsMembers)
        return;
    try {
        membersSub_ = providers_.listen(
            groupMemberAvatarsProvider(group),
            [this](const AsyncValue<std::vector<MemberBrief>>*, const AsyncValue<std::vector<MemberBrief>>& next) {
                // A value without data, such as one still loading, clears the list, and the avatar
                // goes back to the group mark.
                if (const auto* list = next.dataPtr())
                    members_ = *list;
                else
                    members_.reset();
                recompute();
            },
            ListenOptions{.fireImmediately = true});
    } catch (...) {
        members_.reset(); // the group mark stands in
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
    // Grows and shrinks at the end, so the slots that remain keep their pictures. Going from five
    // tiles to four drops the fifth slot, and a load still running for it will find no slot with
    // its id.
    auto ensure = [this](std::size_t n) {
        while (slots_.size() > n)
            slots_.pop_back();
        while (slots_.size() < n) {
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
        // Tiles are loaded at their own size in device pixels: five members at an edge of 40 and a
        // ratio of 2 give tiles 11.73 wide, so 24 pixels. paintEvent lays them out from the same
        // edge, so slot i belongs to tile i and member i.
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
        // A load still on its way is made stale, or its picture would appear on an avatar that no
        // longer has a URL.
        ++slot.generation;
        return;
    }
    // recompute comes here after every change of ids or members, so an unchanged request must not
    // load again. This also holds after a failure: the slot is not asked for again until its URL
    // or size changes.
    if (slot.url == url && slot.pixels == edgePixels)
        return;
    slot.url = url;
    slot.pixels = edgePixels;
    // Raised before the cache is asked, so that a picture found at once is not overwritten by an
    // earlier load that ends later.
    const quint64 generation = ++slot.generation;
    if (!loader_) {
        slot.image = QImage();
        return;
    }
    ImageRequest request{QUrl(*url), stableImageCacheKey(*url), QSize(edgePixels, edgePixels)};
    if (auto hit = loader_->peek(request)) {
        slot.image = *hit; // already decoded: shown at once
        return;
    }
    // The old picture (if any) stays until this one is in.
    QPointer<Avatar> self(this);
    // The answer finds its slot by id, since the slot itself may have been destroyed during the
    // wait.
    const quint64 slotId = slot.id;
    auto apply = [self, slotId, generation](const QImage* image) {
        if (!self)
            return;
        // A later URL, or a slot that was dropped meanwhile, makes this answer stale.
        for (const auto& s : self->slots_) {
            if (s->id != slotId)
                continue;
            // A failed load clears the old picture as well, because it belongs to the previous
            // URL; the fallback is painted in its place.
            if (s->generation == generation) {
                s->image = image ? *image : QImage();
                self->update();
            }
            return;
        }
    };
    detach(runSlotLoad(loader_, request, apply), "avatar: loading a picture");
}

void Avatar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The pixel ratio may have changed; loadSlot loads again just the slots whose size in pixels
    // differs.
    if (event->type() == QEvent::ScreenChangeInternal)
        updateImages();
}

void paintAvatar(QPainter& p, const QRectF& box, const AvatarSpec& spec, AvatarForm form,
                 const std::vector<MemberBrief>* members, const std::function<QImage(std::size_t)>& imageAt,
                 qreal devicePixelRatio)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    const qreal corner = kAvatarCorner * s;
    switch (form) {
    case AvatarForm::officialLogo:
        paintAppLogo(p, box, devicePixelRatio);
        break;
    case AvatarForm::groupFallback:
        paintGroupFallback(p, box, corner);
        break;
    case AvatarForm::singleImage: {
        const QImage image = imageAt ? imageAt(0) : QImage();
        // No picture yet, a failed one and an empty callback all look the same here: a group gets
        // its mark, anyone else the initial on a colour.
        if (image.isNull()) {
            if (spec.isGroup)
                paintGroupFallback(p, box, corner);
            else
                paintLetterAvatar(p, box, spec.name, corner);
            break;
        }
        p.setClipPath(roundedSquare(box, corner), Qt::IntersectClip);
        p.drawImage(box, image);
        break;
    }
    case AvatarForm::groupCollage: {
        if (!members)
            break;
        // One clip around the whole collage rounds its outer corners; the tiles themselves stay
        // square.
        p.setClipPath(roundedSquare(box, corner), Qt::IntersectClip);
        p.fillRect(box, QColor(kCollageBackground));
        const auto tiles = collageTiles(int(members->size()), s);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // collageTiles counts from the origin, so a tile at 19.17 in a box that starts at x =
            // 50 is painted at 69.17.
            const QRectF tile = tiles[i].translated(box.topLeft());
            const QImage image = imageAt ? imageAt(i) : QImage();
            if (!image.isNull()) {
                p.drawImage(tile, image);
                continue;
            }
            const auto& member = (*members)[i];
            p.fillRect(tile, avatarColor(member.name));
            paintInitial(p, tile, member.name, 0.44);
        }
        break;
    }
    }
    p.restore();
}

void Avatar::setCircular(bool circular)
{
    if (circular_ == circular)
        return;
    // Only the painting differs: the slots hold uncut pictures, so nothing is loaded again.
    circular_ = circular;
    update();
}

void Avatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    auto imageAt = [this](std::size_t i) { return i < slots_.size() ? slots_[i]->image : QImage(); };
    const qreal dpr = devicePixelRatioF();
    const QRectF box(0, 0, edge(), edge());
    if (!circular_) {
        paintAvatar(p, box, spec_, form_, members_ ? &*members_ : nullptr, imageAt, dpr);
        return;
    }
    // Painted off screen and cut with an antialiased disc: a clip path would leave a jagged edge.
    const qreal target = qMax(dpr, p.device()->devicePixelRatioF());
    // At least one pixel each way, since a painter cannot work on an empty image.
    QImage layer((box.size() * target).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set on both images, their painters take the same logical box as the widget's.
    layer.setDevicePixelRatio(target);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    paintAvatar(lp, box, spec_, form_, members_ ? &*members_ : nullptr, imageAt, dpr);
    // The disc goes in as a whole image: a composition mode acts only where the source paints,
    // so drawing the bare ellipse would leave the corners outside it as they were.
    QImage disc(layer.size(), QImage::Format_ARGB32_Premultiplied);
    disc.setDevicePixelRatio(target);
    disc.fill(Qt::transparent);
    QPainter dp(&disc);
    dp.setRenderHint(QPainter::Antialiasing);
    dp.setPen(Qt::NoPen);
    dp.setBrush(Qt::black);
    dp.drawEllipse(box);
    // Each painter ends before its image is drawn into the next one.
    dp.end();
    // Keeps the layer multiplied by the disc's alpha: all of it inside, nothing outside, half of
    // it where an edge pixel of the disc is half covered. The disc's colour does not matter.
    lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    lp.drawImage(QPointF(0, 0), disc);
    lp.end();
    p.drawImage(QPointF(0, 0), layer);
}

// --- AvatarPainter --------------------------------------------------------------------------

AvatarPainter::AvatarPainter(ProviderContainer& providers, std::function<void()> repaint, QObject* parent)
    : QObject(parent), providers_(providers), repaint_(std::move(repaint))
{
    officialIds_ = {QString::fromLatin1(kOfficialUserId)};
    try {
        loader_ = providers_.read(imageLoaderProvider);
    } catch (...) {
        loader_.reset();
    }
    try {
        officialSub_ = providers_.listen(
            avatarOfficialIdsProvider,
            [this](const QSet<QString>*, const QSet<QString>& ids) {
                officialIds_ = ids;
                if (repaint_)
                    repaint_();
            },
            ListenOptions{.fireImmediately = true});
    } catch (...) {
        // A container without the official ids (tools, tests): no official mark.
    }
}

AvatarPainter::~AvatarPainter() = default;

// The first paint of a group starts watching it, and later paints use what has arrived. The
// pointer leads into groups_ and the list may be replaced by the next answer, so it is meant for
// the current paint.
const std::vector<MemberBrief>* AvatarPainter::membersOf(const QString& groupId)
{
    auto it = groups_.find(groupId);
    if (it == groups_.end()) {
        // The entry exists before listen is called, because the callback looks it up by id and may
        // run before listen returns. It also stays if listen throws, so the group is not asked for
        // again at each paint.
        it = groups_.emplace(groupId, Group{}).first;
        try {
            it->second.sub = providers_.listen(
                groupMemberAvatarsProvider(groupId),
                [this, groupId](const AsyncValue<std::vector<MemberBrief>>*,
                                const AsyncValue<std::vector<MemberBrief>>& next) {
                    auto g = groups_.find(groupId);
                    if (g == groups_.end())
                        return;
                    if (const auto* list = next.dataPtr())
                        g->second.members = *list;
                    else
                        g->second.members.reset();
                    if (repaint_)
                        repaint_();
                },
                ListenOptions{.fireImmediately = true});
        } catch (...) {
            // A container without the group lookups (tools, tests): no member collage.
        }
    }
    return it->second.members ? &*it->second.members : nullptr;
}

// Does not wait for a load: gives the picture if the loader has it decoded, else a null image.
// While a load is under way, waiting receives a flag that turns true when it ends; without a URL
// or a loader, or after a failure, waiting is left as it was.
QImage AvatarPainter::imageFor(const std::optional<QString>& url, int pixels, std::shared_ptr<const bool>* waiting)
{
    const auto resolved = resolveAvatarUrl(url);
    if (!resolved || !loader_)
        return {};
    ImageRequest request{QUrl(*resolved), stableImageCacheKey(*resolved), QSize(pixels, pixels)};
    if (auto hit = loader_->peek(request))
        return *hit;
    // The size is part of the key, so one picture wanted at 40 and at 80 pixels is two loads, and
    // a failure at one size does not block the other.
    const QString key = request.cacheKey + QChar(0x1F) + QString::number(pixels);
    if (failed_.contains(key))
        return {};
    if (const auto inFlight = pending_.constFind(key); inFlight != pending_.constEnd()) {
        if (waiting)
            *waiting = *inFlight;
        return {};
    }
    auto ended = std::make_shared<bool>(false);
    // Entered before the load starts: a coroutine that need not wait runs apply before detach
    // returns, and the entry has to be there for it to remove.
    pending_.insert(key, ended);
    if (waiting)
        *waiting = ended;
    QPointer<AvatarPainter> self(this);
    auto apply = [self, key, ended](const QImage* image) {
        *ended = true;
        if (!self)
            return;
        self->pending_.remove(key);
        // A failure asks for no repaint, since the fallback is what the place already shows.
        if (!image)
            self->failed_.insert(key); // not asked again at every paint
        else if (self->repaint_)
            self->repaint_();
    };
    detach(runSlotLoad(loader_, request, apply), "avatar: loading a picture");
    return {};
}

namespace {

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // The same row's URL is one shared string: comparing its characters (a data URL is tens of
    // kilobytes) is left for when it is not.
    return !a || a->constData() == b->constData() || *a == *b;
}

} // namespace

// Paints a single-image avatar from a kept drawing, made first if there is none that fits. False
// means that nothing was painted and the caller has to do it.
bool AvatarPainter::paintKept(QPainter& painter, const QRectF& box, const AvatarSpec& spec, qreal devicePixelRatio)
{
    // Only where the kept pixels land on device pixels as they were drawn: moved by whole
    // device pixels, scaled by the pixel ratio alone.
    const QTransform& m = painter.deviceTransform();
    if (m.type() > QTransform::TxScale || !qFuzzyCompare(m.m11(), devicePixelRatio)
        || !qFuzzyCompare(m.m22(), devicePixelRatio) || box.width() != box.height() || box.width() <= 0)
        return false;
    // At a ratio of 1.25 a box at x = 10 lands on 12.5 and is refused, while one at x = 12 lands
    // on 15 and may use the kept pixels.
    const QPointF at = m.map(box.topLeft());
    if (at != QPointF(std::round(at.x()), std::round(at.y())))
        return false;
    // Without an id there is nothing to keep the drawing under, and the avatar is painted
    // directly.
    const QString& id = spec.userId ? *spec.userId : spec.groupId ? *spec.groupId : QString();
    if (id.isEmpty())
        return false;
    const int pixels = qCeil(devicePixelRatio * box.width());
    // The ratio is in the key because 40 at 1.5 and 30 at 2 both need 60 pixels but carry
    // different ratios. URL and name are left out and compared below, so a changed avatar replaces
    // its drawing instead of adding another.
    const QString key = id + QChar(0x1F) + QString::number(pixels) + QChar(0x1F) + QString::number(devicePixelRatio);
    auto it = drawn_.find(key);
    // A drawing with its picture stays good while the spec matches. One with the fallback stays
    // good if no load was under way, or until that load ends; then it is made again, with the
    // picture if it came.
    const bool current = it != drawn_.end() && sameText(it->url, spec.url) && it->name == spec.name
        && it->isGroup == spec.isGroup && (it->picture || !it->waiting || !*it->waiting);
    if (!current) {
        std::shared_ptr<const bool> waiting;
        const QImage picture = imageFor(spec.url, pixels, &waiting);
        Drawn d;
        d.url = spec.url;
        d.name = spec.name;
        d.isGroup = spec.isGroup;
        d.picture = !picture.isNull();
        d.waiting = picture.isNull() ? std::move(waiting) : nullptr;
        d.image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        d.image.setDevicePixelRatio(devicePixelRatio);
        d.image.fill(Qt::transparent);
        QPainter layer(&d.image);
        auto imageAt = [&picture](std::size_t) { return picture; };
        paintAvatar(layer, QRectF(0, 0, box.width(), box.height()), spec, AvatarForm::singleImage, nullptr, imageAt,
                    devicePixelRatio);
        layer.end();
        ++drawnCount_;
        it = drawn_.insert(key, std::move(d));
    }
    // Rises with every paint, so no two drawings share a value and trim can order them by last
    // use.
    it->used = ++tick_;
    painter.drawImage(box, it->image);
    // Trimmed after the drawing is painted, because erasing from drawn_ can make the iterator
    // invalid.
    if (drawn_.size() > kKeep)
        trim();
    return true;
}

void AvatarPainter::trim()
{
    // The half drawn longest ago goes.
    std::vector<quint64> ticks;
    ticks.reserve(std::size_t(drawn_.size()));
    for (const Drawn& d : std::as_const(drawn_))
        ticks.push_back(d.used);
    // For ticks 1 to 6 the middle is index 3, so the cut is 4: drawings 1 to 3 go and 4 to 6 stay.
    // The table must not be empty, since the middle element is read.
    auto middle = ticks.begin() + std::ptrdiff_t(ticks.size() / 2);
    std::nth_element(ticks.begin(), middle, ticks.end());
    const quint64 cut = *middle;
    for (auto it = drawn_.begin(); it != drawn_.end();)
        it = it->used < cut ? drawn_.erase(it) : std::next(it);
}

void AvatarPainter::paint(QPainter& painter, const QRectF& box, const AvatarSpec& spec, qreal devicePixelRatio)
{
    // Members are looked up just for a group that could show them, because the lookup itself
    // starts a subscription.
    const bool wantsMembers = spec.isGroup && spec.groupId && !spec.groupId->trimmed().isEmpty();
    const std::vector<MemberBrief>* members =
        wantsMembers && !spec.forceOfficial && !isOfficialUserId(spec.userId) ? membersOf(*spec.groupId) : nullptr;
    const AvatarForm form = avatarFormFor(spec, officialIds_, members);
    if (form == AvatarForm::singleImage && paintKept(painter, box, spec, devicePixelRatio))
        return;
    const qreal s = box.width();
    std::function<QImage(std::size_t)> imageAt;
    if (form == AvatarForm::singleImage) {
        imageAt = [&](std::size_t) { return imageFor(spec.url, qCeil(devicePixelRatio * s)); };
    } else if (form == AvatarForm::groupCollage) {
        // The form is a collage only when members is set and not empty, so it can be read without
        // a test.
        const auto tiles = collageTiles(int(members->size()), s);
        // The tiles are copied into the callback, since they end with this block; the rest is held
        // by reference, which is enough because paintAvatar uses the callback before this method
        // returns.
        imageAt = [&, tiles](std::size_t i) {
            return imageFor((*members)[i].avatar, qCeil(devicePixelRatio * tiles[i].width()));
        };
    }
    paintAvatar(painter, box, spec, form, members, imageAt, devicePixelRatio);
}

} // namespace nalvo
