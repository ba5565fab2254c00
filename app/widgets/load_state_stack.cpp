/*
 * Switches a pane between its pages. The constructor makes the busy and failure pages, callers add
 * the content and empty pages, and the show methods only change which one is current. Asking for
 * content or an empty page before one was added leaves the current page showing.
 */
#include "widgets/load_state_stack.h"

#include "widgets/empty_state.h"
#include "widgets/retry_view.h"
#include "widgets/spinner.h"

#include <QVBoxLayout>

namespace nalvo {

LoadStateStack::LoadStateStack(int spinnerEdge, QWidget* parent) : QStackedWidget(parent)
{
    busy_ = new QWidget(this);
    (new QVBoxLayout(busy_))->addWidget(new Spinner(spinnerEdge, busy_), 0, Qt::AlignCenter);
    auto* retry = new RetryView(this);
    connect(retry, &RetryView::retry, this, &LoadStateStack::retry);
    failure_ = retry;
    addWidget(busy_);
    addWidget(failure_);
}

void LoadStateStack::setContent(QWidget* content)
{
    content_ = content;
    addWidget(content);
}

NalvoEmptyState* LoadStateStack::addEmpty(const QString& title, std::optional<QString> subtitle, bool compact)
{
    auto* empty = new NalvoEmptyState(title, std::move(subtitle), compact, this);
    addEmptyView(empty);
    return empty;
}

void LoadStateStack::addEmptyView(QWidget* view)
{
    if (!empty_)
        empty_ = view;
    addWidget(view);
}

void LoadStateStack::setFailureView(QWidget* view)
{
    // Deleting the old page also takes it out of the stack, so its index and whether it was
    // showing are read first.
    const int at = indexOf(failure_);
    const bool shown = currentWidget() == failure_;
    delete failure_;
    failure_ = view;
    insertWidget(at, view);
    if (shown)
        setCurrentWidget(view);
}

RetryView* LoadStateStack::retryView() const
{
    return qobject_cast<RetryView*>(failure_);
}

void LoadStateStack::showBusy()
{
    setCurrentWidget(busy_);
}

void LoadStateStack::showFailure(const QString& message)
{
    // When the failure page is not a RetryView, the message is dropped and the page is shown as it
    // is.
    if (RetryView* retry = retryView())
        retry->setMessage(message);
    showFailure();
}

void LoadStateStack::showFailure()
{
    setCurrentWidget(failure_);
}

void LoadStateStack::showEmpty(QWidget* which)
{
    if (QWidget* shown = which ? which : empty_)
        setCurrentWidget(shown);
}

void LoadStateStack::showContent()
{
    if (content_)
        setCurrentWidget(content_);
}

} // namespace nalvo
