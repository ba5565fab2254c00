/*
 * Turns message data into what a chat row shows, with stateless helpers that a row calls as it
 * needs them. BubbleShape derives its margins, border and fill path from a rectangle that includes
 * the tail, so layout and painting have to use the same shape values. The chatview_detail
 * functions take a message and its neighbours, quoted messages or group member and return plain
 * values, falling back to a fixed text or size when data is absent. The two icon painters draw on
 * a 24-unit grid and leave the painter's state as they found it. Opening an attachment is the one
 * asynchronous part, and it reports failure by toast.
 */
#include "features/chat/view/chat_bubbles.h"

#include "core/platform/external_url.h"
#include "core/theme/theme.h"
#include "core/utils/json_readers.h"
#include "features/chat/message_preview.h"
#include "features/chat/view/chat_text.h"
#include "widgets/toast.h"

#include <QPainter>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace nalvo {

// The initialiser follows the declaration order of the fields: own bubble, own text, other bubble,
// other text, background. All five are QColor, so a swapped pair would still compile.
const ChatBubbleColors& ChatBubbleColors::light()
{
    static const ChatBubbleColors c{QColor::fromRgba(0xFF14B8A6), Qt::white, Qt::white, QColor::fromRgba(0xFF1C1C1E),
                                    QColor::fromRgba(0xFFF3F4F6)};
    return c;
}

const ChatBubbleColors& ChatBubbleColors::dark()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const ChatBubbleColors c{QColor::fromRgba(0xFF0F9E90), Qt::white, QColor::fromRgba(0xFF262629), Qt::white,
                                    QColor::fromRgba(0xFF1C1C1E)};
    return c;
}

// The reference is to one of the two fixed palettes, so one kept across a theme change still shows
// the old colours; ask again when painting.
const ChatBubbleColors& ChatBubbleColors::of(const QWidget* widget)
{
    return Theme::of(widget).isDark ? dark() : light();
}

// With border 1 and tail 6 an own bubble gets left 1, top 1, right 7, bottom 1; another's has the
// 7 on the left.
QMarginsF BubbleShape::dimensions() const
{
    const qreal b = borderWidth;
    return mine ? QMarginsF(b, b, b + tailWidth, b) : QMarginsF(b + tailWidth, b, b, b);
}

// Insets the rectangle by the whole border width, while tail width and corner radius stay as they
// are.
QPainterPath BubbleShape::innerPath(const QRectF& rect) const
{
    const qreal b = borderWidth;
    return outline(rect.adjusted(b, b, -b, -b));
}

void BubbleShape::paint(QPainter& painter, const QRectF& rect, const QColor& borderColor) const
{
    // A QPen of width 0 still draws a one-pixel line in Qt, so no border has to mean no stroke at
    // all.
    if (borderWidth <= 0)
        return;
    // A stroke is centred on its path. Insetting by half the width keeps it inside rect: a border
    // of 2 moves the path in by 1 and covers the outer 2 along the straight sides.
    const qreal h = borderWidth / 2;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(borderColor, borderWidth));
    painter.drawPath(outline(rect.adjusted(h, h, -h, -h)));
    painter.restore();
}

// Scales the lengths and keeps the side, so the tail stays where it was.
BubbleShape BubbleShape::scale(qreal t) const
{
    return BubbleShape{mine, borderWidth * t, tailWidth * t, radius * t};
}

// Joins a rounded body and a tail into one path. The tail takes its width out of rect instead of
// adding to it: an own bubble in a rect 100 wide with tail 6 has a body 94 wide.
QPainterPath BubbleShape::outline(const QRectF& rect) const
{
    // Mirrors the tail: every horizontal offset below is multiplied by s, so one set of curves
    // serves both sides.
    const qreal s = mine ? 1 : -1;
    QRectF body = rect;
    if (mine)
        body.setRight(rect.right() - tailWidth);
    else
        body.setLeft(rect.left() + tailWidth);
    // Half the shorter side caps the radius, and the outer max keeps it from going negative when
    // rect is narrower than the tail.
    const qreal r = std::max<qreal>(0, std::min(radius, std::min(body.width(), rect.height()) / 2));
    QPainterPath rounded;
    rounded.addRoundedRect(body, r, r);

    // The tail's centre sits 18 below the top, or halfway down a bubble lower than 36. A height of
    // 40 gives y = 18 and k = 6; a height of 20 gives 10 and 5.
    const qreal y = rect.top() + std::min(rect.height() / 2, qreal(18));
    const qreal k = std::min(rect.height() / 4, qreal(6));
    const qreal e = mine ? body.right() : body.left();
    const qreal t = mine ? rect.right() : rect.left();
    QPainterPath tail;
    // The tail starts and ends 3 units inside the body, so the two shapes overlap and united()
    // leaves no edge between them.
    tail.moveTo(e - 3 * s, y - k);
    tail.quadTo(e + s, y - k + 1, t - 1.4 * s, y - 1.3);
    tail.quadTo(t + 0.2 * s, y, t - 1.4 * s, y + 1.3);
    tail.quadTo(e + s, y + k - 1, e - 3 * s, y + k);
    tail.closeSubpath();
    return rounded.united(tail);
}

// url and label are taken by value because the coroutine may outlive the caller's strings.
QCoro::Task<> openChatAttachment(QWidget* context, QString url, QString label)
{
    // context can be destroyed while the coroutine is suspended; the QPointer then becomes null,
    // which is tested before the second toast.
    QPointer<QWidget> guard(context);
    // Strict parsing makes a malformed address invalid instead of letting QUrl repair it into
    // something else.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // User info in front of the host ("https://www.bank.example@phish.example/") would pass
    // for the host: such an address is not opened.
    const bool usable = parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host().isEmpty() && parsed.userInfo().isEmpty();
    if (!usable) {
        const QString text = label + QStringLiteral("地址不可用，请稍后重新打开会话");
        const ToastOptions options{.isError = true};
        co_await showAppToast(context, text, options);
        co_return;
    }
    bool opened = false;
    // C++ allows no co_await inside a catch handler, so the failure is only noted there and the
    // toast is shown after it.
    bool threw = false;
    try {
        opened = co_await openExternalUrl(parsed);
    } catch (...) {
        threw = true;
    }
    if (!guard)
        co_return;
    if (threw || !opened) {
        const QString text = threw ? QStringLiteral("无法打开") + label + QStringLiteral("，请稍后重试")
                                   : QStringLiteral("无法打开") + label + QStringLiteral("，请检查默认打开程序");
        const ToastOptions options{.isError = true};
        co_await showAppToast(guard, text, options);
    }
}

namespace chatview_detail {

std::optional<qint64> createdMsOf(const Message& message)
{
    if (!message.createdAt)
        return std::nullopt;
    return message.createdAt->toMSecsSinceEpoch();
}

// A message without a time never gets a separator; one with a time gets it when there is nothing
// to compare with.
bool shouldShowTime(std::optional<qint64> previousMs, std::optional<qint64> ms)
{
    if (!ms)
        return false;
    if (!previousMs)
        return true;
    // Whole minutes, truncated towards zero, then the absolute value.
    const qint64 minutes = (*ms - *previousMs) / 60'000;
    // A gap of 299,999 ms is 4 minutes and shows nothing, 300,000 ms is 5 and shows the time. The
    // absolute value gives a message dated 5 minutes before its predecessor a separator too.
    return std::llabs(minutes) >= 5;
}

// A previous message without a time counts the same as no previous message.
bool shouldShowTime(const Message* previous, const Message& message)
{
    return shouldShowTime(previous ? createdMsOf(*previous) : std::nullopt, createdMsOf(message));
}

Message withReplyPreview(const Message& message, const MessagesById& byId,
                         const std::function<QString(const Message&)>& nameOf)
{
    if (!message.replyToId || message.replyToId->isEmpty())
        return message;
    const auto it = byId.constFind(*message.replyToId);
    // A null pointer stored in the map is handled like a missing entry, so the code below tests
    // only quoted.
    const MessagePtr quoted = it == byId.constEnd() ? nullptr : *it;
    const QString name = quoted ? nameOf(*quoted) : QString();
    // The recalled test comes before previewOf, so a recalled message's content does not reach the
    // quote, though its sender's name still does.
    const QString content = !quoted ? QStringLiteral("原消息尚未加载")
        : quoted->isRevoked         ? QStringLiteral("[消息已撤回]")
                                    : previewOf(*quoted);
    return message.copyWith({.replyContent = content, .replySenderName = name});
}

QSizeF displaySize(std::optional<double> aspect, bool sticker)
{
    if (sticker)
        return {120, 120};
    // An unknown, zero, negative or NaN aspect falls back to 4:3, which gives 240 × 180.
    const double a = aspect && *aspect > 0 ? *aspect : 4.0 / 3.0;
    const double h = 240 / a;
    // Width is fixed at 240 until the height would pass 300, that is, for aspects below 0.8. 16:9
    // gives 240 × 135; 0.5 would give 480 high and becomes 150 × 300.
    if (h > 300)
        return {a * 300, 300};
    return {240, h};
}

FileIcon fileIconFor(const QString& fileName)
{
    // Only the part after the last dot counts, in any letter case: "a.PDF" is a pdf, while
    // "a.tar.gz" is looked up as "gz" and gets the plain icon.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return FileIcon::plain;
    const QString ext = fileName.mid(dot + 1).toLower();
    auto in = [&](std::initializer_list<const char*> list) {
        return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == QLatin1String(e); });
    };
    if (ext == QLatin1String("pdf"))
        return FileIcon::pdf;
    if (in({"zip", "rar", "7z"}))
        return FileIcon::archive;
    if (in({"doc", "docx", "txt", "md"}))
        return FileIcon::document;
    if (in({"xls", "xlsx", "csv"}))
        return FileIcon::table;
    if (in({"ppt", "pptx"}))
        return FileIcon::slides;
    if (in({"mp3", "wav", "aac", "flac"}))
        return FileIcon::audio;
    return FileIcon::plain;
}

int uploadPercent(std::optional<double> progress)
{
    // Tested before the clamp, since NaN would pass through std::clamp and has no integer to round
    // to. Infinity also yields 0 here, not 99.
    if (!progress || !std::isfinite(*progress))
        return 0;
    // 0.5 gives 50; 0.996 and 1.0 both stop at 99.
    return int(std::lround(std::clamp(*progress * 100, 0.0, 99.0)));
}

namespace {

// Reads a scalar from the raw JSON as text; a missing key, null, object or array gives none.
std::optional<QString> rawText(const Message& message, const char* key)
{
    if (!message.raw || !message.raw->is_object())
        return std::nullopt;
    const auto it = message.raw->find(key);
    if (it == message.raw->end() || it->is_null() || it->is_object() || it->is_array())
        return std::nullopt;
    return QString::fromStdString(textOf(*it));
}

} // namespace

// Each candidate goes through nonBlank, so a blank one or the text "null" passes on to the next,
// and the name returned is trimmed.
QString groupSenderName(const Message& message, const GroupMember* member)
{
    if (member)
        if (auto n = nonBlank(member->nickname))
            return *n;
    if (auto n = nonBlank(rawText(message, "senderName")))
        return *n;
    if (message.raw && message.raw->is_object()) {
        const auto it = message.raw->find("sender");
        if (it != message.raw->end() && it->is_object()) {
            const auto nick = it->find("nickname");
            // Only a JSON string is accepted here, whereas rawText lets other scalars through for
            // "senderName".
            if (nick != it->end() && nick->is_string())
                if (auto n = nonBlank(QString::fromStdString(nick->get<std::string>())))
                    return *n;
        }
    }
    return QStringLiteral("群成员");
}

std::optional<QString> groupSenderAvatar(const Message& message, const GroupMember* member)
{
    if (member)
        if (auto a = nonBlank(member->avatar))
            return a;
    return nonBlank(rawText(message, "senderAvatar"));
}

// Only an empty content is replaced; one made of spaces is returned as it is. A type name of the
// form "A.b" would give "[b]".
QString bodyText(const Message& message)
{
    if (!message.content.isEmpty())
        return message.content;
    QString name = toString(message.type);
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.mid(dot + 1);
    return QLatin1Char('[') + name + QLatin1Char(']');
}

QColor darken(const QColor& color, qreal amount)
{
    // Each channel keeps 1 − amount of its value and alpha is untouched: red 0.8 with amount 0.25
    // becomes 0.6.
    return QColor::fromRgbF(color.redF() * (1 - amount), color.greenF() * (1 - amount), color.blueF() * (1 - amount),
                            color.alphaF());
}

void paintFileIcon(QPainter& p, FileIcon icon, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is designed on a 24 × 24 grid. Only the box's width sets the scale, so callers
    // should pass a square; at width 48, u is 2 and at(6, 3) lies 12 right and 6 down from the
    // corner.
    const qreal u = box.width() / 24;
    auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * u, box.top() + y * u); };
    QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The sheet with a folded corner that every kind but the archive uses.
    auto sheet = [&] {
        QPainterPath path(at(6, 3));
        path.lineTo(at(14, 3));
        path.lineTo(at(19, 8));
        path.lineTo(at(19, 21));
        path.lineTo(at(6, 21));
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF{at(14, 3), at(14, 8), at(19, 8)});
    };
    QFont f = p.font();
    switch (icon) {
    case FileIcon::pdf:
        sheet();
        f.setPixelSize(int(6 * u));
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(at(6, 11), at(19, 19)), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    case FileIcon::archive:
        p.drawRoundedRect(QRectF(at(3, 6), at(21, 20)), 1.5 * u, 1.5 * u);
        p.drawPolyline(QPolygonF{at(3, 8), at(9, 8), at(11, 6)});
        // Gives three dashes, at 9, 12 and 15.
        for (int y = 9; y <= 17; y += 3)
            p.drawLine(at(12, y), at(12, y + 1.5));
        break;
    case FileIcon::document:
        sheet();
        for (int y = 12; y <= 18; y += 3)
            p.drawLine(at(9, y), at(16, y));
        break;
    case FileIcon::table:
        sheet();
        p.drawRect(QRectF(at(8.5, 11), at(16.5, 18.5)));
        p.drawLine(at(8.5, 14.7), at(16.5, 14.7));
        p.drawLine(at(12.5, 11), at(12.5, 18.5));
        break;
    case FileIcon::slides:
        p.drawRoundedRect(QRectF(at(3, 4), at(21, 16)), 1.5 * u, 1.5 * u);
        p.drawLine(at(12, 16), at(12, 20));
        p.drawLine(at(8, 20), at(16, 20));
        // The brush is filled from here on, so the frame above stays hollow and only the triangle
        // is solid.
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(10, 7.5), at(15, 10), at(10, 12.5)});
        break;
    case FileIcon::audio:
        p.drawLine(at(10, 17), at(10, 5));
        p.drawLine(at(10, 5), at(18, 3.5));
        p.drawLine(at(18, 3.5), at(18, 15));
        p.setBrush(color);
        p.drawEllipse(QRectF(at(5.5, 14.5), at(10, 19)));
        p.drawEllipse(QRectF(at(13.5, 12.5), at(18, 17)));
        break;
    case FileIcon::plain:
        sheet();
        break;
    }
    // Also undoes the pen, brush, font and antialiasing set above.
    p.restore();
}

// Uses the same 24-unit grid as paintFileIcon, with a slightly heavier pen. Solid marks switch the
// pen off so that the outline does not thicken them.
void paintChatMark(QPainter& p, ChatMark mark, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = box.width() / 24;
    auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * u, box.top() + y * u); };
    QPen pen(color, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mark) {
    case ChatMark::play:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(8, 5), at(19, 12), at(8, 19)});
        break;
    case ChatMark::playCircle:
        p.drawEllipse(QRectF(at(2.5, 2.5), at(21.5, 21.5)));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(10, 7.5), at(16.5, 12), at(10, 16.5)});
        break;
    case ChatMark::brokenImage:
        p.drawRoundedRect(QRectF(at(3, 4), at(21, 20)), 2 * u, 2 * u);
        p.drawPolyline(QPolygonF{at(3, 16), at(8, 11), at(11, 14), at(13, 12)});
        p.drawLine(at(14, 4), at(10, 20));
        p.drawEllipse(QRectF(at(15, 7), at(18, 10)));
        break;
    case ChatMark::errorSign:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(at(2, 2), at(22, 22)));
        // The white strokes have to follow the disc, which would otherwise cover them.
        p.setPen(QPen(Qt::white, 2.4 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(12, 6.5), at(12, 13.5));
        // A point drawn with a round cap is a dot as wide as the pen, here 2.4 units.
        p.drawPoint(at(12, 17.5));
        break;
    // The braces give cloud its own scope; without them the later cases would jump past its
    // initialisation, which C++ rejects.
    case ChatMark::offlineCloud: {
        QPainterPath cloud(at(7, 18));
        cloud.cubicTo(at(2, 18), at(2, 11), at(7, 11));
        cloud.cubicTo(at(8, 5), at(16, 5), at(17, 10));
        cloud.cubicTo(at(22, 10), at(22, 18), at(17, 18));
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawLine(at(3, 3), at(21, 21));
        break;
    }
    case ChatMark::refresh: {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc runs from 60° to 340°, and the gap of 80° leaves room for the arrowhead at its 60°
        // end.
        p.drawArc(QRectF(at(4, 4), at(20, 20)), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(15, 2.5), at(20.5, 5.5), at(15.5, 9.5)});
        break;
    }
    case ChatMark::info:
        p.drawEllipse(QRectF(at(2.5, 2.5), at(21.5, 21.5)));
        p.drawLine(at(12, 11), at(12, 17));
        p.setPen(QPen(color, 2.4 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(at(12, 7.5));
        break;
    case ChatMark::quote:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(4, 7), at(10, 13)), u, u);
        // The second mark repeats the first, 9 units to the right, so change both together.
        p.drawRoundedRect(QRectF(at(13, 7), at(19, 13)), u, u);
        p.drawPolygon(QPolygonF{at(10, 12), at(10, 14), at(6, 18), at(7, 13)});
        p.drawPolygon(QPolygonF{at(19, 12), at(19, 14), at(15, 18), at(16, 13)});
        break;
    }
    p.restore();
}

} // namespace chatview_detail

} // namespace nalvo
