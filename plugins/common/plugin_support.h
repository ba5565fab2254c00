#pragma once

// What every Linux plug-in needs of its registrar: the top-level window that the engine's
// view is, and an owner for the plug-in object.

#include "engine/channel/method_channel.h"
#include "nalvo_engine.h"

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

#include <string>
#include <utility>

namespace nalvo::plugins {

using channel::MethodCall;
using channel::MethodResult;
using channel::Value;
using channel::ValueList;
using channel::ValueMap;

inline QWidget* viewWidget(NalvoPluginRegistrarRef registrar)
{
    return static_cast<QWidget*>(nalvo_view_get_native_window(nalvo_plugin_registrar_get_view(registrar)));
}

// The plug-in lives as long as the view (its children go with it); without a view, as long
// as the application object.
inline QObject* pluginOwner(NalvoPluginRegistrarRef registrar)
{
    if (QWidget* w = viewWidget(registrar))
        return w;
    return QCoreApplication::instance();
}

// The argument `key` of a call as a positive size, or none.
inline bool positiveInt(const Value& args, const char* key, int& out)
{
    const Value& v = args[key];
    if (v.type() != Value::Type::Int32 && v.type() != Value::Type::Int64 && v.type() != Value::Type::Double)
        return false;
    const double d = v.toDouble();
    if (!(d >= 1 && d <= 100000))
        return false;
    out = static_cast<int>(d);
    return true;
}

// A plug-in that is nothing but the handler of its one channel.
class ChannelPlugin final : public QObject {
public:
    ChannelPlugin(NalvoMessengerRef messenger, const char* name, channel::MethodChannel::Handler handler,
                  QObject* owner)
        : QObject(owner), channel_(messenger, name)
    {
        channel_.setMethodCallHandler(std::move(handler));
    }

private:
    channel::MethodChannel channel_;
};

// Registers a plug-in made of only its channel's handler.
inline void registerChannelPlugin(NalvoPluginRegistrarRef registrar, const char* name,
                                  channel::MethodChannel::Handler handler)
{
    new ChannelPlugin(nalvo_plugin_registrar_get_messenger(registrar), name, std::move(handler),
                      pluginOwner(registrar));
}

inline void invalidArguments(MethodResult& result, const std::string& what)
{
    result.error("invalid_arguments", what);
}

} // namespace nalvo::plugins
