#include <stdio.h>

#include <cerrno>

#include "internal/act/darwin/safefs.h"

namespace corvane::act::darwin {

int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  return renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0 ? 0 : errno;
}

}  // namespace corvane::act::darwin
