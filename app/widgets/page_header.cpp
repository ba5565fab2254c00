/*
 * Lays out a title that takes the spare width, with added widgets after it, and paints the divider
 * itself.
 */
#include "widgets/page_header.h"

#include "core/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace nalvo {

PageHeader::PageHeader(const QString& title, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(60);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps children off the divider, which fills row 59 of the 60.
    row->setContentsMargins(20, 0, 12, 1);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    row->addWidget(title_, 1);
}

void PageHeader::addTrailing(QWidget* widget)
{
    static_cast<QHBoxLayout*>(layout())->addWidget(widget);
}

void PageHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
}

} // namespace nalvo
