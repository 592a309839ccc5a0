// Small socket helpers of the server.
#pragma once

#include <netinet/in.h>

#include <string>

namespace quorel {

// The text of the error number `error`.
std::string errorText(int error);

// "a.b.c.d:port" for an IPv4 address.
std::string addressText(const sockaddr_in& address);

// Opens a non-blocking TCP socket listening on `address`:`port` with
// SO_REUSEADDR. Returns the descriptor and stores the bound port in *bound,
// or returns -1 and stores the reason in *error.
int openListener(const std::string& address, unsigned short port, unsigned short* bound, std::string* error);

// Closes fd when it is one; close is never retried (Linux frees the
// descriptor even when interrupted).
void closeDescriptor(int fd);

}  // namespace quorel
