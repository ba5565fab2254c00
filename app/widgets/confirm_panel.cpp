/*
 * Builds a yes-or-no dialog and turns its outcome into a plain bool. Each button finishes the
 * panel with its answer, and askToConfirm waits for that answer, so callers cannot tell a pressed
 * cancel from a dismissal.
 */
#include "widgets/confirm_panel.h"

#include "core/theme/theme.h"
#include "widgets/buttons.h"
#include "widgets/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace nalvo {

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
    setOutsideText(text_, text, Lines::kept); // names in it are other users' free text
    text_->setWordWrap(true);
    column->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = makeTextButton(QStringLiteral("取消"), ButtonTone::muted, this);
    confirm_ = makeFilledButton(confirm, destructive ? ButtonTone::danger : ButtonTone::accent, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    // Enter confirms, Escape (the host's) cancels; what cannot be undone starts on "取消", so
    // an Enter pressed without reading does nothing lasting.
    (destructive ? static_cast<QPushButton*>(cancel_) : confirm_)->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, [this] { accept(false); });
    connect(confirm_, &QPushButton::clicked, this, [this] { accept(true); });
}

// The strings are taken by value: a coroutine keeps its own copies across the wait, where
// references could outlive the caller's strings.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString confirm, bool destructive)
{
    auto* panel = new ConfirmPanel(title, text, confirm, destructive);
    const std::optional<bool> answer = co_await showDialog<bool>(context, panel);
    // A dialog closed without an answer, or one that could not be opened, yields an empty optional
    // and so counts as no.
    co_return answer.value_or(false);
}

} // namespace nalvo
