#include "widgets/empty_state.h"

#include "core/theme/theme.h"
#include "widgets/app_logo.h"

#include <QLabel>
#include <QVBoxLayout>

namespace nalvo {

NalvoEmptyState::NalvoEmptyState(const QString& title, std::optional<QString> subtitle, bool compact, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(compact ? 8 : 12);
    column->addStretch(1);

    auto* logo = new AppLogo(compact ? 48 : 72, this);
    column->addWidget(logo, 0, Qt::AlignHCenter);

    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setFont(themeFont(compact ? Theme::fontTitle - 1 : Theme::fontHeadline - 2, QFont::DemiBold));
    column->addWidget(title_, 0, Qt::AlignHCenter);

    if (subtitle) {
        subtitle_ = new QLabel(this);
        subtitle_->setTextFormat(Qt::PlainText);
        subtitle_->setText(*subtitle);
        subtitle_->setAlignment(Qt::AlignCenter);
        subtitle_->setWordWrap(true);
        subtitle_->setFont(themeFont(compact ? Theme::fontSmall : Theme::fontBody - 1));
        // The muted text colour of whichever theme the block ends up under.
        subtitle_->setForegroundRole(QPalette::PlaceholderText);
        // A narrow column, so that a long explanation wraps into a few short lines. Its width
        // is fixed here because a centred item gets no height-for-width from the column.
        const int columnWidth = compact ? 220 : 300;
        const int natural = subtitle_->fontMetrics().horizontalAdvance(*subtitle) + 4;
        const int width = qMin(columnWidth, natural);
        subtitle_->setFixedWidth(width);
        subtitle_->setMinimumHeight(subtitle_->heightForWidth(width));
        column->addWidget(subtitle_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

QWidget* makeEmptyHint(const QString& text, QWidget* parent)
{
    return new NalvoEmptyState(text, std::nullopt, true, parent);
}

} // namespace nalvo
