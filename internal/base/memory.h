#pragma once

// Memory the allocator holds on behalf of a long-lived process.
namespace corvane {

// Caps the allocator's per-thread arenas, so that short-lived worker threads do not each keep
// an arena of freed memory. Call once, before threads start.
void LimitAllocatorArenas();

// Hands freed memory back to the system, after a burst such as a scan.
void ReleaseFreedMemory();

}  // namespace corvane
