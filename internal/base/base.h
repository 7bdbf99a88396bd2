#pragma once

// The base library: what every other folder builds on.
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
