#pragma once

#include "core/utils/user_facing_error.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace nalvo {

using Json = nlohmann::ordered_json;

// The one failure type of the service access layer.
class ApiException final : public UserFacingError {
public:
    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<Json> data = std::nullopt, bool cancelled = false, bool outcomeUnknown = false);

    const QString& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    const std::optional<Json>& data() const { return data_; }
    bool cancelled() const { return cancelled_; }
    // The request went out but no answer says what became of it (a gateway's 502 or 504, a
    // server error, no answer in time, the connection dropped): the service may have done it.
    bool outcomeUnknown() const { return outcomeUnknown_; }

    // The message trimmed, or a generic text when nothing is left.
    QString displayMessage() const;

private:
    QString message_;
    std::optional<int> statusCode_;
    std::optional<Json> data_;
    bool cancelled_;
    bool outcomeUnknown_;
};

inline constexpr const char* kDefaultFailureText = "操作失败，请稍后重试";

// Turns any failure into the text shown to the user.
QString friendlyError(const std::exception& error, const QString& fallback = QString::fromUtf8(kDefaultFailureText));
QString friendlyError(std::exception_ptr error, const QString& fallback = QString::fromUtf8(kDefaultFailureText));

} // namespace nalvo
