/*
 * Tests avatars from their pure rules up to painted pixels: the initial and colour of a name, the
 * collage layout, and the form chosen from a spec, the official ids and the member list. The view
 * tests use a container whose loader, official ids and member lists are set by the fixture, then
 * read single pixels of a rendering. Loading is asynchronous, so they turn the event loop until a
 * form, a picture or a repaint request shows up. Pictures come from data URLs and failures from
 * loopback ports, so no outside server is needed.
 */
#include "core/theme/theme.h"
#include "features/groups/group_member_avatars.h"
#include "libs/images/image_loader.h"
#include "support/coro.h"
#include "widgets/avatar.h"
#include "widgets/image_cache.h"
#include "widgets/navigation_icon.h"
#include "widgets/official_ids.h"

#include <QBuffer>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

TEST(AvatarRules, InitialAndColour)
{
    struct Case {
        QString name;
        QString initial;
        QRgb colour; // fixed here so that a per-run seeded hash would fail
    };
    // The initial is the first whole visible character after trimming, in upper case: the thumb
    // keeps its skin tone, and e with a combining accent becomes E with that accent. Rows that
    // take their colour from avatarColor itself check only the initial; the literal colours pin
    // the hash.
    const Case cases[] = {
        {QString(), QStringLiteral("?"), kAvatarGrey},
        {QStringLiteral("   "), QStringLiteral("?"), avatarColor(QStringLiteral("   ")).rgba()},
        {QStringLiteral("  alice "), QStringLiteral("A"), avatarColor(QStringLiteral("  alice ")).rgba()},
        {QStringLiteral("Alice"), QStringLiteral("A"), 0xFF6FC2C2},
        {QStringLiteral("张三"), QStringLiteral("张"), 0xFFA98FD6},
        {QStringLiteral("👍🏽 好"), QStringLiteral("👍🏽"),
         avatarColor(QStringLiteral("👍🏽 好")).rgba()},
        {QStringLiteral("e\u0301cole"), QStringLiteral("E\u0301"), avatarColor(QStringLiteral("e\u0301cole")).rgba()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(avatarInitial(c.name), c.initial);
        EXPECT_EQ(avatarColor(c.name).rgba(), c.colour);
    }
    // Blanks are a name: a palette colour, not the grey of the empty name.
    EXPECT_NE(avatarColor(QStringLiteral("   ")).rgba(), kAvatarGrey);
}

TEST(AvatarRules, CollageLayoutForOneToNineMembers)
{
    // s is the side of the collage and d the gap, also at the edges. Three columns give tiles of
    // (100 - 4 * 3) / 3 = 29.33, two give (100 - 3 * 3) / 2 = 45.5 and a single one gives 94.
    const qreal s = 100, d = 3;
    // Tiles per row, top first. An incomplete row comes first, so five members are 2 over 3 and
    // seven are 1, 3, 3.
    const std::vector<std::vector<int>> rowsOf = {{1},    {2},       {1, 2},    {2, 2},   {2, 3},
                                                  {3, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}};
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const auto tiles = collageTiles(n, s);
        ASSERT_EQ(int(tiles.size()), n);
        const int columns = n == 1 ? 1 : (n <= 4 ? 2 : 3);
        const qreal t = (s - (columns + 1) * d) / columns;
        std::vector<int> rows;
        // Rows are counted by changes of y, so the tiles must come row by row with exactly equal y
        // within a row. -1 lies above the collage, so the first tile opens a row.
        qreal lastY = -1;
        for (const auto& r : tiles) {
            EXPECT_NEAR(r.width(), t, 1e-9);
            if (r.y() != lastY)
                rows.push_back(0), lastY = r.y();
            ++rows.back();
        }
        EXPECT_EQ(rows, rowsOf[n - 1]);
        // Each row centred, the block centred.
        QRectF bounds;
        for (const auto& r : tiles)
            bounds |= r;
        EXPECT_NEAR(bounds.center().y(), s / 2, 1e-9);
        // Goes from the middle of the first tile to the middle of the first row, the one that may
        // be short. For n = 5 that adds 14.67 + 1.5, so the first tile must be centred at x =
        // 33.83.
        EXPECT_NEAR(tiles.front().center().x() + tiles.front().width() * (rows[0] - 1) / 2 + d * (rows[0] - 1) / 2,
                    s / 2, 1e-9);
    }
    EXPECT_NEAR(collageTiles(1, 100).front().width(), 100 - 2 * 3, 1e-9);
}

TEST(AvatarRules, FormByFirstRuleThatApplies)
{
    const QSet<QString> official{QStringLiteral("18"), QStringLiteral("u9")};
    // A null list means loading or failed, an empty one means loaded without members; both lead to
    // the fallback.
    const std::vector<MemberBrief> none;
    const std::vector<MemberBrief> two{{std::nullopt, "a", "A"}, {std::nullopt, "b", "B"}};
    struct Case {
        const char* name;
        AvatarSpec spec;
        const std::vector<MemberBrief>* members;
        AvatarForm form;
    };
    // Forced or official comes first, then a group with an id, then the single image. The id " 018
    // " counts as 18, so blanks and a leading zero do not hide an official user. A blank group id
    // leaves the group rules even when members are given.
    const Case cases[] = {
        {"forced", {.url = "https://x/a.png", .forceOfficial = true}, nullptr, AvatarForm::officialLogo},
        {"user 18 with a url", {.url = "https://x/a.png", .userId = " 018 "}, nullptr, AvatarForm::officialLogo},
        {"user in the set", {.userId = "u9"}, nullptr, AvatarForm::officialLogo},
        {"official group member id wins over the group",
         {.isGroup = true, .groupId = "g", .userId = "18"},
         &two,
         AvatarForm::officialLogo},
        {"group loading or failed", {.isGroup = true, .groupId = "g"}, nullptr, AvatarForm::groupFallback},
        {"group empty", {.isGroup = true, .groupId = "g"}, &none, AvatarForm::groupFallback},
        {"group loaded", {.isGroup = true, .groupId = "g"}, &two, AvatarForm::groupCollage},
        {"group with a blank id", {.isGroup = true, .groupId = "  "}, &two, AvatarForm::singleImage},
        {"user", {.userId = "u1"}, nullptr, AvatarForm::singleImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avatarFormFor(c.spec, official, c.members), c.form);
    }
}

// Renders at the given pixel ratio onto a clear image. The image is in device pixels, so callers
// scale their coordinates by dpr, while the widget paints in logical ones. Leaving out
// DrawWindowBackground keeps unpainted corners at alpha 0.
QImage renderAt(QWidget& w, qreal dpr)
{
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// PNG is lossless, so tests can compare the colour exactly. Equal colours also give equal URLs,
// which the memory cache check relies on.
QString dataUrlOf(QColor colour)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

class AvatarView : public ::testing::Test {
protected:
    // dir, loader and providers are built in the order of their declaration: the loader needs the
    // path and the container needs the loader. Destruction runs the other way, so the cache folder
    // is removed last.
    AvatarView()
        : loader(std::make_shared<ImageLoader>(ImageLoaderOptions{.cacheDir = dir.path()})),
          providers({imageLoaderProvider.overrideWithValue(loader),
                     officialUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("18")}),
                     groupMemberAvatarsProvider.overrideWith([this](Ref, const QString& id) { return members(id); })})
    {
    }

    // The id is taken by value, so the coroutine's frame holds its own copy. The throw below does
    // not reach the caller directly; it is stored in the task and surfaces when that is awaited.
    QCoro::Task<std::vector<MemberBrief>> members(QString id)
    {
        if (id == QLatin1String("failing"))
            throw std::runtime_error("members failed");
        if (id == QLatin1String("empty"))
            co_return std::vector<MemberBrief>{};
        co_return std::vector<MemberBrief>{{std::nullopt, "a", "Ann"}, {std::nullopt, "b", "Bo"}};
    }

    QTemporaryDir dir;
    std::shared_ptr<ImageLoader> loader;
    ProviderContainer providers;
};

TEST_F(AvatarView, FallbackPixelsAtRatiosOneAndTwo)
{
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        Avatar letter(providers, {.name = QStringLiteral("Alice"), .radius = 20});
        const QImage img = renderAt(letter, dpr);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0); // rounded corner
        EXPECT_EQ(qAlpha(img.pixel(img.width() - 1, img.height() - 1)), 0);
        // Radius 20 makes a box of 40 logical pixels. (4, 20) is near the left edge at half
        // height, beside the letter, so it shows the plain fill.
        EXPECT_EQ(QColor(img.pixel(int(4 * dpr), int(20 * dpr))).rgba(), 0xFF6FC2C2u); // palette fill

        Avatar group(providers, {.name = QStringLiteral("群"), .radius = 20, .isGroup = true});
        const QImage g = renderAt(group, dpr);
        EXPECT_EQ(qAlpha(g.pixel(0, 0)), 0);
        EXPECT_EQ(QColor(g.pixel(int(20 * dpr), int(3 * dpr))).rgba(), kAvatarGrey); // grey, above the icon

        // (4, 4) lies inside the rounded square but outside the inscribed circle.
        EXPECT_EQ(QColor(img.pixel(int(4 * dpr), int(4 * dpr))).rgba(), 0xFF6FC2C2u);
        // img was rendered before this call and still shows the square. From the centre (20, 20)
        // the point (4, 4) is about 22.6 away, more than the radius, so the circle leaves it
        // clear.
        letter.setCircular(true);
        const QImage round = renderAt(letter, dpr);
        EXPECT_EQ(qAlpha(round.pixel(int(4 * dpr), int(4 * dpr))), 0);
        EXPECT_EQ(QColor(round.pixel(int(4 * dpr), int(20 * dpr))).rgba(), 0xFF6FC2C2u);
    }
}

TEST_F(AvatarView, GroupFormsFollowTheMemberList)
{
    Avatar collage(providers,
                   {.name = QStringLiteral("群"), .radius = 50, .isGroup = true, .groupId = QStringLiteral("g1")});
    ASSERT_TRUE(test::spinUntil([&] { return collage.form() == AvatarForm::groupCollage; }));
    const QImage img = renderAt(collage, 1);
    // Two tiles of 45.5 in a square of 100 start at y = 27.25, so y = 8 is background.
    EXPECT_EQ(QColor(img.pixel(50, 8)).rgba(), kCollageBackground); // above the single row of two
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    const auto tiles = collageTiles(2, 100);
    EXPECT_EQ(QColor(img.pixel(int(tiles[0].left() + 2), int(tiles[0].top() + 2))).rgba(),
              avatarColor(QStringLiteral("Ann")).rgba());

    for (const char* id : {"failing", "empty"}) {
        SCOPED_TRACE(id);
        Avatar other(providers, {.radius = 20, .isGroup = true, .groupId = QString::fromLatin1(id)});
        EXPECT_TRUE(test::spinUntil([&] { return other.form() == AvatarForm::groupFallback; }));
        // The fallback also stands while the list loads, so the wait above can end before the
        // answer; the extra time shows that the form stays.
        test::spinFor(50ms);
        EXPECT_EQ(other.form(), AvatarForm::groupFallback);
    }
}

TEST_F(AvatarView, KeepsTheOldPictureWhileANewOneLoadsAndFallsBackOnFailure)
{
    QTcpServer silent; // accepts and never answers: a load that stays pending
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    // The port was just free to listen on and is closed again, so a connection to it is refused
    // and the load fails quickly.
    const quint16 closed = closedPort.serverPort();
    closedPort.close();

    Avatar avatar(providers, {.url = dataUrlOf(Qt::red), .name = QStringLiteral("Alice"), .radius = 20});
    ASSERT_TRUE(test::spinUntil([&] { return avatar.showsImage(); }));
    EXPECT_EQ(QColor(renderAt(avatar, 1).pixel(20, 20)), QColor(Qt::red));

    avatar.setSpec({.url = QStringLiteral("http://127.0.0.1:%1/slow.png").arg(silent.serverPort()),
                    .name = QStringLiteral("Alice"),
                    .radius = 20});
    test::spinFor(100ms);
    EXPECT_EQ(QColor(renderAt(avatar, 1).pixel(20, 20)), QColor(Qt::red)); // no flicker

    avatar.setSpec({.url = QStringLiteral("http://127.0.0.1:%1/broken.png").arg(closed),
                    .name = QStringLiteral("Alice"),
                    .radius = 20});
    ASSERT_TRUE(test::spinUntil([&] { return !avatar.showsImage(); }));
    EXPECT_EQ(QColor(renderAt(avatar, 1).pixel(4, 20)).rgba(), 0xFF6FC2C2u); // the letter, no error mark

    // A picture already in the memory cache shows at once, without a turn of the loop.
    Avatar second(providers, {.url = dataUrlOf(Qt::red), .name = QStringLiteral("B"), .radius = 20});
    EXPECT_TRUE(second.showsImage());
}

TEST_F(AvatarView, OfficialLogoWhateverTheUrl)
{
    Avatar avatar(
        providers,
        {.url = dataUrlOf(Qt::red), .name = QStringLiteral("官方"), .radius = 20, .userId = QStringLiteral("18")});
    EXPECT_EQ(avatar.form(), AvatarForm::officialLogo);
    const QImage img = renderAt(avatar, 1);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    const QColor middle(img.pixel(20, 4)); // the logo's teal top edge
    EXPECT_GT(middle.green(), 150);
    EXPECT_LT(middle.red(), 100);
}

// A list delegate's avatars: drawn from what is known, repainted when the picture arrives,
// a failed picture not asked for again.
TEST_F(AvatarView, PainterForDelegatesLoadsOnDemand)
{
    int repaints = 0;
    AvatarPainter painter(providers, [&] { ++repaints; });
    const int before = repaints;
    const AvatarSpec spec{.url = dataUrlOf(Qt::blue), .name = QStringLiteral("Alice"), .radius = 20};
    // The box sits at (10, 10) in a larger image, so (14, 30) here is the point (4, 20) of the
    // avatar.
    auto draw = [&](const AvatarSpec& sp) {
        QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        painter.paint(p, QRectF(10, 10, 40, 40), sp, 1.0);
        return img;
    };
    // The first paint starts the load and draws the fallback; the callback reports the arrival,
    // and another paint is needed to see the picture.
    EXPECT_EQ(QColor(draw(spec).pixel(14, 30)).rgba(), 0xFF6FC2C2u); // the letter meanwhile
    ASSERT_TRUE(test::spinUntil([&] { return repaints > before; }));
    const QImage loaded = draw(spec);
    EXPECT_EQ(QColor(loaded.pixel(30, 30)), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(loaded.pixel(10, 10)), 0); // the box's rounded corner, at its offset

    const AvatarSpec broken{
        .url = QStringLiteral("https://127.0.0.1:1/x.png"), .name = QStringLiteral("Alice"), .radius = 20};
    const int start = loader->networkRequests();
    draw(broken);
    ASSERT_TRUE(test::spinUntil([&] { return loader->networkRequests() == start + 1; }));
    test::spinFor(300ms); // refused at once on loopback
    draw(broken);
    test::spinFor(300ms);
    EXPECT_EQ(loader->networkRequests(), start + 1);
}

// A row's avatar is drawn once and copied after: again only for a new URL or name or when its
// picture arrives, at whole device pixels only, and no more than kKeep are held.
TEST_F(AvatarView, PainterKeepsEachRowsAvatarDrawn)
{
    int repaints = 0;
    AvatarPainter painter(providers, [&] { ++repaints; });
    const int start = repaints;
    auto draw = [&](const AvatarSpec& sp, QPointF at = QPointF(10, 10), qreal dpr = 1.0) {
        QImage img(qCeil(60 * dpr), qCeil(60 * dpr), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter p(&img);
        painter.paint(p, QRectF(at, QSizeF(40, 40)), sp, dpr);
        return img;
    };
    AvatarSpec spec{
        .url = dataUrlOf(Qt::blue), .name = QStringLiteral("Alice"), .radius = 20, .userId = QStringLiteral("u1")};
    EXPECT_EQ(QColor(draw(spec).pixel(14, 30)).rgba(), 0xFF6FC2C2u); // the letter meanwhile
    ASSERT_TRUE(test::spinUntil([&] { return repaints > start; }));
    QImage shown = draw(spec);
    EXPECT_EQ(QColor(shown.pixel(30, 30)), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(shown.pixel(10, 10)), 0); // the rounded corner
    // The paint above drew the avatar again with its picture, so the count to compare with is
    // taken after it.
    int drawn = painter.drawnCount();
    draw(spec);
    EXPECT_EQ(painter.drawnCount(), drawn); // kept

    // A copy of the same URL is the same avatar; a new URL or name draws it again.
    spec.url = QString(spec.url->constData(), spec.url->size()); // a deep copy
    draw(spec);
    EXPECT_EQ(painter.drawnCount(), drawn);
    spec.url = dataUrlOf(Qt::red);
    const int before = repaints;
    draw(spec);
    // The new URL is drawn once at this point. Its picture arrives later and causes another
    // drawing, hence the fresh count further down.
    EXPECT_EQ(painter.drawnCount(), drawn + 1);
    ASSERT_TRUE(test::spinUntil([&] { return repaints > before; }));
    EXPECT_EQ(QColor(draw(spec).pixel(30, 30)), QColor(Qt::red));
    spec.url.reset();
    spec.name = QStringLiteral("Bob");
    EXPECT_EQ(QColor(draw(spec).pixel(14, 30)), avatarColor(QStringLiteral("Bob")));
    drawn = painter.drawnCount();

    // Off the pixel grid it is painted as before, not kept; at another pixel ratio it is its own.
    draw(spec, QPointF(10.5, 10));
    EXPECT_EQ(painter.drawnCount(), drawn);
    // At ratio 2 the box starts at device pixel 20, so (28, 60) is again the point (4, 20) of the
    // avatar.
    const QImage twice = draw(spec, QPointF(10, 10), 2.0);
    EXPECT_EQ(painter.drawnCount(), drawn + 1);
    EXPECT_EQ(QColor(twice.pixel(28, 60)), avatarColor(QStringLiteral("Bob")));

    // Ten more ids than may be held, so some drawings have to be given up.
    for (int i = 0; i < AvatarPainter::kKeep + 10; ++i)
        draw({.name = QStringLiteral("N%1").arg(i), .radius = 20, .userId = QStringLiteral("x%1").arg(i)});
    EXPECT_LE(painter.kept(), AvatarPainter::kKeep);
}

TEST(NavigationIcon, RepaintsOnlyForANewKindOrColour)
{
    NalvoNavigationIcon icon(NalvoNavigationIconKind::messages, QColor(0xFF14B8A6));
    EXPECT_EQ(icon.size(), QSize(22, 22));
    // Setting the values it already has must not ask for a repaint; the two real changes below ask
    // once each.
    icon.setColor(QColor(0xFF14B8A6));
    icon.setKind(NalvoNavigationIconKind::messages);
    EXPECT_EQ(icon.repaintRequests(), 0);
    icon.setColor(Qt::gray);
    icon.setKind(NalvoNavigationIconKind::groups);
    EXPECT_EQ(icon.repaintRequests(), 2);
}

} // namespace
} // namespace nalvo
