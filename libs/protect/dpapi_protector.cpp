// Windows: the system's data protection in the current user's scope.
#ifdef _WIN32

#include "libs/protect/secret_protector.h"

#include "win32/dpapi/dpapi.h"

namespace nalvo {

namespace {

// Both directions share one helper that lends the input's bytes to a platform function and copies
// its output into a new array; the object itself holds no key or state.
class DpapiSecretProtector final : public SecretProtector {
public:
    std::optional<QByteArray> protect(const QByteArray& plain) override { return call(&win32::dpapiProtect, plain); }
    std::optional<QByteArray> unprotect(const QByteArray& blob) override { return call(&win32::dpapiUnprotect, blob); }

private:
    template <typename Fn>
    static std::optional<QByteArray> call(Fn fn, const QByteArray& in)
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(in.constData());
        const auto out = fn(std::span(data, std::size_t(in.size())));
        // A failed call gives no value, which stays distinct from a success with zero bytes.
        if (!out)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(out->data()), qsizetype(out->size()));
    }
};

} // namespace

// The folder is ignored: unlike the Linux protector, this one keeps no key file.
std::unique_ptr<SecretProtector> makeSecretProtector(const QString&)
{
    return std::make_unique<DpapiSecretProtector>();
}

} // namespace nalvo

#endif
