#pragma once

// What the user is told when the client could not keep something on disk: the cause in a
// few words ("磁盘空间不足"), to stand after the action's own "…失败：".

#include <QString>

#include <exception>
#include <optional>

namespace nalvo {

// The cause for a system error number: a full disk (or quota), a folder that cannot be
// written, or, for anything else, that the data file could not be written.
QString storageFailureCause(int errorNumber);

// The cause when failure is a write of the preference file that did not reach the disk;
// none for any other failure.
std::optional<QString> storageFailureCause(const std::exception_ptr& failure);

} // namespace nalvo
