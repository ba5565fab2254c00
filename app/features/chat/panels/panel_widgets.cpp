/*
 * Gives the side panels a divider, a tappable frame around any widget, and an enlarged avatar in a
 * dialog. tappableFrame moves a widget into a TapArea, whose tapped signal runs the callback held
 * in onTap. showAvatarPreview passes a panel holding just the avatar to showDialog and finishes
 * when that dialog does.
 */
#include "features/chat/panels/panel_widgets.h"

#include "core/theme/theme.h"
#include "widgets/divider.h"
#include "widgets/focus_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace nalvo::chat_panels_detail {

namespace {

// The enlarged avatar alone, without the card behind it.
class AvatarPreviewPanel final : public DialogPanel {
public:
    AvatarPreviewPanel(ProviderContainer& providers, AvatarSpec spec)
    {
        spec.radius = 120;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* avatar = new Avatar(providers, std::move(spec), this);
        avatar->setObjectName(QStringLiteral("previewAvatar"));
        column->addWidget(avatar);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // The empty override keeps the base class's painting from running; the avatar is a child
    // widget and still paints itself.
    void paintEvent(QPaintEvent*) override {}
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            reject();
    }
};

} // namespace

QWidget* makeDivider(QWidget* parent)
{
    return new Divider(parent);
}

TapArea::TapArea(QWidget* parent) : Tappable(parent)
{
    connect(this, &Tappable::tapped, this, [this] {
        // The callback runs from a local copy, so a tap that replaces onTap or destroys this area
        // does not destroy the function while it executes.
        if (onTap) {
            auto tap = onTap;
            tap();
        }
    });
}

TapArea* tappableFrame(QWidget* content, const QString& label, qreal ringRadius, std::function<void()> onTap)
{
    // The frame takes over content's parent, so content needs its parent before the call;
    // addWidget below then moves content under the frame.
    auto* area = new TapArea(content->parentWidget());
    auto* box = new QVBoxLayout(area);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    area->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    area->setCursor(Qt::PointingHandCursor);
    area->setLabel(label);
    area->setFocusRingRadius(ringRadius);
    // content covers the area: the ring is drawn over it.
    addFocusRing(content, ringRadius, area);
    area->onTap = std::move(onTap);
    return area;
}

QCoro::Task<> showAvatarPreview(ProviderContainer& providers, QWidget* context, AvatarSpec spec)
{
    auto* panel = new AvatarPreviewPanel(providers, std::move(spec));
    const DialogOptions options{.barrierColor = QColor(0, 0, 0, 217)};
    co_await showDialog<bool>(context, panel, options);
}

} // namespace nalvo::chat_panels_detail
