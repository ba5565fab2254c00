#pragma once

// Picture memory given back to the system once freed. A decoded photo is megabytes; by default
// the C library serves such blocks from its heaps after the first few are freed (its mmap
// threshold grows with every large block freed), and a heap keeps what it once held, so each
// picture opened in the viewer raised the process's memory for good. A fixed threshold keeps
// every block of this size or more mapped on its own, and returned when it is freed.

#include <cstddef>

namespace nalvo::images {

// Blocks from this size on are mapped on their own (a bubble's picture at a high pixel ratio,
// the viewer's picture, a decoder's buffers); smaller ones stay in the heaps.
inline constexpr std::size_t kPictureBlockBytes = 512 * 1024;

// Sets the process's allocator so; once, at start-up (a no-op where there is no such setting).
void returnFreedPictureMemory();

} // namespace nalvo::images
