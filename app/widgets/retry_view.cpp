/*
 * Stacks an icon, a message and a button in a column and passes the button's click on as the retry
 * signal; loading again is up to whoever is connected.
 */
#include "widgets/retry_view.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "widgets/buttons.h"
#include "widgets/outside_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace nalvo {

RetryView::RetryView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    // This stretch and the equal one after the button share the spare height, which keeps the
    // group vertically centred.
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(iconPixmap(IconKind::errorCircle, Theme::of(this).neutral, 40, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
    // Markup in a message is shown as typed, not rendered.
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    column->addWidget(message_);
    retry_ = makeFilledButton(QStringLiteral("重试"), ButtonTone::accent, this);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(retry_, &QPushButton::clicked, this, &RetryView::retry);
}

void RetryView::setMessage(const QString& message)
{
    setOutsideText(message_, message, Lines::kept); // a failure's text may come from the service
}

} // namespace nalvo
