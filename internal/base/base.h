#pragma once

// What every other folder builds on and C++ lacks: errors as values, a cancellation context
// with deadline, Go-style durations and quoting, RFC 3339 time, the log line, JSON and path
// helpers, bounded file reads and atomic writes, the version.
#include "internal/base/context.h"
#include "internal/base/crypto.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/fileutil.h"
#include "internal/base/flags.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/base/timeutil.h"
#include "internal/base/version.h"
