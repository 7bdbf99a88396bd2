#pragma once

// The file layer under the store's connection: the platform's own, except for the write-ahead
// log. SQLite writes a log one frame header and one page at a time, two system calls per page,
// and a scan rewrites hundreds of pages. Here the writes that follow each other are gathered
// and reach the file in runs.
//
// Nothing gathered is ever out of sight: it is written before anything else is done with the
// log (a read, its size, a sync, a truncation, a control call, closing it) and before any run
// that does not follow it. A commit syncs the log (synchronous FULL, which the store keeps), so
// every committed frame is on file before the commit is made visible to other connections, and
// a crash can only lose frames that were never committed, which recovery ignores anyway.

namespace corvane::store::sql {

// The name to open a connection with; registered once, never as the default.
const char* GatheringVfs();

}  // namespace corvane::store::sql
