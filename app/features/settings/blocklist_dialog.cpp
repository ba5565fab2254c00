/*
 * Builds the blocklist dialog: a fixed header with title and close button above a view that
 * switches between the list and its busy, failure and empty states. The constructor installs the
 * failure and empty views and then starts the first load; the retry button runs the same load
 * again. body() and busyView() tell which widget stands for the current state.
 */
#include "features/settings/blocklist_dialog.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/contacts/people_list.h"
#include "features/settings/settings_widgets.h"
#include "widgets/load_state_stack.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo::settings_detail {

using namespace contacts_detail;

namespace {

class DialogHeader final : public QWidget {
public:
    explicit DialogHeader(QWidget* parent) : QWidget(parent) { setFixedHeight(52); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A divider one pixel high on the last row: at the fixed height of 52 it lies at y = 51.
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
    }
};

// Equal stretches above and below keep the child in the middle. Adding it to the layout makes host
// its parent, which body() relies on.
QWidget* centred(QWidget* child, QWidget* parent)
{
    auto* host = new QWidget(parent);
    auto* col = new QVBoxLayout(host);
    col->addStretch(1);
    col->addWidget(child, 0, Qt::AlignCenter);
    col->addStretch(1);
    return host;
}

} // namespace

BlocklistDialog::BlocklistDialog(ProviderContainer& providers, QWidget* parent) : DialogPanel(parent)
{
    setObjectName(QStringLiteral("blocklistDialog"));
    setCornerRadius(12);
    setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(this);
    // One pixel at the top and sides, and 12 at the bottom, stay free of children, so the surface
    // drawn by paintEvent shows there.
    column->setContentsMargins(1, 1, 1, 12);
    column->setSpacing(0);
    auto* header = new DialogHeader(this);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("黑名单"), header);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    line->addWidget(title);
    line->addStretch(1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeBlocklist"));
    close->setAutoRaise(true);
    close->setIcon(themeIcon(IconKind::close, Theme::of(this).mutedText, 18));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAccessibleName(QStringLiteral("关闭"));
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    line->addWidget(close);
    column->addWidget(header);

    view_ = new BlocklistView(providers, 22, this);
    // Lets the view ask whether the dialog is still open; the answer turns false once it has
    // finished.
    view_->setShownCheck([this] { return !isFinished(); });
    LoadStateStack* states = view_->states();
    retry_ = new TextButton(QStringLiteral("加载失败，点击重试"));
    states->setFailureView(centred(retry_, states));
    connect(retry_, &TextButton::clicked, this, [this] { load(); });
    auto* emptyText = new QLabel(QStringLiteral("黑名单是空的"));
    emptyText->setFont(themeFont(Theme::fontBody));
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    empty_ = centred(emptyText, states);
    states->addEmptyView(empty_);
    list()->setDividerIndent(70);
    column->addWidget(view_, 1);
    // Comes last, so that the views for a failed or an empty result are in place before any result
    // arrives.
    load();
}

QWidget* BlocklistDialog::body() const
{
    // On failure the view shows the host made by centred(), so the button inside it is returned
    // instead; any other widget passes through unchanged.
    QWidget* shown = view_->body();
    return shown == retry_->parentWidget() ? retry_ : shown;
}

QWidget* BlocklistDialog::busyView() const
{
    return view_->states()->busyView();
}

void BlocklistDialog::paintEvent(QPaintEvent*)
{
    paintRoundedSurface(this, 12);
}

} // namespace nalvo::settings_detail
