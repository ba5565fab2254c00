#pragma once

// One avatar for every list, bubble, card and dialog: a rounded square (corner radius 0.3 ×
// edge) showing, by the first rule that applies,
//   1. the app logo, when forced or when the user id is an official one (the fixed id or one in
//      avatarOfficialIdsProvider, widgets/widget_sources.h);
//   2. for a group with a group id, a collage of up to nine member avatars
//      (groupMemberAvatarsProvider, the same), or the grey group mark while those load, fail or
//      are none;
//   3. the network image at the resolved URL, decoded at the displayed pixel size and cached
//      under stableImageCacheKey, with the letter (or, for a group, the group mark) until it
//      arrives and whenever it fails. A new URL keeps the old picture until the new one is in.
//
//   auto* avatar = new Avatar(providers, this);
//   avatar->setSpec({.url = friend->avatar, .name = friend->displayName(), .radius = 20,
//                    .userId = friend->id});

#include "data/api/group_api.h"
#include "libs/reactive/provider_container.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace nalvo {

class ImageLoader;

struct AvatarSpec {
    std::optional<QString> url;
    QString name;
    qreal radius = 20; // the edge is 2 × radius
    bool isGroup = false;
    std::optional<QString> groupId;
    std::optional<QString> userId;
    bool forceOfficial = false;
};

// --- The pure rules (delegates that paint avatars themselves use them too) ----------------

inline constexpr QRgb kAvatarGrey = 0xFFC3CCD6; // empty names and groups
inline constexpr QRgb kCollageBackground = 0xFFCED3D9;
inline constexpr qreal kAvatarCorner = 0.3; // × edge

// The first grapheme of the trimmed name in upper case, or "?".
QString avatarInitial(const QString& name);
// The palette colour of the untrimmed name (stable across runs), grey for an empty name.
QColor avatarColor(const QString& name);
// A stable 32-bit hash of the name's text (FNV-1a over its UTF-8 bytes).
qint32 avatarNameHash(const QString& name);

// The tiles of a collage of n members (1 to 9) in an edge × edge square, in member order.
std::vector<QRectF> collageTiles(int n, qreal edge);

enum class AvatarForm { officialLogo, groupCollage, groupFallback, singleImage };

// Which form a spec takes, given the official-id set and the member list's state (null while
// loading or after a failure).
AvatarForm avatarFormFor(const AvatarSpec& spec, const QSet<QString>& officialIds,
                         const std::vector<MemberBrief>* members);

void paintLetterAvatar(QPainter& painter, const QRectF& box, const QString& name, qreal corner);
void paintGroupFallback(QPainter& painter, const QRectF& box, qreal corner);
// Paints a form into box (a square); imageAt(i) gives the decoded picture of the single image
// (i = 0) or of tile i, or a null image for the fallback.
void paintAvatar(QPainter& painter, const QRectF& box, const AvatarSpec& spec, AvatarForm form,
                 const std::vector<MemberBrief>* members, const std::function<QImage(std::size_t)>& imageAt,
                 qreal devicePixelRatio);

// Avatars for painted delegates (list rows): paint() draws what is known now and starts the
// loads it needs; repaint is called when a picture, the official ids or a member list arrive.
// A picture that failed is not asked for again.
// A single picture or letter is drawn once per id, pixel size and pixel ratio (scaled and cut
// to the rounded square) and kept: painting it again copies pixels, and looks nothing up in
// the loader until its URL or name changes or a picture arrives. The kKeep used last are kept.
class AvatarPainter final : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeep = 256;
    AvatarPainter(ProviderContainer& providers, std::function<void()> repaint, QObject* parent = nullptr);
    ~AvatarPainter() override;

    void paint(QPainter& painter, const QRectF& box, const AvatarSpec& spec, qreal devicePixelRatio);
    // Avatars kept drawn, and how many were drawn (again) so far.
    int kept() const { return int(drawn_.size()); }
    int drawnCount() const { return drawnCount_; }

private:
    struct Group {
        Subscription sub;
        std::optional<std::vector<MemberBrief>> members;
    };
    // One avatar drawn at its pixel size, and what it was drawn from.
    struct Drawn {
        std::optional<QString> url;
        QString name;
        bool isGroup = false;
        bool picture = false; // else the letter or group mark, until the picture comes
        // Set when the load it waits for ends (none: nothing to wait for): until then the
        // letter drawn stands, and no paint asks for the picture again.
        std::shared_ptr<const bool> waiting;
        QImage image;
        quint64 used = 0;
    };
    const std::vector<MemberBrief>* membersOf(const QString& groupId);
    // The picture if the loader holds it; else its load is started (or joined), and waiting
    // (when given) is set when it ends. A picture that failed is not asked for again.
    QImage imageFor(const std::optional<QString>& url, int pixels, std::shared_ptr<const bool>* waiting = nullptr);
    bool paintKept(QPainter& painter, const QRectF& box, const AvatarSpec& spec, qreal devicePixelRatio);
    void trim();

    ProviderContainer& providers_;
    std::function<void()> repaint_;
    std::shared_ptr<ImageLoader> loader_;
    QSet<QString> officialIds_;
    Subscription officialSub_;
    std::map<QString, Group> groups_;
    QHash<QString, std::shared_ptr<bool>> pending_; // each load's end, by address and size
    QSet<QString> failed_;
    QHash<QString, Drawn> drawn_;
    quint64 tick_ = 0;
    int drawnCount_ = 0;
};

// --- The view --------------------------------------------------------------------------------

class Avatar final : public QWidget {
    Q_OBJECT
public:
    explicit Avatar(ProviderContainer& providers, QWidget* parent = nullptr);
    Avatar(ProviderContainer& providers, AvatarSpec spec, QWidget* parent = nullptr);
    ~Avatar() override;

    void setSpec(AvatarSpec spec);
    const AvatarSpec& spec() const { return spec_; }
    // Clips whatever the avatar shows to the inscribed circle (the title bar's notice pill);
    // every other use keeps the rounded square.
    void setCircular(bool circular);
    bool isCircular() const { return circular_; }
    AvatarForm form() const { return form_; }
    // Whether a network picture is on screen (for the single image, else the first tile).
    bool showsImage() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Slot;

    void rewatch();
    void recompute();
    void updateImages();
    void loadSlot(Slot& slot, const std::optional<QString>& url, int edgePixels);
    qreal edge() const { return 2 * spec_.radius; }

    ProviderContainer& providers_;
    std::shared_ptr<ImageLoader> loader_;
    AvatarSpec spec_;
    AvatarForm form_ = AvatarForm::singleImage;
    bool circular_ = false;
    QSet<QString> officialIds_;
    std::optional<std::vector<MemberBrief>> members_;
    Subscription officialSub_;
    Subscription membersSub_;
    QString watchedGroup_;
    std::vector<std::unique_ptr<Slot>> slots_; // one for the single image, or one per tile
};

} // namespace nalvo
