#pragma once

// An engine over a plain window for the notifier tests: the application's side of the
// messenger, and the plug-ins' side on which a stand-in or the real notifier answers.

#include "core/channels/toast_bridge.h"
#include "engine/qt/engine_internal.h"
#include "support/coro.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace nalvo::test {

class NotifierEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = new QWidget;
        view_.widget = window_;
        engine_ = std::make_unique<NalvoEngine>(&view_);
        ToastBridge::resetForTests(engine_->appMessenger());
    }
    void TearDown() override
    {
        ToastBridge::resetForTests(nullptr);
        engine_->shutdown();
        delete window_.data();
        engine_.reset();
    }
    NalvoMessengerRef platform(const char* name)
    {
        return nalvo_plugin_registrar_get_messenger(engine_->registrar(name));
    }

    template <typename T>
    static T await(QCoro::Task<T>&& task)
    {
        return Running<T>(std::move(task)).get();
    }
    static void await(QCoro::Task<void>&& task) { Running<void>(std::move(task)).get(); }
    // The error a task failed with.
    template <typename E>
    static E failure(QCoro::Task<void>&& task)
    {
        try {
            await(std::move(task));
        } catch (const E& e) {
            return e;
        }
        ADD_FAILURE() << "the task did not fail as expected";
        return E("none");
    }

    QPointer<QWidget> window_;
    NalvoView view_;
    std::unique_ptr<NalvoEngine> engine_;
};

} // namespace nalvo::test
