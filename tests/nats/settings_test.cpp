// The NATS settings: server lists, options and environment, and the files
// secrets are read from.
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "temp_folder.h"

using namespace quorel::nats;
using testsupport::TempFolder;

namespace {

// CRC-16 (polynomial 0x1021, initial 0) as NKEYs append it.
std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>(crc << 1 ^ 0x1021) : crc << 1;
    }
    return crc;
}

std::string base32(const std::vector<std::uint8_t>& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = buffer << 8 | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

// A user NKEY seed made from 32 bytes of `fill`: the seed prefix and the
// user prefix, the bytes, their CRC-16 little-endian, in base32.
std::string userSeed(std::uint8_t fill) {
    // The seed prefix (18 << 3) packed with the user prefix (20 << 3).
    std::vector<std::uint8_t> raw = {static_cast<std::uint8_t>((18 << 3) | ((20 << 3) >> 5)),
                                     static_cast<std::uint8_t>(((20 << 3) & 31) << 3)};
    for (int i = 0; i < 32; ++i) raw.push_back(static_cast<std::uint8_t>(fill + i));
    const std::uint16_t crc = crc16(raw);
    raw.push_back(static_cast<std::uint8_t>(crc));
    raw.push_back(static_cast<std::uint8_t>(crc >> 8));
    return base32(raw);
}

const char* JWT = "eyJ0eXAiOiJKV1QiLCJhbGciOiJlZDI1NTE5LW5rZXkifQ.eyJzdWIiOiJVQUJDIn0.c2lnbmF0dXJl";

std::string credsText(const std::string& jwt, const std::string& seed) {
    return "-----BEGIN NATS USER JWT-----\n" + jwt +
           "\n------END NATS USER JWT------\n\n"
           "************************* IMPORTANT *************************\n"
           "NKEY Seed printed below can be used to sign and prove identity.\n\n"
           "-----BEGIN USER NKEY SEED-----\n" +
           seed + "\n------END USER NKEY SEED------\n";
}

}  // namespace

TEST(NatsSettings, ServerListsAreReadStrictly) {
    struct Case {
        const char* text;
        std::vector<std::string> servers;  // empty: refused
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"nats://127.0.0.1:4222", {"nats://127.0.0.1:4222"}, ""},
        {"nats://a:1,nats://b.example:65535", {"nats://a:1", "nats://b.example:65535"}, ""},
        {"tls://nats-1:4443", {"tls://nats-1:4443"}, ""},
        {"nats://[::1]:4222", {"nats://[::1]:4222"}, ""},
        {"", {}, "not a list"},
        {"nats://host", {}, "not a list"},
        {"nats://host:0", {}, "not a list"},
        {"nats://host:65536", {}, "not a list"},
        {"nats://:4222", {}, "not a list"},
        {"http://host:4222", {}, "not a list"},
        {"nats://a:1,", {}, "not a list"},
        {"nats://a:1, nats://b:2", {}, "not a list"},
        {"nats://ho st:1", {}, "not a list"},
        {"nats://user:secret@host:4222", {}, "would show on the command line"},
        {"nats://token@host:4222", {}, "would show on the command line"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out = {"kept"};
        std::string reason;
        const bool ok = readServers(c.text, out, reason);
        EXPECT_EQ(ok, !c.servers.empty()) << c.text;
        if (ok) {
            EXPECT_EQ(out, c.servers) << c.text;
        } else {
            EXPECT_EQ(out, std::vector<std::string>{"kept"}) << c.text;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << ": " << reason;
        }
    }
}

TEST(NatsSettings, OptionsFollowTheCommandLineConventionsAndTakeNoSecret) {
    CommandLine c;
    cli::Program program{"prog", "", 0, 0, "prog 1", "", options(c)};
    const char* argv[] = {"prog",        "--nats-token-file", "/run/t",     "--nats-ca=/etc/ca.pem",
                          "--nats-cert", "/etc/c.pem",        "--nats-key", "/etc/k.pem"};
    const cli::Parsed p = cli::parse(program, 8, argv);
    ASSERT_EQ(p.outcome, cli::Parsed::RUN) << p.reason;
    EXPECT_EQ(c.tokenFile, "/run/t");
    EXPECT_EQ(c.caFile, "/etc/ca.pem");
    EXPECT_EQ(c.certFile, "/etc/c.pem");
    EXPECT_EQ(c.keyFile, "/etc/k.pem");

    const std::vector<std::vector<const char*>> refused = {
        {"prog", "--nats-token", "secret"},
        {"prog", "--nats-password", "secret"},
        {"prog", "--nats-user", "a b"},
        {"prog", "--nats-token-file", ""},
        {"prog", "--nats-user", "u", "--nats-user", "v"},
        {"prog", "--nats-creds"},
    };
    for (const auto& args : refused) {
        CommandLine d;
        cli::Program q{"prog", "", 0, 0, "prog 1", "", options(d)};
        EXPECT_EQ(cli::parse(q, static_cast<int>(args.size()), args.data()).outcome, cli::Parsed::USAGE_ERROR)
            << args[1];
    }
    const std::string help = cli::helpText(program);
    EXPECT_NE(help.find("--nats-password-file FILE"), std::string::npos);
    EXPECT_EQ(help.find("--nats-token "), std::string::npos);
}

TEST(NatsSettings, TheEnvironmentFillsWhatTheCommandLineLeftOut) {
    const std::map<std::string, std::string> env = {
        {"QUOREL_NATS_TOKEN_FILE", "/env/token"},
        {"QUOREL_NATS_USER", "envuser"},
        {"QUOREL_NATS_PASSWORD_FILE", "/env/pw"},
        {"QUOREL_NATS_CREDS", "/env/creds"},
        {"QUOREL_NATS_CA", "/env/ca"},
        {"QUOREL_NATS_CERT", "/env/cert"},
        {"QUOREL_NATS_KEY", "/env/key"},
    };
    const auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    CommandLine c;
    c.tokenFile = "/cli/token";
    c.keyFile = "/cli/key";
    fromEnvironment(c, lookup);
    EXPECT_EQ(c.tokenFile, "/cli/token");
    EXPECT_EQ(c.keyFile, "/cli/key");
    EXPECT_EQ(c.user, "envuser");
    EXPECT_EQ(c.passwordFile, "/env/pw");
    EXPECT_EQ(c.credsFile, "/env/creds");
    EXPECT_EQ(c.caFile, "/env/ca");
    EXPECT_EQ(c.certFile, "/env/cert");
}

TEST(NatsSettings, SettingsThatDoNotGoTogetherAreRefused) {
    struct Case {
        CommandLine c;
        const char* reason;  // empty: accepted
    };
    const auto make = [](std::string token, std::string user, std::string pw, std::string creds,
                         std::string cert, std::string key) {
        CommandLine c;
        c.tokenFile = token;
        c.user = user;
        c.passwordFile = pw;
        c.credsFile = creds;
        c.certFile = cert;
        c.keyFile = key;
        return c;
    };
    const std::vector<Case> cases = {
        {make("", "", "", "", "", ""), ""},
        {make("t", "", "", "", "c", "k"), ""},
        {make("", "u", "p", "", "", ""), ""},
        {make("", "", "p", "", "", ""), "needs a user"},
        {make("", "u", "", "", "", ""), "needs a password file"},
        {make("t", "u", "p", "", "", ""), "one of"},
        {make("t", "", "", "c", "", ""), "one of"},
        {make("", "", "", "", "c", ""), "needs its key"},
        {make("", "", "", "", "", "k"), "needs its certificate"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const quorel::Status s = check(cases[i].c);
        EXPECT_EQ(s.ok(), !*cases[i].reason) << i;
        if (!s.ok()) {
            EXPECT_NE(s.message().find(cases[i].reason), std::string::npos) << i << ": " << s.message();
        }
    }
}

TEST(NatsSettings, SecretFilesAreCheckedAndTheirErrorsNameThem) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* secret;  // null: refused
        const char* reason;
    };
    const std::vector<Case> cases = {
        {dir.write("plain", "s3cret"), "s3cret", ""},
        {dir.write("newline", "s3cret\n"), "s3cret", ""},
        {dir.write("crlf", "s3cret\r\n"), "s3cret", ""},
        {dir.write("longest", std::string(MAX_SECRET_FILE, 'a')), nullptr, ""},
        {dir.write("empty", ""), nullptr, ": empty"},
        {dir.write("only-newline", "\n"), nullptr, ": empty"},
        {dir.write("two-lines", "a\nb\n"), nullptr, ": more than one line"},
        {dir.write("nul", std::string("a\0b", 3)), nullptr, ": more than one line, or control"},
        {dir.write("large", std::string(MAX_SECRET_FILE + 1, 'a')), nullptr, ": larger than 4096 bytes"},
        {dir.file("missing"), nullptr, ": cannot open: No such file or directory"},
        {folder, nullptr, ": not a regular file"},
        // A FIFO nobody writes to is refused at once, not waited on.
        {fifo, nullptr, ": not a regular file"},
    };
    for (const Case& c : cases) {
        std::string out = "kept";
        const quorel::Status s = readSecretFile(c.path, out);
        if (c.secret) {
            EXPECT_TRUE(s.ok()) << c.path << ": " << s.message();
            EXPECT_EQ(out, c.secret);
        } else if (*c.reason) {
            EXPECT_FALSE(s.ok()) << c.path;
            EXPECT_EQ(s.message().rfind(c.path + c.reason, 0), 0u) << s.message();
            EXPECT_EQ(out, "kept");
        } else {
            EXPECT_TRUE(s.ok()) << c.path << ": " << s.message();  // the largest allowed
            EXPECT_EQ(out.size(), MAX_SECRET_FILE);
        }
    }
}

TEST(NatsSettings, CredentialsFilesAreReadAndTheirErrorsNameThem) {
    TempFolder dir;
    const std::string seed = userSeed(7);
    ASSERT_EQ(seed.size(), 58u);
    std::string badChecksum = seed;
    badChecksum[40] = badChecksum[40] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // empty: read
    };
    const std::vector<Case> cases = {
        {"good", credsText(JWT, seed), ""},
        {"crlf", "\r\n" + credsText(JWT, seed) + "\r\n", ""},
        {"empty", "", ": no user JWT"},
        {"no-jwt", "-----BEGIN USER NKEY SEED-----\n" + seed + "\n------END USER NKEY SEED------\n",
         ": no user JWT"},
        {"jwt-not-a-jwt", credsText("not a jwt!", seed), ": the line after BEGIN NATS USER JWT is not a JWT"},
        {"jwt-missing", credsText("", seed), ": the line after BEGIN NATS USER JWT is not a JWT"},
        {"no-seed",
         "-----BEGIN NATS USER JWT-----\n" + std::string(JWT) + "\n------END NATS USER JWT------\n",
         ": no user seed"},
        {"seed-of-an-account", credsText(JWT, "SA" + seed.substr(2)),
         ": the line after BEGIN USER NKEY SEED"},
        {"seed-short", credsText(JWT, seed.substr(0, 57)), ": the line after BEGIN USER NKEY SEED"},
        {"seed-checksum", credsText(JWT, badChecksum), ": the user seed does not decode"},
        {"large", std::string(MAX_PEM_FILE + 1, '-'), ": larger than"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.text);
        std::string jwt = "kept", key = "kept";
        const quorel::Status s = readCredsFile(path, jwt, key);
        if (!*c.reason) {
            EXPECT_TRUE(s.ok()) << c.name << ": " << s.message();
            EXPECT_EQ(jwt, JWT) << c.name;
            EXPECT_EQ(key, seed) << c.name;
        } else {
            EXPECT_FALSE(s.ok()) << c.name;
            EXPECT_EQ(s.message().rfind(path + c.reason, 0), 0u) << c.name << ": " << s.message();
            EXPECT_EQ(jwt, "kept");
        }
    }
    std::string jwt, key;
    const quorel::Status missing = readCredsFile(dir.file("none"), jwt, key);
    EXPECT_EQ(missing.message(), dir.file("none") + ": cannot open: No such file or directory");
}

TEST(NatsSettings, AllSecretsAreReadTogetherAndTheFirstErrorNamesItsFile) {
    TempFolder dir;
    CommandLine c;
    c.user = "alice";
    c.passwordFile = dir.write("pw", "wonderland\n");
    c.caFile = dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    Secrets s;
    ASSERT_TRUE(readSecrets(c, s).ok());
    EXPECT_EQ(s.user, "alice");
    EXPECT_EQ(s.password, "wonderland");
    EXPECT_TRUE(s.tls);
    EXPECT_TRUE(s.token.empty());

    c.caFile = dir.write("not.pem", "hello\n");
    const quorel::Status notPem = readSecrets(c, s);
    EXPECT_EQ(notPem.message(), c.caFile + ": not a PEM file");

    CommandLine t;
    t.servers = {"tls://127.0.0.1:4443"};
    t.tokenFile = dir.write("token", "abc");
    Secrets u;
    ASSERT_TRUE(readSecrets(t, u).ok());
    EXPECT_EQ(u.token, "abc");
    EXPECT_TRUE(u.tls);
}
