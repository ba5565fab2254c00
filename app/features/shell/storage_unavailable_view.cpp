/*
 * Builds a centred page that tells the user the data directory could not be opened and offers one
 * way out. The constructor stacks icon, heading, advice and button between two equal stretches,
 * then ties the button to the caller's exit action or, when none is given, to exitNow. That
 * function lets pending output through and ends the process without running destructors or exit
 * handlers.
 */
#include "features/shell/storage_unavailable_view.h"

#include "core/config/app_config.h"
#include "core/platform/notification_diagnostics.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <unistd.h>

namespace nalvo {

namespace {

// A folder outline struck through, 40 px.
class FolderOffIcon final : public QWidget {
public:
    explicit FolderOffIcon(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // No brush is set, so the path is only stroked. The points leave room for the pen: the
        // strike ends at 36, and its round cap adds 1.25, so it stays within the 40 px square.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::WindowText), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath folder;
        folder.moveTo(5, 11);
        folder.lineTo(16, 11);
        folder.lineTo(19, 14);
        folder.lineTo(35, 14);
        folder.lineTo(35, 32);
        folder.lineTo(5, 32);
        folder.closeSubpath();
        p.drawPath(folder);
        p.drawLine(QPointF(4, 6), QPointF(36, 36));
    }
};

} // namespace

StorageUnavailableView::StorageUnavailableView(QWidget* parent, std::function<void()> onExit) : QWidget(parent)
{
    setWindowTitle(QStringLiteral(NALVO_PRODUCT_NAME)); // own text
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);

    auto* icon = new FolderOffIcon(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto* heading = new QLabel(QStringLiteral("无法打开" NALVO_PRODUCT_NAME "的数据目录"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSize(18);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(8);

    auto* text = new QLabel(QStringLiteral("请检查磁盘空间和文件夹权限，然后重新打开应用。"), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(16);

    exit_ = new QPushButton(QStringLiteral("退出"), this);
    exit_->setObjectName(QStringLiteral("storageUnavailableExit"));
    exit_->setDefault(true);
    layout->addWidget(exit_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Calling an empty std::function throws, so the fallback is chosen before onExit is moved into
    // the slot.
    if (!onExit)
        onExit = &StorageUnavailableView::exitNow;
    connect(exit_, &QPushButton::clicked, this, [onExit = std::move(onExit)] { onExit(); });
}

void StorageUnavailableView::exitNow()
{
    // At once, without unwinding the window: only the log's pending lines are let out first.
    NotificationDiagnostics::waitForPendingWrites();
    // _exit does not flush C streams; the null argument flushes every open output stream.
    std::fflush(nullptr);
    ::_exit(1);
}

} // namespace nalvo
