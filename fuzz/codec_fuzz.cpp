/*
 * Drives the codec's decoders with arbitrary bytes: the first byte modulo 3 picks a plain value, a
 * method call or a response, and the rest is the input. Whatever decodes is encoded again.
 */
#include "engine/codec/codec.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace nalvo::channel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A one-byte input leaves an empty span, so the decoders meet empty data too.
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        // Whatever decodes must encode back to exactly the same bytes: one value, one form.
        if (const auto v = decode(in)) {
            const Bytes again = encode(*v);
            if (again.size() != in.size() || !std::equal(again.begin(), again.end(), in.begin()))
                std::abort();
        }
        break;
    case 1:
        // Unlike the plain value above, the bytes encoded again are not compared here.
        if (const auto call = decodeMethodCall(in))
            (void)encodeMethodCall(*call);
        break;
    default:
        if (const auto r = decodeResponse(in))
            (void)encodeResponse(*r);
        break;
    }
    return 0;
}
