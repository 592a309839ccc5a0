/*
 * Turns a command line into stored option values and a list of operands, driven by a table of
 * options the program supplies, and prints the help, version or usage error that results. Parsing
 * calls each option's own reader as it meets the option, so values are stored during the scan and
 * a later error does not undo them. The read functions at the end are building blocks for such
 * readers: they return false with a reason, which the parser puts after the flag in its error. A
 * caller parses first, then hands the result to the finishing function for output and exit status.
 */
#include "options.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace cli {

namespace {

// Matches the whole flag, so abbreviations are unknown options. The pointer returned points into
// program.options and is good only while that list stays unchanged.
const Option* findOption(const Program& program, const std::string& flag) {
    for (const Option& o : program.options)
        if (flag == o.flag) return &o;
    return nullptr;
}

Parsed usageError(std::string reason) {
    Parsed p;
    p.outcome = Parsed::USAGE_ERROR;
    p.reason = std::move(reason);
    return p;
}

}  // namespace

// Scans left to right and stops at the first error, so only one problem is reported. Options and
// operands may be mixed in any order.
Parsed parse(const Program& program, int argc, const char* const* argv) {
    Parsed out;
    std::set<std::string> given;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so counts as an operand, as does
        // everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first '=' only: "--name=a=b" gives the flag "--name" and the value "a=b".
        // Without '=', substr takes the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string flag = arg.substr(0, equals);
        // Tested before the table, so these two need no entry there. Either one ends the scan at
        // once: later arguments go unchecked and operands gathered so far are dropped.
        if (flag == "--help" || flag == "--version") {
            if (equals != std::string::npos) return usageError(flag + " takes no value");
            return Parsed{flag == "--help" ? Parsed::HELP : Parsed::VERSION, {}, {}};
        }
        const Option* option = findOption(program, flag);
        if (!option) return usageError("unknown option " + arg);
        // The insert must come first in the condition so that every flag is recorded; a second
        // sight is an error unless the option is repeatable.
        if (!given.insert(flag).second && !option->repeatable) return usageError(flag + " given twice");
        std::string reason;
        if (!option->valueName) {
            if (equals != std::string::npos) return usageError(flag + " takes no value");
            if (!option->read(nullptr, reason)) return usageError(flag + ": " + reason);
            continue;
        }
        std::string value;
        // "--name=" passes an empty value to the reader, which decides whether to accept it.
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so a value may begin with '-',
            // and "--" here is a value too.
            value = argv[++i];
        } else {
            return usageError(flag + " needs a value " + option->valueName);
        }
        if (!option->read(value.c_str(), reason)) return usageError(flag + " " + value + ": " + reason);
    }
    if (out.operands.size() < program.minOperands) return usageError("missing " + program.operands);
    // Operands count from 0, so the one at index maxOperands is the first too many.
    if (out.operands.size() > program.maxOperands)
        return usageError("unexpected operand " + out.operands[program.maxOperands]);
    return out;
}

std::string usageLine(const Program& program) {
    std::string line = "usage: " + program.name;
    if (!program.operands.empty()) line += " " + program.operands;
    for (const Option& o : program.options) {
        line += std::string(" [") + o.flag;
        if (o.valueName) line += std::string(" ") + o.valueName;
        line += o.repeatable ? "]..." : "]";
    }
    return line + " [--help] [--version]";
}

std::string helpText(const Program& program) {
    std::string text = usageLine(program) + "\n";
    if (!program.summary.empty()) text += program.summary + "\n";
    text += "\n";
    // Help starts at column 24; a longer left part gets a single space instead, so the two never
    // run together.
    auto row = [&](const std::string& left, const std::string& help) {
        std::string l = "  " + left;
        if (l.size() < 24)
            l.resize(24, ' ');
        else
            l += " ";
        text += l + help + "\n";
    };
    for (const Option& o : program.options)
        row(std::string(o.flag) + (o.valueName ? std::string(" ") + o.valueName : ""), o.help);
    row("--help", "print this help and exit");
    row("--version", "print the version and exit");
    return text;
}

// Returns 0 for RUN as well as for HELP and VERSION, so the caller must look at the outcome to
// know whether to go on.
int finish(const Program& program, const Parsed& parsed) {
    switch (parsed.outcome) {
        case Parsed::HELP:
            std::fputs(helpText(program).c_str(), stdout);
            return 0;
        case Parsed::VERSION:
            std::printf("%s\n", program.version.c_str());
            return 0;
        case Parsed::USAGE_ERROR:
            std::fprintf(stderr, "%s: %s\n%s\n", program.name.c_str(), parsed.reason.c_str(),
                         usageLine(program).c_str());
            return USAGE_STATUS;
        case Parsed::RUN:
            break;
    }
    return 0;
}

// Sets the reason up front, even when the read then succeeds; only the return value tells the
// result. The output is written on success alone. Signs and spaces are refused, being no digits.
bool readWhole(const char* text, std::uint64_t min, std::uint64_t max, std::uint64_t& out,
               std::string& reason) {
    reason = "not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!text || !*text) return false;
    std::uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        // Testing digit > max first keeps max - digit from wrapping. With max 255 and v 25, a 5
        // passes since 250 / 10 is 25, while a 6 fails since 249 / 10 is 24.
        if (digit > max || v > (max - digit) / 10) return false;  // past max (so never past 2^64)
        v = v * 10 + digit;
    }
    if (v < min) return false;
    out = v;
    return true;
}

bool readReal(const char* text, double above, double max, double& out, std::string& reason) {
    char bounds[96];
    std::snprintf(bounds, sizeof bounds, "not a number above %g and at most %g", above, max);
    reason = bounds;
    // strtod would skip leading white space, so it is refused here.
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Trailing characters, infinities and NaN are refused. The lower bound is exclusive and the
    // upper inclusive.
    if (*end || errno == ERANGE || !std::isfinite(v) || !(v > above) || v > max) return false;
    out = v;
    return true;
}

namespace {

// Whether `a` is an address of this machine: of 127.0.0.0/8, or of one of
// its interfaces.
bool isLocal(in_addr a) {
    if ((ntohl(a.s_addr) >> 24) == 127) return true;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = all; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    freeifaddrs(all);
    return found;
}

// The IPv4 address /etc/hosts gives the name `name`, or "" (no name
// server is asked: an answer could take long, and a name of this machine
// is written there).
std::string fromHostsFile(const std::string& name) {
    std::FILE* f = std::fopen("/etc/hosts", "re");
    if (!f) return "";
    std::string found;
    char line[1024];
    while (found.empty() && std::fgets(line, sizeof line, f)) {
        // Cuts the comment before splitting, so names within it are not matched.
        if (char* hash = std::strchr(line, '#')) *hash = '\0';
        char* save = nullptr;
        const char* address = strtok_r(line, " \t\r\n", &save);
        in_addr a;
        // Skips blank lines and those whose address is not IPv4, such as "::1". The first IPv4
        // line that carries the name wins.
        if (!address || inet_pton(AF_INET, address, &a) != 1) continue;
        for (const char* n; (n = strtok_r(nullptr, " \t\r\n", &save));)
            if (strcasecmp(n, name.c_str()) == 0) found = address;
    }
    std::fclose(f);
    return found;
}

}  // namespace

// A dotted address is accepted as written, from this machine or not; only an address found through
// a name must be local. The output is always dotted.
bool readIpv4(const char* text, std::string& out, std::string& reason) {
    reason = "not a dotted IPv4 address, nor a name of this machine";
    in_addr a;
    if (!text) return false;
    if (inet_pton(AF_INET, text, &a) == 1) {
        out = text;
        return true;
    }
    // A name of this machine: localhost, or one /etc/hosts gives a local
    // address.
    const std::string address = strcasecmp(text, "localhost") == 0 ? "127.0.0.1" : fromHostsFile(text);
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &a) != 1 || !isLocal(a)) return false;
    out = address;
    return true;
}

bool readBytes(const char* text, std::uint64_t& out, std::string& reason) {
    if (!text || !*text) {
        reason = "not a size in bytes (a whole number, optionally followed by K, M or G)";
        return false;
    }
    std::string digits = text;
    int shift = 0;
    switch (digits.back()) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        default:
            break;
    }
    if (shift) digits.pop_back();
    // The limit is shifted down, so that shifting the result up cannot pass 2^62. For "4K" the
    // limit is 2^52 and the result 4 << 10, or 4096.
    const std::uint64_t max = (std::uint64_t{1} << 62) >> shift;
    std::uint64_t v = 0;
    if (!readWhole(digits.c_str(), 1, max, v, reason)) {
        // Replaces the reason from readWhole, whose bounds would be counted in the suffix's unit.
        // A suffix alone, such as "K", also ends here, as no digits are left.
        reason =
            "not a size from 1 byte to 4611686018427387904 bytes (a whole number, optionally followed by "
            "K, M or G)";
        return false;
    }
    out = v << shift;
    return true;
}

}  // namespace cli
