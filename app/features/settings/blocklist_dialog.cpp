#include "features/settings/blocklist_dialog.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/contacts/blocklist_page.h"
#include "features/contacts/contacts_widgets.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/people_list.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "features/settings/settings_widgets.h"
#include "providers.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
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
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
    }
};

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

BlocklistDialog::BlocklistDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), providers_(providers)
{
    setObjectName(QStringLiteral("blocklistDialog"));
    setCornerRadius(12);
    setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout(this);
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
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    line->addWidget(close);
    column->addWidget(header);

    stack_ = new QStackedWidget(this);
    busy_ = centred(new Spinner(22), stack_);
    retry_ = new TextButton(QStringLiteral("加载失败，点击重试"));
    auto* retryHost = centred(retry_, stack_);
    connect(retry_, &TextButton::clicked, this, [this] { load(); });
    auto* emptyText = new QLabel(QStringLiteral("黑名单是空的"));
    emptyText->setFont(themeFont(Theme::fontBody));
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    empty_ = centred(emptyText, stack_);
    list_ = new PersonListView(stack_);
    list_->setDividerIndent(70);
    list_->setAvatarImages(new RowAvatarImages(providers_, list_->viewport()));
    for (QWidget* w : {busy_, retryHost, empty_, static_cast<QWidget*>(list_)})
        stack_->addWidget(w);
    column->addWidget(stack_, 1);

    connect(list_, &PersonListView::buttonClicked, this, [this](const QString& id, int) {
        if (!users_)
            return;
        for (const auto& u : *users_)
            if (u.id == id) {
                (void)_unblock(u);
                return;
            }
    });
    load();
}

QWidget* BlocklistDialog::body() const
{
    QWidget* shown = stack_->currentWidget();
    return shown == retry_->parentWidget() ? retry_ : shown;
}

void BlocklistDialog::paintEvent(QPaintEvent*)
{
    paintRoundedSurface(this, 12);
}

void BlocklistDialog::load()
{
    users_.reset();
    failed_ = false;
    rebuild();
    (void)runLoad(++loads_);
}

QCoro::Task<> BlocklistDialog::runLoad(quint64 ticket)
{
    QPointer<BlocklistDialog> self(this);
    std::optional<std::vector<Friend>> users;
    try {
        const BlocklistLoader loader = providers_.read(blocklistLoaderProvider);
        users = co_await loader();
    } catch (...) {
        // No list: the dialog shows its retry view.
    }
    if (!self || self->isFinished() || ticket != self->loads_)
        co_return;
    self->failed_ = !users;
    self->users_ = std::move(users);
    self->rebuild();
}

void BlocklistDialog::rebuild()
{
    if (failed_) {
        stack_->setCurrentWidget(retry_->parentWidget());
        return;
    }
    if (!users_) {
        stack_->setCurrentWidget(busy_);
        return;
    }
    if (users_->empty()) {
        stack_->setCurrentWidget(empty_);
        return;
    }
    list_->personModel()->setRows(blocklistRows(*users_, busyIds_));
    stack_->setCurrentWidget(list_);
}

QCoro::Task<> BlocklistDialog::_unblock(Friend user)
{
    if (busyIds_.contains(user.id))
        co_return;
    QPointer<BlocklistDialog> self(this);
    ProviderContainer& providers = providers_;
    auto gone = [self] { return !self || self->isFinished(); };
    busyIds_.insert(user.id);
    rebuild();
    QString failure;
    try {
        auto open = [gone] { return !gone(); };
        co_await unblockAndRefresh(providers, user.id, open);
        if (gone())
            co_return;
        self->load();
        (void)showAppToast(self, QStringLiteral("已移出黑名单"));
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (gone())
        co_return;
    if (!failure.isNull())
        (void)showAppError(self, QStringLiteral("移出失败：") + failure);
    self->busyIds_.remove(user.id);
    self->rebuild();
}

} // namespace nalvo::settings_detail
