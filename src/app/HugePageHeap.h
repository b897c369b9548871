// Large reports build tens of megabytes of prepared pages, and on virtual machines the first
// touch of each 4 KiB page costs more than the work done in it. Where the kernel offers
// transparent huge pages on request (the "madvise" mode, Debian's default), the heap is set up
// so that it grows inside one region backed by 2 MiB pages.
#pragma once

namespace varnelo::app {

// Call first thing in main(), before threads start; meant for short-lived processes (freed memory
// is kept for reuse, not handed back). Does nothing where it cannot apply (another C library, a
// sanitizer's allocator, huge pages turned off).
void useHugePagesForHeap();

} // namespace varnelo::app
