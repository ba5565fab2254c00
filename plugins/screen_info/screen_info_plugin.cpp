#include "plugins/screen_info/screen_info_plugin.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace nalvo::plugins {

namespace {

Value screenValue(const QScreen* s)
{
    const QRect g = s->geometry();
    const QRect a = s->availableGeometry();
    return ValueMap{
        {"name", Value(s->name().toStdString())},
        {"x", Value(g.x())},
        {"y", Value(g.y())},
        {"width", Value(g.width())},
        {"height", Value(g.height())},
        {"visibleX", Value(a.x())},
        {"visibleY", Value(a.y())},
        {"visibleWidth", Value(a.width())},
        {"visibleHeight", Value(a.height())},
        {"scaleFactor", Value(static_cast<double>(s->devicePixelRatio()))},
        {"primary", Value(s == QGuiApplication::primaryScreen())},
    };
}

} // namespace

namespace {

void handle(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    if (call.method == "getScreens") {
        ValueList all;
        for (const QScreen* s : QGuiApplication::screens())
            all.push_back(screenValue(s));
        result->success(std::move(all));
    } else if (call.method == "getPrimaryScreen") {
        const QScreen* s = QGuiApplication::primaryScreen();
        result->success(s ? screenValue(s) : Value());
    } else if (call.method == "getScreenAtCursor") {
        const QScreen* s = QGuiApplication::screenAt(QCursor::pos());
        result->success(s ? screenValue(s) : Value());
    } else if (call.method == "getCursorPosition") {
        const QPoint p = QCursor::pos();
        result->success(ValueMap{{"x", Value(p.x())}, {"y", Value(p.y())}});
    } else {
        result->notImplemented();
    }
}

} // namespace

} // namespace nalvo::plugins

extern "C" void nalvo_screen_info_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    registerChannelPlugin(registrar, kScreenInfoChannel, &handle);
}
