#include "internal/store/vfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvane::store::sql {

namespace {

constexpr char kName[] = "corvane-gathering";
// A run of about thirty pages: the system calls of a scan's commit and of a checkpoint drop
// from about a thousand to a few dozen. The platform's file writes at most 128 KiB - 1 bytes in one
// call (it masks larger counts), so a run stays below that.
constexpr int kRun = 120 << 10;

sqlite3_vfs* g_base = nullptr;  // the platform's own, set once before registration

// The database or its log: ours first, the platform's file right after it in the same block.
struct Gathered {
  sqlite3_file self;  // must come first: SQLite sees only this
  sqlite3_file* real;
  char* run;         // kRun bytes once a write needed them
  int len;           // bytes gathered
  sqlite3_int64 at;  // where they go
};

Gathered* Of(sqlite3_file* f) { return reinterpret_cast<Gathered*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Of(f)->real; }

int Flush(Gathered* f) {
  if (f->len == 0) return SQLITE_OK;
  const int len = f->len;
  f->len = 0;
  return f->real->pMethods->xWrite(f->real, f->run, len, f->at);
}

int Close(sqlite3_file* file) {
  Gathered* f = Of(file);
  int rc = Flush(f);
  int closed = f->real->pMethods->xClose(f->real);
  std::free(f->run);
  f->run = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int Read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xRead(Real(file), buf, amt, off);
}

int Write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  Gathered* f = Of(file);
  if (f->len > 0 && off == f->at + f->len && amt <= kRun - f->len) {
    std::memcpy(f->run + f->len, buf, static_cast<size_t>(amt));
    f->len += amt;
    return SQLITE_OK;
  }
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  if (f->run == nullptr && amt < kRun) f->run = static_cast<char*>(std::malloc(kRun));
  if (f->run == nullptr || amt >= kRun) return f->real->pMethods->xWrite(f->real, buf, amt, off);
  std::memcpy(f->run, buf, static_cast<size_t>(amt));
  f->len = amt;
  f->at = off;
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xFileSize(Real(file), size);
}

int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }

int Unlock(sqlite3_file* file, int level) {
  // The lock goes even when the writes could not: holding it would stop every other connection.
  int rc = Flush(Of(file));
  int unlocked = Real(file)->pMethods->xUnlock(Real(file), level);
  return rc != SQLITE_OK ? rc : unlocked;
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}

int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }

int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Shared memory and mapping belong to the database file; they go straight through (nothing is
// ever gathered for them: the store maps no pages, and the shared memory is not the file).
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** pp) {
  return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, pp);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int remove) {
  return Real(file)->pMethods->xShmUnmap(Real(file), remove);
}
int Fetch(sqlite3_file* file, sqlite3_int64 off, int amt, void** pp) {
  if (int rc = Flush(Of(file)); rc != SQLITE_OK) return rc;
  return Real(file)->pMethods->xFetch(Real(file), off, amt, pp);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 off, void* p) {
  return Real(file)->pMethods->xUnfetch(Real(file), off, p);
}

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

constexpr int Rounded(int n) { return (n + 7) & ~7; }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // Anything but the database and its log is the platform's file itself, in the same block.
  if ((flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) == 0) {
    return g_base->xOpen(g_base, name, file, flags, out_flags);
  }
  Gathered* f = Of(file);
  f->self.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                            Rounded(static_cast<int>(sizeof(Gathered))));
  f->run = nullptr;
  f->len = 0;
  f->at = 0;
  int rc = g_base->xOpen(g_base, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite closes a file whose methods are set even when the opening failed.
    if (f->real->pMethods != nullptr) f->self.pMethods = &kMethods;
    return rc;
  }
  if (f->real->pMethods->iVersion < kMethods.iVersion) {
    // A file without shared memory or mapping cannot stand behind ours: SQLite would take
    // them for there. Not so on this platform; refused rather than guessed.
    f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  f->self.pMethods = &kMethods;
  return SQLITE_OK;
}

}  // namespace

const char* GatheringVfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    sqlite3_initialize();
    g_base = sqlite3_vfs_find(nullptr);
    // The platform's own in every other respect, its own data included.
    vfs = *g_base;
    vfs.pNext = nullptr;
    vfs.zName = kName;
    vfs.szOsFile = Rounded(static_cast<int>(sizeof(Gathered))) + Rounded(g_base->szOsFile);
    vfs.xOpen = Open;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace corvane::store::sql
