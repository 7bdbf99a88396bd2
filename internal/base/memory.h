#pragma once

// Memory the allocator holds on behalf of a long-lived process.
namespace corvane {

// Keeps the allocator to one arena with fixed thresholds, so that threads and large blocks do
// not leave freed memory resident. Call once, before threads start.
void LimitAllocatorArenas();

// Hands back to the system the free pages the allocator holds inside its heap, after a task
// that allocated and freed much more than the process keeps.
void ReleaseFreeMemory();

}  // namespace corvane
