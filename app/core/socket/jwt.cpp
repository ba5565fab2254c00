/*
 * Splits a token at its dots, decodes the middle part and parses it as JSON, giving up with
 * nullopt at the first step that fails.
 */
#include "core/socket/jwt.h"
#include "libs/json/bounded_json.h"

#include <QByteArray>
#include <QStringList>
#include <QStringDecoder>

namespace nalvo {

std::optional<Json> jwtClaims(const QString& token)
{
    const auto parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    // Anything outside ASCII becomes a byte that base64 rejects.
    QByteArray middle = parts[1].toLatin1();
    middle.replace('-', '+').replace('_', '/');
    // Base64 comes in groups of four characters: a part of 6 gains two '=' here, one of 8 gains
    // none.
    while (middle.size() % 4 != 0)
        middle.append('=');
    auto decoded = QByteArray::fromBase64Encoding(middle, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    auto json = json::parseBounded(text.toStdString());
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

} // namespace nalvo
