#include "core/storage/storage_failure.h"

#include "libs/prefs/preference_store.h"

#include <cerrno>

namespace nalvo {

QString storageFailureCause(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // the file may not grow any further: to the user, the disk is full
        return QStringLiteral("磁盘空间不足");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("数据文件夹不可写入");
    default:
        return QStringLiteral("数据文件无法写入");
    }
}

std::optional<QString> storageFailureCause(const std::exception_ptr& failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const PreferenceWriteError& e) {
        return storageFailureCause(e.errorNumber());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace nalvo
