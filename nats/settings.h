// What a program needs to reach NATS: the servers, how it authenticates and
// its TLS files, from the command line and the environment, and the secrets
// read from their files.
//
// Secrets are never given on a command line (ps shows it): a token, a
// password and a credentials file are named by their files. A file is
// opened without blocking (a FIFO or a device is refused, never waited on),
// must be a regular file of bounded size, and every error names it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "quorel/status.h"

namespace quorel::nats {

// Largest token or password file, and largest credentials or TLS file, in
// bytes.
constexpr std::size_t MAX_SECRET_FILE = 4096;
constexpr std::size_t MAX_PEM_FILE = 1u << 20;

// The settings as given: files named, nothing read yet.
struct CommandLine {
    std::vector<std::string> servers;  // "nats://HOST:PORT", in the order given
    std::string tokenFile;             // --nats-token-file, QUOREL_NATS_TOKEN_FILE
    std::string user;                  // --nats-user, QUOREL_NATS_USER
    std::string passwordFile;          // --nats-password-file, QUOREL_NATS_PASSWORD_FILE
    std::string credsFile;             // --nats-creds, QUOREL_NATS_CREDS
    std::string caFile;                // --nats-ca, QUOREL_NATS_CA
    std::string certFile;              // --nats-cert, QUOREL_NATS_CERT
    std::string keyFile;               // --nats-key, QUOREL_NATS_KEY
};

// Reads a comma-separated list of server URLs, each nats://HOST:PORT or
// tls://HOST:PORT (HOST a name, an IPv4 address or a bracketed IPv6
// address; PORT from 1 to 65535). A URL carrying a user, password or token
// ("nats://u:p@host") is refused: it would show on the command line.
bool readServers(const char* text, std::vector<std::string>& out, std::string& reason);

// The options --nats-token-file FILE, --nats-user U, --nats-password-file
// FILE, --nats-creds FILE, --nats-ca FILE, --nats-cert FILE and --nats-key
// FILE, storing into `c`, for a program's table (cli/options.h).
std::vector<cli::Option> options(CommandLine& c);

// Fills what the command line left empty from the environment:
// QUOREL_NATS_TOKEN_FILE, QUOREL_NATS_USER, QUOREL_NATS_PASSWORD_FILE,
// QUOREL_NATS_CREDS, QUOREL_NATS_CA, QUOREL_NATS_CERT, QUOREL_NATS_KEY.
// `lookup` returns a variable's value or null (getenv by default). A
// value given on the command line wins over the environment's.
void fromEnvironment(CommandLine& c, const std::function<const char*(const char*)>& lookup = {});

// Whether the settings go together: a password file with a user and a user
// with a password file; at most one of token, user and credentials; a
// certificate with its key and a key with its certificate.
Status check(const CommandLine& c);

// The settings with the secrets read, as the connection uses them.
struct Secrets {
    std::string token;
    std::string user;
    std::string password;
    std::string jwt;   // from a credentials file
    std::string seed;  // from a credentials file: the user's NKEY seed
    std::string caPem;
    std::string certPem;
    std::string keyPem;
    bool tls = false;  // a TLS file given or a tls:// server
};

// Reads a token or password file: a regular file of at most MAX_SECRET_FILE
// bytes holding one line (a final "\n" or "\r\n" is dropped), not empty and
// without control characters.
Status readSecretFile(const std::string& path, std::string& out);

// Reads a NATS credentials file: its user JWT (the line after "-----BEGIN
// NATS USER JWT-----") and its user seed (the line after "-----BEGIN USER
// NKEY SEED-----"), checked to be a JWT's characters and a user seed (SU
// then base32).
Status readCredsFile(const std::string& path, std::string& jwt, std::string& seed);

// Reads a whole PEM file (a regular file of at most MAX_PEM_FILE bytes
// holding a "-----BEGIN " line).
Status readPemFile(const std::string& path, std::string& out);

// Checks `c` and reads every file it names into `out`.
Status readSecrets(const CommandLine& c, Secrets& out);

}  // namespace quorel::nats
