/*
 * Keeps one process-wide count of live heap bytes, fed by the sanitizer's malloc and free hooks,
 * with a high-water mark beside it. A PeakHeap remembers only the count at its start and reports
 * differences from it. The mark is shared, so restarting one object resets it for another still in
 * use.
 */
#include "support/peak_heap.h"

#include <atomic>
#include <cstddef>
#include <mutex>

extern "C" {
// Weak, so the program links without a sanitizer too; the address is then null, which installed()
// tests before calling.
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
int __sanitizer_get_ownership(const volatile void* p) __attribute__((weak));
}

namespace nalvo::test {

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void onMalloc(const volatile void*, std::size_t size)
{
    const std::int64_t now = live.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this or another thread has raised the
    // mark to now.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
}

// Blocks older than the hooks are subtracted too, so live may fall below zero; only differences
// from start_ have a meaning.
void onFree(const volatile void* p)
{
    // Called before the block is given back, so its size can still be asked.
    if (p && __sanitizer_get_ownership(p))
        live.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool installed()
{
    static const bool done = [] {
        if (!__sanitizer_install_malloc_and_free_hooks || !__sanitizer_get_allocated_size || !__sanitizer_get_ownership)
            return false;
        return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    }();
    return done;
}

} // namespace

PeakHeap::PeakHeap()
{
    restart();
}

bool PeakHeap::available()
{
    return installed();
}

void PeakHeap::restart()
{
    installed();
    start_ = live.load();
    peak.store(start_);
}

std::int64_t PeakHeap::heldBytes() const
{
    return live.load() - start_;
}

std::int64_t PeakHeap::peakBytes() const
{
    return peak.load() - start_;
}

} // namespace nalvo::test
