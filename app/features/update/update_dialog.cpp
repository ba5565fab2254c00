/*
 * Shows the update offer and drives the download and the installer start. The constructor builds
 * the widgets once; later changes to downloading_, progress_ and error_ are followed by refresh,
 * which derives visibility, texts and the bar from them. _startUpdate is a coroutine that can
 * outlive the dialog, so it holds its own share of the service and checks a QPointer after each
 * wait before touching members. While it runs, an event filter on the parent widget holds back
 * dismissal, and destroying the dialog cancels the download.
 */
#include "features/update/update_dialog.h"

#include "features/update/update_service.h"
#include "widgets/dialog_host.h"

#include "core/config/app_config.h"
#include "core/theme/theme.h"
#include "widgets/buttons.h"
#include "widgets/app_logo.h"

#include "libs/reactive/providers.h"
#include "libs/async/detach.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace nalvo {
namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

const char* const kDownloadFailed = "下载失败，请检查网络后重试，或点「浏览器下载」手动安装。";
const char* const kInstallerFailed = "安装程序没能启动。系统弹出授权窗口时请点「是」，或用「浏览器下载」手动安装。";
const char* const kNoInstallerHere = "当前系统不支持在应用内安装，请用「浏览器下载」获取安装包。";

// A colour with its alpha for a style sheet.
QString rgbaCss(const QColor& c)
{
    // QColor::name() gives the colour without its alpha, so a tint would come out opaque; here the
    // alpha follows as an integer from 0 to 255.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // The title and notes come from the service. QLabel's automatic format would render text that
    // looks like HTML as rich text, so the format is fixed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// A small rounded label in colour on a 10 % tint of it.
QLabel* versionChip(const QString& text, const QColor& colour, QWidget* parent)
{
    auto* chip = new QLabel(text, parent);
    chip->setTextFormat(Qt::PlainText);
    QColor tint = colour;
    tint.setAlphaF(0.10);
    chip->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 8px; font-size: 12px; }")
            .arg(colour.name(), rgbaCss(tint)));
    return chip;
}

// The accent-coloured bullet before a note line.
class Dot final : public QWidget {
public:
    explicit Dot(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(rect());
    }

private:
    QColor colour_;
};

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

UpdateDialog::UpdateDialog(ProviderContainer& providers, UpdateInfo info, QWidget* parent)
    : DialogPanel(parent), providers_(providers), info_(std::move(info))
{
    // Any failure here leaves service_ null and canInstall_ false, so the dialog still opens,
    // without the install button. This has to run before _actions and refresh, which both read
    // canInstall_.
    try {
        service_ = providers_.read(updateServiceProvider);
        canInstall_ = service_ && service_->canInstallHere();
    } catch (...) {
        service_.reset();
    }
    const Theme& theme = Theme::of(parent);
    setMaximumWidth(420);
    setMinimumWidth(360);
    setCornerRadius(16);
    // The header band runs to the card's edges; only the one-pixel border stays around it.
    setContentsMargins(0, 0, 0, 0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    // The card paints the surface; a scroll area would fill it with the window colour.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 16);
    col->setSpacing(12);
    col->addWidget(_header());

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 0, 20, 0);
    body->setSpacing(12);
    col->addLayout(body);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    chips->addWidget(versionChip(u8("当前 ") + QString::fromUtf8(AppConfig::version), theme.neutral, content));
    chips->addWidget(plainLabel(u8("→"), content));
    chips->addWidget(versionChip(u8("最新 ") + info_.latestVersion, theme.accent, content));
    if (info_.force)
        chips->addWidget(versionChip(u8("必要更新"), theme.success, content));
    chips->addStretch(1);
    body->addLayout(chips);

    const QStringList notes = info_.noteLines();
    if (!notes.isEmpty()) {
        auto* heading = plainLabel(u8("更新内容"), content);
        heading->setFont(themeFont(Theme::fontBody, QFont::DemiBold));
        body->addWidget(heading);
        auto* box = new QScrollArea(content);
        box->setObjectName(QStringLiteral("updateNotes"));
        box->setWidgetResizable(true);
        // Longer notes scroll inside the box instead of stretching the dialog.
        box->setMaximumHeight(180);
        // A rounded, bordered box like the dialog's other fields, not the style's square panel.
        box->setFrameShape(QFrame::NoFrame);
        box->setAttribute(Qt::WA_StyledBackground);
        // The selector by object name limits the border to this box; a bare declaration would also
        // apply to the widgets inside it.
        box->setStyleSheet(
            QStringLiteral("#updateNotes { border: 1px solid %1; border-radius: 10px; }").arg(theme.border.name()));
        auto* list = new QWidget(box);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(10, 8, 10, 8);
        for (const QString& line : notes) {
            auto* row = new QHBoxLayout();
            row->addWidget(new Dot(theme.accent, list), 0, Qt::AlignVCenter);
            row->addWidget(plainLabel(line, list), 1);
            rows->addLayout(row);
        }
        box->setWidget(list);
        box->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
        body->addWidget(box);
    }

    if (!canInstall_) {
        auto* note = plainLabel(u8(kNoInstallerHere), content);
        note->setObjectName(QStringLiteral("updateNoInstaller"));
        body->addWidget(note);
    }

    // The error label and the progress box are created even when there is nothing to show, because
    // refresh uses them without a null check.
    errorLabel_ = plainLabel(QString(), content);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.error.name()));
    body->addWidget(errorLabel_);

    progressBox_ = new QWidget(content);
    auto* progress = new QVBoxLayout(progressBox_);
    progress->setContentsMargins(0, 0, 0, 0);
    bar_ = new QProgressBar(progressBox_);
    bar_->setTextVisible(false);
    status_ = plainLabel(QString(), progressBox_);
    progress->addWidget(bar_);
    progress->addWidget(status_);
    body->addWidget(progressBox_);

    body->addWidget(_actions());
    // Has to come last: it dereferences the widgets made above, the four buttons from _actions
    // among them, and sets their first visible state.
    refresh();
}

UpdateDialog::~UpdateDialog()
{
    // Removed while downloading: the download stops, and nothing reports back here.
    if (cancel_)
        cancel_->cancel();
}

QWidget* UpdateDialog::_header()
{
    const Theme& theme = Theme::of(parentWidget());
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("updateHeader"));
    band->setAttribute(Qt::WA_StyledBackground);
    QColor pale = theme.accent;
    pale.setAlphaF(0.08);
    // The top radii repeat the card's corner radius of 16 set in the constructor. Change both
    // together, or the band no longer follows the card's corners.
    band->setStyleSheet(QStringLiteral("#updateHeader { background: %1; border-top-left-radius: 16px; "
                                       "border-top-right-radius: 16px; }")
                            .arg(rgbaCss(pale)));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(20, 18, 20, 14);
    row->setSpacing(12);
    row->addWidget(new AppLogo(48, band));
    auto* texts = new QVBoxLayout();
    auto* title = plainLabel(info_.title, band);
    title->setFont(themeFont(Theme::fontTitle, QFont::Bold));
    texts->addWidget(title);
    texts->addWidget(
        plainLabel(info_.force ? u8("澜珀独立新版已就绪，更新后继续聊天") : u8("新的澜珀体验，等你开启"), band));
    row->addLayout(texts, 1);
    return band;
}

// Creates all four buttons whatever the state, and leaves it to refresh to show those that apply.
// canInstall_ must be settled by now, since it decides the style of browser_, the default button
// and the order.
QWidget* UpdateDialog::_actions()
{
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 4, 0, 0);
    row->addStretch(1);
    // Where no installer can run here, the browser download is the way to update: the
    // dialog's primary button.
    browser_ = canInstall_ ? textButton(u8("浏览器下载"), box)
                           : static_cast<QPushButton*>(makeFilledButton(u8("浏览器下载"), ButtonTone::accent, box));
    if (!canInstall_)
        browser_->setDefault(true);
    quit_ = textButton(u8("退出程序"), box);
    later_ = textButton(u8("稍后再说"), box);
    update_ = makeFilledButton(u8("立即更新"), ButtonTone::accent, box);
    update_->setDefault(canInstall_);
    // The primary button last, at the right.
    const auto order = canInstall_ ? std::vector<QPushButton*>{browser_, quit_, later_, update_}
                                   : std::vector<QPushButton*>{quit_, later_, update_, browser_};
    for (auto* b : order)
        row->addWidget(b);
    connect(browser_, &QPushButton::clicked, this, [this] {
        if (service_)
            detach(service_->openInBrowser(info_.downloadUrl), "update: opening the download page");
    });
    connect(quit_, &QPushButton::clicked, this, [this] { _exitApp(); });
    connect(later_, &QPushButton::clicked, this, [this] { reject(); });
    connect(update_, &QPushButton::clicked, this, [this] { detach(_startUpdate(), "update: starting the update"); });
    return box;
}

// Rounds to whole percent: 0.426 reads 43%. A value of 0.996 already reads 100%, while the
// installer text waits for progress to reach 1.
QString UpdateDialog::progressText(double progress)
{
    if (progress >= 1)
        return u8("正在启动安装程序…");
    return u8("正在下载 ") + QString::number(qRound(progress * 100)) + QStringLiteral("%");
}

// Rewrites the changing widgets from the current fields, so it can be repeated at will and must
// follow each change to them. Where installing is possible, an idle forced update shows quit and
// update, an idle optional one shows later and update, and during a download only the disabled
// update button remains.
void UpdateDialog::refresh()
{
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    progressBox_->setVisible(downloading_);
    // Above zero the bar counts in thousandths, so 0.425 sets 425. Progress stays at zero while no
    // fraction is reported, as when the server announces no length, and an empty range makes Qt
    // draw a busy bar.
    if (progress_ > 0) {
        bar_->setRange(0, 1000);
        bar_->setValue(qRound(std::clamp(progress_, 0.0, 1.0) * 1000));
    } else {
        bar_->setRange(0, 0); // indeterminate
    }
    status_->setText(progressText(progress_));
    // The browser download appears after a failed attempt, or from the start where no installer
    // can run.
    browser_->setVisible(error_.has_value() || !canInstall_);
    quit_->setVisible(info_.force && !downloading_);
    later_->setVisible(!info_.force && !downloading_);
    update_->setVisible(canInstall_);
    update_->setEnabled(!downloading_);
    update_->setText(downloading_ ? u8("更新中…") : u8("立即更新"));
}

void UpdateDialog::_exitApp()
{
    // A static call, so quitting also works when service_ is null.
    UpdateService::exitProcess(0);
}

void UpdateDialog::showEvent(QShowEvent* event)
{
    // Showing the dialog again does not double the filter: Qt keeps one entry per filter object
    // and moves it to the front, where it sees events before filters installed earlier.
    DialogPanel::showEvent(event);
    // The barrier dismisses on Escape and outside taps by its options; while a download runs
    // those are held back here.
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

bool UpdateDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (downloading_ && watched == parentWidget()) {
        // Returning true swallows the event. geometry() and the event position are both in the
        // parent's coordinates, so a press outside the card is dropped and one inside goes on.
        if (event->type() == QEvent::MouseButtonPress)
            return !geometry().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return DialogPanel::eventFilter(watched, event);
}

// Runs one attempt: download, then installer. A failure of either step puts the dialog back into
// its idle state with an error text, and the update button can then start a new attempt with a new
// token.
QCoro::Task<> UpdateDialog::_startUpdate()
{
    // A second call during a running attempt returns at once, so cancel_ belongs to one download
    // at a time.
    if (downloading_ || !service_)
        co_return;
    // Keeps the service alive until this coroutine ends, even if the dialog and its service_ go
    // first; download relies on its caller for that.
    std::shared_ptr<UpdateService> service = service_;
    downloading_ = true;
    progress_ = 0;
    error_.reset();
    cancel_ = http::CancelToken();
    refresh();
    QPointer<UpdateDialog> self(this);
    // Local copies, because the members are gone if the dialog is destroyed during a wait.
    const http::CancelToken token = *cancel_;
    const UpdateInfo info = info_;
    auto onProgress = [self](double fraction) {
        if (!self || self->isFinished())
            return;
        self->progress_ = std::clamp(fraction, 0.0, 1.0);
        self->refresh();
    };
    QString path;
    bool failed = false;
    try {
        path = co_await service->download(info, token, onProgress);
    } catch (...) {
        failed = true;
    }
    // No member may be touched before this check, since the dialog may have been destroyed while
    // the download ran.
    if (!self || self->isFinished())
        co_return;
    if (failed) {
        downloading_ = false;
        cancel_.reset();
        error_ = u8(kDownloadFailed);
        refresh();
        co_return;
    }
    // Full progress with downloading_ still true switches the status to the installer text and
    // keeps dismissal blocked until runInstaller settles. It is set here because a download
    // without an announced length reports no fraction.
    progress_ = 1;
    refresh();
    try {
        // On success the exit has already been requested, so the fields stay as they are and the
        // idle buttons do not come back.
        co_await service->runInstaller(path);
        co_return; // the process is ending
    } catch (...) {
        // Every failure of the start ends in the failure state below.
    }
    if (!self || self->isFinished())
        co_return;
    downloading_ = false;
    cancel_.reset();
    error_ = u8(kInstallerFailed);
    refresh();
}

QCoro::Task<> UpdateDialog::show(QWidget* context, ProviderContainer& providers, UpdateInfo info)
{
    DialogOptions options;
    // Read from info before it is moved into the panel below. For an optional update both ways of
    // closing stay on, and eventFilter suspends them during a download.
    options.dismissOnBarrier = !info.force;
    options.dismissOnEscape = !info.force;
    auto* panel = new UpdateDialog(providers, std::move(info), context ? context->window() : nullptr);
    co_await showDialog<bool>(context, panel, options);
}

} // namespace nalvo
