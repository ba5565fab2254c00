#pragma once

// The body of a pane that shows loaded data: a centred busy mark while it loads, the retry view
// (the failure's text and "重试") when it failed, an empty state when there is nothing, or the
// content (usually the list), one at a time. A pane may add pages of its own (search results)
// and show them with setCurrentWidget.

#include "core/network/api_exception.h"

#include <QStackedWidget>

#include <optional>

namespace nalvo {

class NalvoEmptyState;
class RetryView;

class LoadStateStack final : public QStackedWidget {
    Q_OBJECT
public:
    // spinnerEdge: the busy mark's size in logical pixels.
    explicit LoadStateStack(int spinnerEdge = 24, QWidget* parent = nullptr);

    // The page of the loaded data; set once.
    void setContent(QWidget* content);
    // Adds an empty state; a pane with more than one (nothing at all, nothing matching) shows
    // the one it means, else the first.
    NalvoEmptyState* addEmpty(const QString& title, std::optional<QString> subtitle = std::nullopt,
                              bool compact = true);
    // Replaces the retry view or adds an empty page with a look of the caller's own (the
    // dialogs' lighter ones). The retry signal then does not fire: the caller's page asks.
    void setFailureView(QWidget* view);
    void addEmptyView(QWidget* view);

    void showBusy();
    // The retry view's message, when the retry view is the failure page.
    void showFailure(const QString& message);
    void showFailure();
    void showEmpty(QWidget* which = nullptr);
    void showContent();

    // Shows busy or the failure of a provider state that has no value to show yet, and says
    // whether it did; the caller shows the value otherwise.
    template <class State>
    bool showUnsettled(const State& state)
    {
        if (state.isError()) {
            showFailure(friendlyError(state.failure()));
            return true;
        }
        if (!state.hasValue()) {
            showBusy();
            return true;
        }
        return false;
    }

    QWidget* busyView() const { return busy_; }
    QWidget* failureView() const { return failure_; }
    // Null when a failure page of the caller's replaced it.
    RetryView* retryView() const;
    // The first empty page.
    QWidget* emptyView() const { return empty_; }
    QWidget* content() const { return content_; }

signals:
    void retry();

private:
    QWidget* busy_;
    QWidget* failure_;
    QWidget* empty_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace nalvo
