/*
 * Converts tokens between clear text and the sealed text that goes to storage, leaving encryption
 * to the virtual protect and unprotect and the text format to the win32 helpers.
 */
#include "libs/protect/secret_protector.h"

#include "win32/dpapi/sealed_text.h"

#include <span>

namespace nalvo {

QString SecretProtector::seal(const QString& token)
{
    const auto blob = protect(token.toUtf8());
    if (!blob)
        throw SecretProtectionError("the token could not be protected for storage");
    const auto* data = reinterpret_cast<const std::uint8_t*>(blob->constData());
    return QString::fromStdString(win32::sealText(std::span(data, static_cast<std::size_t>(blob->size()))));
}

std::optional<QString> SecretProtector::open(const QString& stored)
{
    // Two different failures give none here: text that openText rejects, and bytes that unprotect
    // refuses.
    const auto bytes = win32::openText(stored.toStdString());
    if (!bytes)
        return std::nullopt;
    const auto plain = unprotect(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

bool SecretProtector::looksSealed(const QString& stored)
{
    return win32::looksSealed(stored.toStdString());
}

} // namespace nalvo
