#pragma once

#include <QCoro/QCoroTask>

namespace nalvo::storage_detail {

// Lets a write run on without an awaiter; a failure is logged, never thrown anywhere.
void runDetached(QCoro::Task<> task, const char* what);

} // namespace nalvo::storage_detail
