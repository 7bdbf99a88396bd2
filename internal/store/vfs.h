#pragma once

// The file layer under the store's connection: the platform's own, except for how the database
// and its write-ahead log are written. SQLite writes a log one frame header and one page at a
// time, and a checkpoint copies the pages back one at a time: two system calls per page in the
// log, one in the database, and a scan rewrites hundreds of pages. Here the writes that follow
// each other are gathered and reach the file in runs.
//
// Nothing gathered is ever out of sight: it is written before anything else is done with the
// file (a read, its size, a sync, a truncation, a control call, releasing a lock, closing it)
// and before any write that does not follow it. The store keeps synchronous FULL: a commit
// syncs the log and a checkpoint syncs the database before either is made visible to other
// connections, so what they read is on file, and a crash can only lose writes that no commit
// or checkpoint had completed, as it could without this layer.

namespace corvane::store::sql {

// The name to open a connection with; registered once, never as the default.
const char* GatheringVfs();

}  // namespace corvane::store::sql
