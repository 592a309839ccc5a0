/*
 * Judges header text by comparing strings and addresses, with no state and no name lookup. A Host
 * value is lowercased, split into name and port, and must match on the port before its name is
 * looked at. The Origin check builds on a Host value that has already passed.
 */
#include "http_checks.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace quorel::web {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ipv4(const std::string& text, in_addr& out) {
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// Splits "name:port" (or "[v6]:port") into name and port; false when the
// port is not a decimal number.
bool splitHost(const std::string& host, std::string& name, std::string& port) {
    std::size_t colon = std::string::npos;
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) return false;
        // The name keeps its brackets, which is the form compared later with "[::1]".
        name = host.substr(0, close + 1);
        if (close + 1 == host.size()) return port.clear(), true;
        if (host[close + 1] != ':') return false;
        colon = close + 1;
    } else {
        // An IPv6 address without brackets fails here: "::1" gives an empty name and the port
        // ":1", which is not decimal.
        colon = host.find(':');
        name = host.substr(0, colon);
        if (colon == std::string::npos) return port.clear(), true;
    }
    port = host.substr(colon + 1);
    // Decimal digits, written as a browser writes them (no leading zero).
    if (port.empty() || port.size() > 5 || (port.size() > 1 && port[0] == '0')) return false;
    for (const char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool hostAllowed(const std::string& host, const std::string& bindAddress, unsigned port) {
    std::string name, portText;
    if (host.empty() || !splitHost(lower(host), name, portText)) return false;
    // splitHost() leaves one to five digits, so std::stoul cannot throw or overflow.
    if (portText.empty() ? port != 80 : std::stoul(portText) != port) return false;
    if (name == "localhost" || name == "[::1]") return true;
    in_addr a, bound;
    if (!ipv4(name, a) || !ipv4(bindAddress, bound)) return false;
    // s_addr is in network byte order, so b[0] is the first dotted number on every machine: 127
    // for 127.1.2.3.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    if (b[0] == 127) return true;
    return bound.s_addr == htonl(INADDR_ANY) || bound.s_addr == a.s_addr;
}

bool originAllowed(const std::string& origin, const std::string& host,
                   const std::vector<std::string>& allowed) {
    if (origin.empty()) return true;
    const std::string o = lower(origin);
    if (o == "http://" + lower(host)) return true;
    for (const std::string& a : allowed)
        if (o == lower(a)) return true;
    return false;
}

std::string printable(const std::string& text) {
    constexpr std::size_t MAX = 120;
    std::string out;
    // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
    // 0x7E).
    for (const char c : text.substr(0, MAX)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > MAX) out += "...";
    return out;
}

}  // namespace quorel::web
