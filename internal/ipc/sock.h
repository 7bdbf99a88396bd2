#pragma once

#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"

// Small helpers over Unix-domain stream sockets, shared by the server and the client.
namespace corvane::ipc::sock {

// Connects to the socket at path within timeout; the descriptor is blocking and close-on-exec.
// Errors read "dial unix <path>: connect: <reason>".
Result<int> Dial(const std::string& path, Duration timeout);

// Keeps writes on a closed peer from raising SIGPIPE where send flags cannot.
void NoSigPipe(int fd);

// Flags for send(2): no SIGPIPE where the platform has the flag, never block.
int SendFlags();

}  // namespace corvane::ipc::sock
