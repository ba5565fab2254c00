#pragma once

// Work that the first frame does not need (the window's icon, the desktop entry's check) waits
// until the window's first paint has been handled and flushed, so that it does not delay the
// picture a user is waiting for. Once the window has been painted, work runs at once.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace nalvo::plugins {

class FirstPaintGate final : public QObject {
public:
    // The window's one gate, made at the first call (before the window's first paint, or it
    // only learns of the next one).
    static FirstPaintGate* of(QWidget* window)
    {
        if (auto* gate = window->findChild<FirstPaintGate*>(name(), Qt::FindDirectChildrenOnly))
            return gate;
        return new FirstPaintGate(window);
    }

    // Runs `work` after the first paint, in the order given; at once when it is past.
    void run(std::function<void()> work)
    {
        if (open_)
            work();
        else
            waiting_.push_back(std::move(work));
    }

    bool open() const { return open_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || released_ || !watched->isWidgetType())
            return false;
        if (static_cast<QWidget*>(watched)->window() == parent()) {
            released_ = true;
            QCoreApplication::instance()->removeEventFilter(this);
            // Queued: the paint, and the flush that follows it, come first.
            QMetaObject::invokeMethod(
                this, [this] { release(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    explicit FirstPaintGate(QWidget* window) : QObject(window)
    {
        setObjectName(name());
        // The application's filter: whichever widget of the window paints first (the window
        // itself may be covered by its page).
        QCoreApplication::instance()->installEventFilter(this);
    }
    static QString name() { return QStringLiteral("nalvo_first_paint_gate"); }

    void release()
    {
        open_ = true;
        const QPointer<FirstPaintGate> alive(this);
        std::vector<std::function<void()>> waiting = std::exchange(waiting_, {});
        for (auto& work : waiting) {
            work();
            if (!alive)
                return;
        }
    }

    bool released_ = false;
    bool open_ = false;
    std::vector<std::function<void()>> waiting_;
};

} // namespace nalvo::plugins
