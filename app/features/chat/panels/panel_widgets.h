#pragma once

// Small pieces the chat's side panels share.

#include "widgets/avatar.h"
#include "widgets/dialog_host.h"
#include "widgets/tappable.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace nalvo {

class ProviderContainer;

namespace chat_panels_detail {

// A thin horizontal line in the theme's border colour.
QWidget* makeDivider(QWidget* parent);

// A widget whose left click (released inside it) calls onTap.
class TapArea : public Tappable {
public:
    explicit TapArea(QWidget* parent = nullptr);
    std::function<void()> onTap;
};

// Makes content a button named label: it is laid in a tappable frame of its size (reached with
// Tab, pressed with the keyboard as with the mouse, told to assistive tools), which goes where
// content would have gone. ringRadius: the focus ring's corners, content's own.
TapArea* tappableFrame(QWidget* content, const QString& label, qreal ringRadius, std::function<void()> onTap);

// An enlarged avatar (radius 120) over an 85 % black barrier; a click anywhere closes it.
QCoro::Task<> showAvatarPreview(ProviderContainer& providers, QWidget* context, AvatarSpec spec);

} // namespace chat_panels_detail
} // namespace nalvo
