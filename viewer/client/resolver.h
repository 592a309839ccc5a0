// The name lookup a Client uses to find its server, as a replaceable
// function (tests give one that hangs or counts its calls).
#pragma once

#include <cstdint>
#include <functional>

struct sockaddr_in;

// Fills *out with the IPv4 address of host and port (network order stored),
// or returns false when the name does not resolve.
using Resolver = std::function<bool(const char* host, std::uint16_t port, sockaddr_in* out)>;
