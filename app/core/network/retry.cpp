/*
 * Rethrows a captured failure to sort it by type, cancellation and status for retryOnNetworkError.
 */
#include "core/network/retry.h"

namespace nalvo {

bool isRetryableNetworkFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        if (e.cancelled())
            return false;
        const auto status = e.statusCode();
        return !status || (*status >= 500 && *status != 501);
    } catch (...) {
        // Anything but an ApiException, std::bad_alloc for instance, ends the retries.
        return false;
    }
}

} // namespace nalvo
