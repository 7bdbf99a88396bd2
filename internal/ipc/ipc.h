#pragma once

// The control socket between the daemon and its tools: one JSON object per line, the daemon's
// server (peer checks, events to subscribers) and the tools' client.
#include "internal/ipc/client.h"
#include "internal/ipc/protocol.h"
#include "internal/ipc/server.h"
