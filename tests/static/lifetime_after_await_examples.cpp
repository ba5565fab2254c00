// Examples for scripts/check-lifetime-after-await (never compiled): every line marked "flagged"
// must be reported, and no other. tests/static/check_lifetime_after_await_test.py runs the check
// on this file.

#include <QPointer>
#include <QWidget>
#include <memory>

namespace example {

// Coroutine bodies that touch their own object after a co_await, some without proof that the pane
// still exists and some behind a guard the check has to accept. The pane may be destroyed while a
// coroutine is suspended, so a guard is taken before the wait and tested after it, and each
// further wait makes the earlier test stale. Static calls such as describe() need no living
// object.
class Pane : public QWidget {
    Q_OBJECT
public:
    QCoro::Task<> dataMember();
    QCoro::Task<> ownCall();
    QCoro::Task<> throughThis();
    QCoro::Task<> selfNamedOnly();
    QCoro::Task<> storedAnswer();
    QCoro::Task<> emitted();
    QCoro::Task<> checked();
    QCoro::Task<> kept();
    QCoro::Task<> otherPaths(bool text);
    QCoro::Task<> checkerLambda();
    QCoro::Task<> marked();
    QCoro::Task<> waitsInLambdas();
    static QString describe(int n);

signals:
    void loaded(int n);

private:
    void refresh();
    QCoro::Task<int> fetch();
    int count_ = 0;
    QString title_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

QCoro::Task<> Pane::dataMember()
{
    const int n = co_await fetch();
    count_ = n; // flagged
}

QCoro::Task<> Pane::ownCall()
{
    co_await fetch();
    refresh(); // flagged
}

QCoro::Task<> Pane::throughThis()
{
    const int n = co_await fetch();
    const QString text = describe(n);
    this->setWindowTitle(text); // flagged
}

QCoro::Task<> Pane::selfNamedOnly()
{
    QPointer<Pane> self(this);
    co_await fetch();
    self->refresh(); // flagged
    if (!self)
        co_return;
    self->refresh();
}

QCoro::Task<> Pane::storedAnswer()
{
    QPointer<Pane> self(this);
    // The assignment stores into the member after the coroutine resumes, even though the wait
    // stands on the same line.
    count_ = co_await fetch(); // flagged
}

QCoro::Task<> Pane::emitted()
{
    const int n = co_await fetch();
    emit loaded(n); // flagged
}

QCoro::Task<> Pane::checked()
{
    QPointer<Pane> self(this);
    const int n = co_await fetch();
    if (!self)
        co_return;
    count_ = n;
    co_await fetch();
    if (self.isNull())
        co_return;
    refresh();
    // The token is taken before the wait, and expires when the pane's destructor releases alive_.
    std::weak_ptr<bool> token = alive_;
    co_await fetch();
    if (token.expired())
        co_return;
    emit loaded(count_);
}

QCoro::Task<> Pane::kept()
{
    auto keep = shared_from_this();
    co_await fetch();
    refresh();
}

QCoro::Task<> Pane::otherPaths(bool text)
{
    QPointer<Pane> self(this);
    if (text)
        co_await fetch();
    else
        refresh();
    // Reached with or without a wait, yet describe() is static and its argument is a constant.
    const QString shown = describe(1);
    co_await fetch();
    if (self && shown.isEmpty())
        title_ = shown;
}

QCoro::Task<> Pane::checkerLambda()
{
    QPointer<Pane> self(this);
    // The lambda holds the QPointer itself, so calling it after the wait tests the pane's state at
    // that moment.
    auto open = [self] { return self && self->isVisible(); };
    co_await fetch();
    if (open())
        self->refresh();
}

QCoro::Task<> Pane::marked()
{
    co_await fetch();
    // lifetime: the example's owner waits for this task before it lets the pane go
    refresh();
}

QCoro::Task<> Pane::waitsInLambdas()
{
    // This co_await would suspend only the lambda's own coroutine, so the refresh() below still
    // runs before the outer function's first wait.
    auto later = [this]() -> QCoro::Task<> { co_await fetch(); };
    refresh();
    co_await fetch();
    const QString shown = describe(count_); // flagged
}

} // namespace example
