#include "app/HugePageHeap.h"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace varnelo::app {

void useHugePagesForHeap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
    constexpr std::uintptr_t kHugePage = 2u << 20;
    constexpr int kRegion = 96 << 20; // address space only: memory comes as it is touched
    // Blocks up to glibc's largest mmap threshold come from the heap, freed memory stays for
    // reuse, and the next growth of the heap reserves the whole region at once.
    if (!mallopt(M_MMAP_THRESHOLD, 32 << 20) || !mallopt(M_TRIM_THRESHOLD, 2 * kRegion) ||
        !mallopt(M_TOP_PAD, kRegion))
        return;
    void* probe = std::malloc(4u << 20); // beyond what is left at the top: the heap grows
    const auto begin = (reinterpret_cast<std::uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    // Only when the block came from the top of the heap just grown (not from another allocator).
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    if (probe && end > begin && at < end && end - at < 2 * std::uintptr_t(kRegion))
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(probe);
    mallopt(M_TOP_PAD, 128 << 10); // glibc's default again
#endif
}

} // namespace varnelo::app
