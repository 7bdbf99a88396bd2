#pragma once

// The control socket: its protocol, the daemon's server and the tools' client.
#include "internal/ipc/client.h"
#include "internal/ipc/protocol.h"
#include "internal/ipc/server.h"
