/*
 * Builds the small widgets, style sheets and confirmation dialog the contacts screens use, and
 * supplies and paints the avatars of list rows. Button colours are fixed in the style sheet at
 * creation, while the header's divider reads the theme at every paint. Pictures are requested from
 * inside painting: a miss starts a background load, and its completion schedules another paint
 * that looks in the loader again. A confirmation runs from a button click through the panel's
 * answer to the coroutine awaiting it.
 */
#include "features/contacts/contacts_widgets.h"

#include "core/network/api_endpoints.h"
#include "core/theme/icons.h"
#include "core/utils/official_accounts.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/empty_state.h"
#include "widgets/image_cache.h"
#include "widgets/outside_text.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace nalvo {

ContactsColors ContactsColors::of(const QWidget* widget)
{
    const Theme& t = Theme::of(widget);
    if (t.isDark)
        return {t.accent, t.accentSoft, QColor(0xFFF5443C), QColor(0xFFE0483D)};
    // Badge and danger are the same in both themes. QColor ignores the top byte of a plain RGB
    // number, so the colours are opaque whatever that byte holds.
    return {QColor(0xFF14B8A6), QColor(0xFFE7F7F5), QColor(0xFFF5443C), QColor(0xFFE0483D)};
}

RetryView::RetryView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(iconPixmap(IconKind::errorCircle, Theme::of(this).neutral, 40, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    column->addWidget(message_);
    retry_ = makeFilledButton(QStringLiteral("重试"), ContactsColors::of(this).brand, this);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The view starts no reload itself; it only passes the click on as its own signal.
    connect(retry_, &QPushButton::clicked, this, &RetryView::retry);
}

void RetryView::setMessage(const QString& message)
{
    setOutsideText(message_, message, Lines::kept);  // a failure's text may come from the service
}

QWidget* makeEmptyHint(const QString& text, QWidget* parent)
{
    return new NalvoEmptyState(text, std::nullopt, true, parent);
}

PageHeader::PageHeader(const QString& title, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(60);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps children off the last pixel row, y = 59 of 60, where paintEvent
    // draws the divider.
    row->setContentsMargins(20, 0, 12, 1);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    row->addWidget(title_, 1);
}

void PageHeader::addTrailing(QWidget* widget)
{
    // The cast relies on the constructor having installed a QHBoxLayout. The title's stretch takes
    // the spare width, so widgets line up at the right in the order they are added.
    static_cast<QHBoxLayout*>(layout())->addWidget(widget);
}

void PageHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
}

namespace {

QPushButton* styledButton(const QString& text, const QString& sheet, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(sheet);
    return b;
}

} // namespace

QPushButton* makeFilledButton(const QString& text, const QColor& color, QWidget* parent)
{
    return styledButton(text,
                        QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:8px;"
                                       "padding:6px 16px;}QPushButton:disabled{background:%2;}")
                            .arg(color.name(), color.lighter(140).name()),
                        parent);
}

QPushButton* makeOutlinedButton(const QString& text, const QColor& color, QWidget* parent)
{
    // One arg() call fills both %1 places. The 1-pixel border plus 5 pixels of padding matches the
    // filled button's 6 pixels above and below the text.
    return styledButton(text,
                        QStringLiteral("QPushButton{background:transparent;color:%1;border:1px solid %1;"
                                       "border-radius:8px;padding:5px 14px;}")
                            .arg(color.name()),
                        parent);
}

QPushButton* makeTextButton(const QString& text, const QColor& color, QWidget* parent)
{
    // Alpha 28 of 255 is a tint of about 11 %. It needs HexArgb, because plain name() drops the
    // alpha and the hover would be solid in the text's own colour, hiding the text.
    return styledButton(text,
                        QStringLiteral("QPushButton{background:transparent;color:%1;border:none;border-radius:8px;"
                                       "padding:6px 16px;}QPushButton:hover{background:%2;}")
                            .arg(color.name(), QColor(color.red(), color.green(), color.blue(), 28).name(QColor::HexArgb)),
                        parent);
}

void styleDialogField(QLineEdit* field)
{
    field->setFixedHeight(40);
    // Palette roles instead of fixed colours let the field follow the palette without a new sheet.
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:12px;padding:0 12px;}"));
}

void stylePaneSearchField(QLineEdit* field)
{
    field->setFixedHeight(34);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:palette(alternate-base);color:palette(text);border:none;"
                                        "border-radius:8px;padding:0 4px;}"));
}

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
    // The size is part of the mark, so one picture wanted at 40 and at 80 pixels is loaded once
    // for each.
    const QString asked = key + QLatin1Char('@') + QString::number(edgePixels);
    if (!asked_.contains(asked)) {
        // Marked before the load starts, so repaints during the wait don't start it again.
        asked_.insert(asked);
        (void)fetch(*resolved, key, edgePixels);
    }
    return std::nullopt;
}

// Nobody awaits this task, so it outlives the call to image(). The strings are taken by value
// because references to that call's locals would dangle after the first suspension.
QCoro::Task<> RowAvatarImages::fetch(QString url, QString key, int edgePixels)
{
    // The list may be destroyed during the wait: self tells whether this object still exists, and
    // the local loader pointer keeps the loader alive until the load ends. No member may be used
    // after the co_await before self is checked.
    QPointer<RowAvatarImages> self(this);
    const auto loader = loader_;
    const ImageRequest request{QUrl(url), key, QSize(edgePixels, edgePixels)};
    try {
        co_await loader->load(request);
    } catch (...) {
        co_return;  // the letter stays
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
    // The corner radius is a share of the box's width, here and in the clip below, so letter and
    // picture have the same shape at any size.
    if (!picture) {
        paintLetterAvatar(painter, box, name, kAvatarCorner * box.width());
        return;
    }
    // Without save and restore the clip would stay on the painter and cut off whatever the row
    // draws next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, kAvatarCorner * box.width(), kAvatarCorner * box.width());
    painter.setClipPath(clip);
    painter.drawImage(box, *picture);
    painter.restore();
}

ConfirmPanel::ConfirmPanel(const QString& title, const QString& text, const QString& confirm, bool destructive,
                           QWidget* parent)
    : DialogPanel(parent)
{
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    title_ = new QLabel(this);
    setOutsideText(title_, title);
    title_->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    column->addWidget(title_);
    text_ = new QLabel(this);
    setOutsideText(text_, text, Lines::kept);  // names in it are other users' free text
    // With the panel fixed at 360 pixels and 24 at each side, the text wraps at 312 and long
    // messages grow downwards.
    text_->setWordWrap(true);
    column->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = makeTextButton(QStringLiteral("取消"), Theme::of(this).mutedText, this);
    const ContactsColors colors = ContactsColors::of(this);
    confirm_ = makeFilledButton(confirm, destructive ? colors.danger : colors.brand, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    // Enter confirms, Escape (the host's) cancels.
    confirm_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, [this] { accept(false); });
    connect(confirm_, &QPushButton::clicked, this, [this] { accept(true); });
}

// The strings are taken by value so that they live in the coroutine while it waits.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString confirm, bool destructive)
{
    auto* panel = new ConfirmPanel(title, text, confirm, destructive);
    const std::optional<bool> answer = co_await showDialog<bool>(context, panel);
    co_return answer.value_or(false);
}

QString elided(const QFont& font, const QString& text, int width)
{
    // A width that a caller's subtraction has made negative, such as -12, counts as 0.
    return elidedOneLine(QFontMetrics(font), text, qMax(0, width));
}

} // namespace nalvo
