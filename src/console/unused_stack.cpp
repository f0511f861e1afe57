// SPDX-License-Identifier: MIT
// The stack below the caller given back with madvise: the page that holds
// this function's frame and the call to madvise (a kilobyte below the frame
// is room enough for both) stays, and below the stack lies the kernel's
// guard gap, where nothing is mapped to be given back wrongly. Every page
// kept below that is a page of stale frames the long wait would hold.
#include "console/unused_stack.h"

#include <sys/mman.h>

#include <cstdint>

namespace velmorin {

void ReleaseStackBelowCaller() {
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kCallRoom = 1024;
  constexpr uintptr_t kReleased = 64 * kPage;
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t end = (frame - kCallRoom) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(end - kReleased), kReleased, MADV_DONTNEED);  // NOLINT
}

}  // namespace velmorin
