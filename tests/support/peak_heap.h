#pragma once

// The most heap a stretch of code held beyond what was held when it began, counted by the
// sanitizer's allocator hooks (every malloc and free of the process, its libraries' included:
// an image codec's own buffers count as much as the picture it fills). Without a sanitizer
// there is nothing to count with: available() is false.

#include <cstdint>

namespace nalvo::test {

class PeakHeap {
public:
    PeakHeap(); // starts counting from what is held now
    static bool available();
    // The peak since construction (or the last restart), in bytes beyond the start.
    std::int64_t peakBytes() const;
    // What is held now beyond the start, in bytes.
    std::int64_t heldBytes() const;
    void restart();

private:
    std::int64_t start_ = 0;
};

} // namespace nalvo::test
