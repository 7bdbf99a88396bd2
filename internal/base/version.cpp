#include "internal/base/version.h"

namespace corvane {

const char* const kVersion = CORVANE_VERSION;

}  // namespace corvane
