#include "core/storage/detached.h"

#include <QDebug>

#include <exception>

namespace nalvo::storage_detail {

namespace {

QCoro::Task<> watch(QCoro::Task<> task, const char* what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning().noquote() << "storage:" << what << "not saved:" << e.what();
    } catch (...) {
        qWarning().noquote() << "storage:" << what << "not saved";
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const char* what)
{
    // The returned task is dropped: the coroutine goes on by itself and frees itself at its end.
    (void)watch(std::move(task), what);
}

} // namespace nalvo::storage_detail
