// SPDX-License-Identifier: MIT
// The stack below the caller given back with madvise: the page just below
// the frame stays (the call itself runs in it, madvise's few bytes below
// this function's own), and below the stack lies the kernel's guard gap,
// where nothing is mapped to be given back wrongly. A page kept is a page
// of stale frames the long wait holds, so no more than that one is kept.
#include "console/unused_stack.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmorin {

void ReleaseStackBelowCaller() {
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kKept = kPage;
  constexpr uintptr_t kReleased = 64 * kPage;
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t end = (frame - kKept) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(end - kReleased), kReleased, MADV_DONTNEED);  // NOLINT
}

}  // namespace velmorin
