// Command lines of the programs: one table of options a program, strict
// reading of their values, and the usage and help texts made from it.
//
// Conventions every program follows: options are long flags, each setting
// given at most once, as "--flag VALUE" or "--flag=VALUE"; "--" ends them;
// "--help" and "--version" are always known. An unknown option, a missing or
// extra operand, a value missing, given twice, or that does not parse or is
// out of range is a usage error (status 2, never read as a default). An
// option marked repeatable may be given any number of times, each value read
// in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// Exit status of a usage error.
constexpr int USAGE_STATUS = 2;

// One option. `read` stores the value of a valued option; it returns false
// with a reason ("not a whole number from 0 to 65535") when the text is not
// one. A switch (valueName null) has `read` called with a null text.
struct Option {
    const char* flag;       // "--port"
    const char* valueName;  // "P", or null for a switch
    const char* help;       // one line
    std::function<bool(const char* text, std::string& reason)> read;
    bool repeatable = false;
};

// What a program is: its name, its operands as the usage line shows them
// ("FILE"), how many it takes, a line of version text and its options.
struct Program {
    std::string name;
    std::string operands;
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0;
    std::string version;
    std::string summary;  // what the program does, first line of --help
    std::vector<Option> options;
};

struct Parsed {
    enum Outcome { RUN, HELP, VERSION, USAGE_ERROR } outcome = RUN;
    std::vector<std::string> operands;
    std::string reason;  // for USAGE_ERROR: "--port abc: not a whole number ..."
};

// Reads argv[1..argc-1] against the program's table, storing values as they
// are read.
Parsed parse(const Program& program, int argc, const char* const* argv);

// "usage: NAME OPERANDS [--flag VALUE] ... [--help] [--version]"
std::string usageLine(const Program& program);

// The usage line, the summary and one line an option.
std::string helpText(const Program& program);

// What a program prints and its exit status for an outcome other than RUN:
// help and version on standard output with 0, a usage error as
// "NAME: REASON" and the usage line on standard error with USAGE_STATUS.
int finish(const Program& program, const Parsed& parsed);

// Value readers for tables: each takes the whole text or fails.

// A decimal whole number from min to max (no sign, blanks or other text).
bool readWhole(const char* text, std::uint64_t min, std::uint64_t max, std::uint64_t& out,
               std::string& reason);

// A finite decimal number greater than `above` and at most `max`.
bool readReal(const char* text, double above, double max, double& out, std::string& reason);

// A dotted IPv4 address ("127.0.0.1").
bool readIpv4(const char* text, std::string& out, std::string& reason);

// A size in bytes: a whole number, optionally followed by K, M or G (powers
// of 1024), from 1 byte to 2^62 bytes.
bool readBytes(const char* text, std::uint64_t& out, std::string& reason);

}  // namespace cli
