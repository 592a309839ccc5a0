// What the web endpoint checks of an HTTP request before serving it. Pure.
//
// There is no authentication, so the endpoint answers only requests that a
// page of its own (or a program that is not a browser) makes: the Host
// header must name this server by a loopback name or an address literal
// (a name another page's DNS could point here is refused), with its port;
// a WebSocket handshake's Origin, when a browser sends one, must be this
// server's own origin or one the command line allows.
#pragma once

#include <string>
#include <vector>

namespace quorel::web {

// Whether `host` (a Host header's value) names this server, listening on
// `bindAddress` (dotted IPv4; "0.0.0.0" for every interface) port `port`:
// "localhost", "[::1]", an address of 127.0.0.0/8, or the bound address
// (any IPv4 address when bound to every interface), followed by ":port";
// without a port only when `port` is 80.
bool hostAllowed(const std::string& host, const std::string& bindAddress, unsigned port);

// Whether a WebSocket handshake with Origin `origin` (empty: none sent) is
// served, `host` having passed hostAllowed(): no origin, this server's own
// ("http://" + host), or one of `allowed`; compared without case.
bool originAllowed(const std::string& origin, const std::string& host,
                   const std::vector<std::string>& allowed);

// `text` as a trace may quote it: cut to 120 bytes, what is not printable
// ASCII replaced by '?'.
std::string printable(const std::string& text);

}  // namespace quorel::web
