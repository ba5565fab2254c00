#include "core/network/api_exception.h"

#include <QRegularExpression>

namespace nalvo {

namespace {
const char* const kBlankApiMessage = "请求失败，请稍后重试";
}

ApiException::ApiException(QString message, std::optional<int> statusCode, std::optional<Json> data, bool cancelled,
                           bool outcomeUnknown)
    : UserFacingError([&] {
          const QString t = message.trimmed();
          return t.isEmpty() ? QString::fromUtf8(kBlankApiMessage) : t;
      }()),
      message_(std::move(message)), statusCode_(statusCode), data_(std::move(data)), cancelled_(cancelled),
      outcomeUnknown_(outcomeUnknown)
{
}

QString ApiException::displayMessage() const
{
    return text();
}

QString friendlyError(const std::exception& error, const QString& fallback)
{
    if (const auto* api = dynamic_cast<const ApiException*>(&error))
        return api->displayMessage();

    const QString text = QString::fromUtf8(error.what()).trimmed();
    if (text.isEmpty())
        return fallback;
    // Texts of wrapped failures that carry a type prefix: keep only what follows it. Only the
    // remainder must be one line (the dot stops at a line break); the parentheses and the
    // blanks after the colon may span lines.
    static const QRegularExpression prefixed(QStringLiteral("^ApiException\\([^)]*\\):\\s*(.*)$"));
    const auto match = prefixed.match(text);
    if (match.hasMatch()) {
        const QString rest = match.captured(1).trimmed();
        return rest.isEmpty() ? fallback : rest;
    }
    return text;
}

QString friendlyError(std::exception_ptr error, const QString& fallback)
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendlyError(e, fallback);
    } catch (...) {
        return fallback;
    }
}

} // namespace nalvo
