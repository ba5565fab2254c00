// The sealed-secret text and its base64 (win32/dpapi/sealed_text.h), read from the preference
// file on every platform. The strict decoder admits exactly one spelling of every byte string,
// so whatever it accepts must encode back to the very same text; whatever is encoded must
// decode back; a text that opens is always taken for sealed.

#include "win32/dpapi/sealed_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace nalvo::win32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = base64Decode(text)) {
        if (base64Encode(*decoded) != text)
            __builtin_trap();
    }
    const std::string encoded = base64Encode({data, size});
    const auto back = base64Decode(encoded);
    if (!back || back->size() != size || (size && std::memcmp(back->data(), data, size) != 0))
        __builtin_trap();

    if (const auto blob = openText(text)) {
        if (blob->empty() || !looksSealed(text) || sealText(*blob) != text)
            __builtin_trap();
    }
    // The input as a blob: sealed, it opens to itself.
    if (size > 0) {
        const std::string sealed = sealText({data, size});
        const auto opened = openText(sealed);
        if (!looksSealed(sealed) || !opened || opened->size() != size || std::memcmp(opened->data(), data, size) != 0)
            __builtin_trap();
    }
    return 0;
}
