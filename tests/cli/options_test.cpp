// The command-line conventions: strict values, unknown options, operands,
// --help and --version, and the texts made from a table.
#include "options.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The defaults differ from the values the storing test passes, so a setting that was never written
// shows up.
struct Settings {
    std::uint64_t count = 7;
    double ratio = 1;
    std::string address = "none";
    bool quiet = false;
};

// The readers capture the settings by reference, and so do their copies inside the returned
// Program: the Settings must outlive it.
cli::Program testProgram(Settings& s) {
    cli::Program p;
    p.name = "prog";
    p.operands = "FILE";
    // Equal bounds ask for exactly one operand: none gives "missing FILE", and a second one is
    // reported as unexpected.
    p.minOperands = p.maxOperands = 1;
    p.version = "prog 1.0";
    // Each reader returns whether the text was accepted and puts the reason in its second argument
    // if not. A null value name marks an option that takes no value. The --quiet reader returns
    // the result of its assignment, which both stores true and reports success.
    p.options = {
        {"--count", "N", "how many",
         [&s](const char* t, std::string& r) { return cli::readWhole(t, 0, 65535, s.count, r); }},
        {"--ratio", "R", "how fast",
         [&s](const char* t, std::string& r) { return cli::readReal(t, 0, 100, s.ratio, r); }},
        {"--bind", "ADDR", "where",
         [&s](const char* t, std::string& r) { return cli::readIpv4(t, s.address, r); }},
        {"--quiet", nullptr, "say less", [&s](const char*, std::string&) { return s.quiet = true; }},
    };
    return p;
}

// Puts a program name first, as main receives it. The list is taken by value, so the caller's
// table stays as it was, and no null pointer ends it: the count must go to parse() with it.
std::vector<const char*> argvOf(std::vector<const char*> args) {
    args.insert(args.begin(), "prog");
    return args;
}

// The rows also pin the order of work: arguments are taken left to right, and the first error,
// --help or --version decides. So --version before --bogus gives VERSION, but after it a usage
// error, and --help needs no FILE. The word after --count is its value even when it begins with a
// dash, so -1 is refused for its range and not as an unknown option. Zero is accepted for --count
// but not for --ratio, whose lower bound is excluded.
TEST(CliOptions, ValuesAreReadWholeOrRefused) {
    struct Case {
        std::vector<const char*> args;
        cli::Parsed::Outcome outcome;
        std::string reason;
    } cases[] = {
        {{"f"}, cli::Parsed::RUN, ""},
        {{"f", "--count", "0"}, cli::Parsed::RUN, ""},
        {{"f", "--count=65535"}, cli::Parsed::RUN, ""},
        {{"f", "--count", "abc"},
         cli::Parsed::USAGE_ERROR,
         "--count abc: not a whole number from 0 to 65535"},
        {{"f", "--count", "65536"},
         cli::Parsed::USAGE_ERROR,
         "--count 65536: not a whole number from 0 to 65535"},
        {{"f", "--count", "-1"}, cli::Parsed::USAGE_ERROR, "--count -1: not a whole number from 0 to 65535"},
        {{"f", "--count", " 5"}, cli::Parsed::USAGE_ERROR, "--count  5: not a whole number from 0 to 65535"},
        {{"f", "--count", "5x"}, cli::Parsed::USAGE_ERROR, "--count 5x: not a whole number from 0 to 65535"},
        {{"f", "--count", ""}, cli::Parsed::USAGE_ERROR, "--count : not a whole number from 0 to 65535"},
        {{"f", "--count", "99999999999999999999999"},
         cli::Parsed::USAGE_ERROR,
         "--count 99999999999999999999999: not a whole number from 0 to 65535"},
        {{"f", "--count"}, cli::Parsed::USAGE_ERROR, "--count needs a value N"},
        {{"f", "--count", "1", "--count", "2"}, cli::Parsed::USAGE_ERROR, "--count given twice"},
        {{"f", "--ratio", "0.5"}, cli::Parsed::RUN, ""},
        {{"f", "--ratio", "0"}, cli::Parsed::USAGE_ERROR, "--ratio 0: not a number above 0 and at most 100"},
        {{"f", "--ratio", "nan"},
         cli::Parsed::USAGE_ERROR,
         "--ratio nan: not a number above 0 and at most 100"},
        {{"f", "--ratio", "inf"},
         cli::Parsed::USAGE_ERROR,
         "--ratio inf: not a number above 0 and at most 100"},
        {{"f", "--ratio", "1e400"},
         cli::Parsed::USAGE_ERROR,
         "--ratio 1e400: not a number above 0 and at most 100"},
        {{"f", "--ratio", "2,5"},
         cli::Parsed::USAGE_ERROR,
         "--ratio 2,5: not a number above 0 and at most 100"},
        {{"f", "--bind", "127.0.0.1"}, cli::Parsed::RUN, ""},
        // Names of this machine are taken; others are not looked up.
        {{"f", "--bind", "localhost"}, cli::Parsed::RUN, ""},
        {{"f", "--bind", "LocalHost"}, cli::Parsed::RUN, ""},
        {{"f", "--bind", "example.invalid"},
         cli::Parsed::USAGE_ERROR,
         "--bind example.invalid: not a dotted IPv4 address, nor a name of this machine"},
        {{"f", "--bind", "1.2.3.256"},
         cli::Parsed::USAGE_ERROR,
         "--bind 1.2.3.256: not a dotted IPv4 address, nor a name of this machine"},
        {{"f", "--quiet"}, cli::Parsed::RUN, ""},
        {{"f", "--quiet=yes"}, cli::Parsed::USAGE_ERROR, "--quiet takes no value"},
        {{"f", "--loud"}, cli::Parsed::USAGE_ERROR, "unknown option --loud"},
        {{"f", "-p", "5"}, cli::Parsed::USAGE_ERROR, "unknown option -p"},
        {{}, cli::Parsed::USAGE_ERROR, "missing FILE"},
        {{"--count", "3"}, cli::Parsed::USAGE_ERROR, "missing FILE"},
        {{"f", "g"}, cli::Parsed::USAGE_ERROR, "unexpected operand g"},
        {{"--", "-f"}, cli::Parsed::RUN, ""},
        {{"--help"}, cli::Parsed::HELP, ""},
        {{"f", "--bogus", "--version"}, cli::Parsed::USAGE_ERROR, "unknown option --bogus"},
        {{"--version", "--bogus"}, cli::Parsed::VERSION, ""},
        {{"--help=1"}, cli::Parsed::USAGE_ERROR, "--help takes no value"},
    };
    for (const Case& c : cases) {
        std::string text;
        // The rows have no names, so the joined arguments identify the one that failed.
        for (const char* a : c.args) text += std::string(a) + " ";
        SCOPED_TRACE(text);
        // Fresh settings and a fresh table for each row, so that nothing stored by one row can
        // carry over to the next.
        Settings s;
        const cli::Program p = testProgram(s);
        const auto argv = argvOf(c.args);
        const cli::Parsed parsed = cli::parse(p, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parsed.outcome, c.outcome);
        // Compared in full, and also for rows that succeed, where the reason must be empty.
        EXPECT_EQ(parsed.reason, c.reason);
    }
}

TEST(CliOptions, StoresWhatItReadsAndKeepsDefaultsOtherwise) {
    Settings s;
    const cli::Program p = testProgram(s);
    // Mixes both ways of giving a value, and puts the operand between options, to show that
    // options are still read after it.
    const auto argv = argvOf({"--ratio=0.25", "scene.sdf", "--count", "0", "--quiet"});
    const cli::Parsed parsed = cli::parse(p, static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(parsed.outcome, cli::Parsed::RUN);
    EXPECT_EQ(parsed.operands, std::vector<std::string>{"scene.sdf"});
    // Zero is a value like any other here: it must replace the default 7 and not be taken for "not
    // given".
    EXPECT_EQ(s.count, 0u);
    // 0.25 has an exact binary form, so comparing doubles for equality is sound.
    EXPECT_EQ(s.ratio, 0.25);
    EXPECT_TRUE(s.quiet);
    EXPECT_EQ(s.address, "none");
}

TEST(CliOptions, UsageAndHelpComeFromTheTable) {
    Settings s;
    const cli::Program p = testProgram(s);
    // The table holds neither --help nor --version; the usage line adds them after the table's own
    // options.
    EXPECT_EQ(cli::usageLine(p),
              "usage: prog FILE [--count N] [--ratio R] [--bind ADDR] [--quiet] [--help] [--version]");
    const std::string help = cli::helpText(p);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the help begins with the usage line.
    EXPECT_EQ(help.rfind(cli::usageLine(p) + "\n", 0), 0u);
    for (const char* line : {"  --count N             how many\n", "  --quiet               say less\n",
                             "  --version             print the version and exit\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

// Units are capital letters and powers of 1024: 3K is 3 * 1024 = 3072. Zero, a unit without digits
// and a small "m" are refused. The largest size is 2^62 bytes, accepted exactly and refused one
// above. 4294967297G is (2^32 + 1) * 2^30, which is 2^62 + 2^30, so the limit must hold after the
// unit is applied, not just for the digits.
TEST(CliOptions, SizesTakeAUnitAndStayInRange) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {"1", true, 1},
        {"64M", true, 64ull << 20},
        {"3K", true, 3072},
        {"2G", true, 2ull << 30},
        {"0", false, 0},
        {"M", false, 0},
        {"5m", false, 0},
        {"4611686018427387904", true, 1ull << 62},
        {"4611686018427387905", false, 0},
        {"4294967297G", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint64_t v = 0;
        std::string reason;
        EXPECT_EQ(cli::readBytes(c.text, v, reason), c.ok);
        // The bytes are compared for accepted sizes only; the 0 in the refused rows is a filler.
        // For those, some reason must be given, but its wording is left open.
        if (c.ok) {
            EXPECT_EQ(v, c.bytes);
        } else {
            EXPECT_FALSE(reason.empty());
        }
    }
}

}  // namespace
