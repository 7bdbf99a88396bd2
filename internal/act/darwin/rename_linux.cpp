#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "internal/act/darwin/safefs.h"

namespace corvane::act::darwin {

int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without the flag: a hard link never replaces either.
  if (linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
  if (unlinkat(from_dir, from, 0) != 0) {
    e = errno;
    (void)unlinkat(to_dir, to, 0);
    return e;
  }
  return 0;
}

}  // namespace corvane::act::darwin
