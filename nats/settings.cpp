/*
 * Gathers the settings for reaching NATS and loads the secrets they name. The option handlers and
 * readServers take command line text, fromEnvironment then fills the gaps, and readSecrets runs
 * check before it opens a file. The file readers share readBounded, which limits what is opened
 * and how much is read, and each adds its own test of the content. Results are built in locals and
 * handed over at the end, so a failed read leaves the caller's output as it was.
 */
#include "settings.h"

#include <fcntl.h>
#include <nats/nats.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorel::nats {

namespace {

// Reads the regular file `path`, of at most `max` bytes, into `out`,
// opened without blocking. Errors start with the path.
Status readBounded(const std::string& path, std::size_t max, std::string& out) {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is then checked with fstat on
    // the open descriptor, so the path cannot be swapped between the check and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Status::failure(path + ": cannot open: " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved because close may change errno before the message is made.
        const int e = errno;
        ::close(fd);
        return Status::failure(path + ": cannot read: " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::failure(path + ": not a regular file");
    }
    const auto tooLarge = [&] {
        return Status::failure(path + ": larger than " + std::to_string(max) + " bytes");
    };
    if (static_cast<std::uint64_t>(st.st_size) > max) {
        ::close(fd);
        return tooLarge();
    }
    // One byte more than allowed, so that a file which grew after fstat is noticed: with max 4096,
    // reading 4097 bytes proves it too large, and no more than that is ever read.
    std::string text(max + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        // A signal that arrives before any data is not an error: the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return Status::failure(path + ": cannot read: " + std::strerror(e));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > max) return tooLarge();  // grew while read
    text.resize(got);
    out = std::move(text);
    return {};
}

// The lines of `text` with "\r" ends and surrounding blanks taken off.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // `<=` lets the text after the last newline count as a line, even when empty: "a\n" gives "a"
    // and "". The loop ends because `at` then passes the size.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::size_t last = line.find_last_not_of(" \t\r");
        lines.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        at = end + 1;
    }
    return lines;
}

// The first non-empty line after the line holding `marker`; empty when
// there is none or it is another marker line.
std::string lineAfter(const std::vector<std::string>& lines, const char* marker, bool& found) {
    found = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only lines starting with dashes count as markers, so the marker's words in ordinary text
        // are passed over. The first match decides, and later ones are not looked at.
        if (lines[i].compare(0, 3, "---") != 0 || lines[i].find(marker) == std::string::npos) continue;
        found = true;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].empty()) continue;
            // A BEGIN line followed directly by another marker yields an empty string with `found`
            // true. The caller then reports a bad value rather than a missing section.
            return lines[j].compare(0, 3, "---") == 0 ? "" : lines[j];
        }
        return "";
    }
    return "";
}

// Tests the shape only: base64url characters, "=" and exactly two dots, as in
// header.payload.signature. The signature is not verified here.
bool jwtChars(const std::string& s) {
    std::size_t dots = 0;
    for (char c : s) {
        if (c == '.')
            ++dots;
        else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '='))
            return false;
    }
    return dots == 2;
}

// Tests length, prefix and base32 alphabet. The checksum inside the seed is left to nats_Sign in
// readCredsFile.
bool userSeed(const std::string& s) {
    if (s.size() != 58 || s.compare(0, 2, "SU") != 0) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
    return true;
}

// Limits the characters but does not parse the address. A bracketed host needs at least one
// character inside, and may hold dots for an IPv6 address that ends in IPv4 form.
bool hostOk(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
        }
        return true;
    }
    for (char c : host)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.'))
            return false;
    return true;
}

}  // namespace

// `reason` is set before anything is checked, so it holds text even on success and means something
// only when false is returned. `out` is replaced only if every URL passes.
bool readServers(const char* text, std::vector<std::string>& out, std::string& reason) {
    reason = "not a list of nats://HOST:PORT (or tls://HOST:PORT) separated by commas";
    const std::string s = text ? text : "";
    if (s.empty()) return false;
    std::vector<std::string> urls;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = s.find(',', at);
        // A trailing or doubled comma yields an empty URL here, which matches neither scheme and
        // fails the whole list.
        const std::string url = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::string rest;
        if (url.compare(0, 7, "nats://") == 0)
            rest = url.substr(7);
        else if (url.compare(0, 6, "tls://") == 0)
            rest = url.substr(6);
        else
            return false;
        // Tested before host and port, so that this mistake gets its own advice instead of the
        // general message.
        if (rest.find('@') != std::string::npos) {
            reason =
                "a URL holding a user, password or token would show on the command line; use "
                "--nats-user with --nats-password-file, --nats-token-file or --nats-creds";
            return false;
        }
        // The last colon, since an IPv6 host has its own: "[::1]:4222" splits into "[::1]" and
        // "4222". With the port left out, "[::1]" splits into "[:" and "1]", and hostOk refuses
        // the host.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        const std::string host = rest.substr(0, colon);
        std::uint64_t port;
        std::string portReason;
        if (!hostOk(host) || !cli::readWhole(rest.c_str() + colon + 1, 1, 65535, port, portReason))
            return false;
        urls.push_back(url);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    out = std::move(urls);
    return true;
}

// The handlers keep references to the fields of `c`, so `c` must stay alive and in place as long
// as the returned table is used. They store names only and open no file.
std::vector<cli::Option> options(CommandLine& c) {
    const auto file = [](const char* flag, const char* help, std::string& into) {
        return cli::Option{flag, "FILE", help, [&into](const char* text, std::string& reason) {
                               reason = "not a file name";
                               if (!text || !*text) return false;
                               into = text;
                               return true;
                           }};
    };
    return {
        file("--nats-token-file", "read the NATS token from this file", c.tokenFile),
        {"--nats-user", "U", "authenticate to NATS as this user (with --nats-password-file)",
         [&c](const char* text, std::string& reason) {
             reason = "not a user name";
             if (!text || !*text) return false;
             // Refuses spaces and control characters. The cast keeps bytes from 0x80 up, as in
             // UTF-8 names, from comparing as negative and being refused.
             for (const char* p = text; *p; ++p)
                 if (static_cast<unsigned char>(*p) < 0x21 || *p == 0x7f) return false;
             c.user = text;
             return true;
         }},
        file("--nats-password-file", "read the NATS user's password from this file", c.passwordFile),
        file("--nats-creds", "authenticate to NATS with this credentials file (user JWT and seed)",
             c.credsFile),
        file("--nats-ca", "trust the NATS servers' certificates signed by these CA certificates (PEM)",
             c.caFile),
        file("--nats-cert", "present this client certificate (PEM) to NATS, with --nats-key", c.certFile),
        file("--nats-key", "the private key (PEM) of --nats-cert", c.keyFile),
    };
}

// Call it after the command line is parsed, since only empty fields are filled, and before check.
// Each field is filled by itself: a token file from the command line and QUOREL_NATS_CREDS from
// the environment both end up set, and check refuses the pair.
void fromEnvironment(CommandLine& c, const std::function<const char*(const char*)>& lookup) {
    const auto get = [&](const char* name) -> const char* {
        return lookup ? lookup(name) : std::getenv(name);
    };
    const auto fill = [&](std::string& into, const char* name) {
        if (!into.empty()) return;
        const char* v = get(name);
        // A variable set to nothing counts as not set.
        if (v && *v) into = v;
    };
    fill(c.tokenFile, "QUOREL_NATS_TOKEN_FILE");
    fill(c.user, "QUOREL_NATS_USER");
    fill(c.passwordFile, "QUOREL_NATS_PASSWORD_FILE");
    fill(c.credsFile, "QUOREL_NATS_CREDS");
    fill(c.caFile, "QUOREL_NATS_CA");
    fill(c.certFile, "QUOREL_NATS_CERT");
    fill(c.keyFile, "QUOREL_NATS_KEY");
}

Status check(const CommandLine& c) {
    if (!c.passwordFile.empty() && c.user.empty())
        return Status::failure("a NATS password file needs a user (--nats-user)");
    if (!c.user.empty() && c.passwordFile.empty())
        return Status::failure("a NATS user needs a password file (--nats-password-file)");
    // Counting the user is enough for the password way, because the tests above have tied user and
    // password file together. Zero is accepted: it means no authentication.
    const int ways = !c.tokenFile.empty() + !c.user.empty() + !c.credsFile.empty();
    if (ways > 1)
        return Status::failure(
            "NATS takes one of a token file, a user and password file, or a credentials file");
    if (!c.certFile.empty() && c.keyFile.empty())
        return Status::failure("a NATS client certificate needs its key (--nats-key)");
    if (!c.keyFile.empty() && c.certFile.empty())
        return Status::failure("a NATS client key needs its certificate (--nats-cert)");
    return {};
}

Status readSecretFile(const std::string& path, std::string& out) {
    std::string text;
    if (Status s = readBounded(path, MAX_SECRET_FILE, text); !s) return s;
    // Takes off one line ending only: "abc\r\n" becomes "abc", while "abc\n\n" keeps a newline and
    // is refused below. Spaces stay, as part of the secret.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) return Status::failure(path + ": empty");
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Status::failure(path + ": more than one line, or control characters");
    out = std::move(text);
    return {};
}

Status readCredsFile(const std::string& path, std::string& jwt, std::string& seed) {
    std::string text;
    if (Status s = readBounded(path, MAX_PEM_FILE, text); !s) return s;
    const std::vector<std::string> lines = linesOf(text);
    bool found = false;
    const std::string j = lineAfter(lines, "BEGIN NATS USER JWT", found);
    if (!found) return Status::failure(path + ": no user JWT (a \"-----BEGIN NATS USER JWT-----\" line)");
    if (!jwtChars(j)) return Status::failure(path + ": the line after BEGIN NATS USER JWT is not a JWT");
    const std::string k = lineAfter(lines, "BEGIN USER NKEY SEED", found);
    if (!found) return Status::failure(path + ": no user seed (a \"-----BEGIN USER NKEY SEED-----\" line)");
    if (!userSeed(k))
        return Status::failure(path + ": the line after BEGIN USER NKEY SEED is not a user seed");
    // A seed whose checksum does not hold cannot sign: found now rather than
    // at the first connection. Decoding needs the client library opened.
    static std::once_flag opened;
    static natsStatus openStatus = NATS_OK;
    // Opened once for the process, even with several threads calling. The status is kept, so a
    // failed opening is reported by later calls too and not tried again.
    std::call_once(opened, [] { openStatus = nats_Open(-1); });
    if (openStatus != NATS_OK)
        return Status::failure(path + ": cannot check the seed: NATS library not opened");
    unsigned char* signature = nullptr;
    int length = 0;
    // Signs a throwaway text just to make the library decode the seed. The signature is ours to
    // free, and freeing the null left by a failure does nothing.
    const natsStatus signedOk = nats_Sign(k.c_str(), "quorel", &signature, &length);
    std::free(signature);
    if (signedOk != NATS_OK) return Status::failure(path + ": the user seed does not decode (bad checksum)");
    jwt = j;
    seed = k;
    return {};
}

// Looks for a BEGIN marker anywhere in the text. Certificates and keys are not parsed, so a
// damaged one still passes here.
Status readPemFile(const std::string& path, std::string& out) {
    std::string text;
    if (Status s = readBounded(path, MAX_PEM_FILE, text); !s) return s;
    if (text.find("-----BEGIN ") == std::string::npos) return Status::failure(path + ": not a PEM file");
    out = std::move(text);
    return {};
}

Status readSecrets(const CommandLine& c, Secrets& out) {
    // The reads below depend on this: it ensures that a user comes with a password file and a
    // certificate with a key file, so neither path is empty when opened.
    if (Status s = check(c); !s) return s;
    Secrets r;
    if (!c.tokenFile.empty())
        if (Status s = readSecretFile(c.tokenFile, r.token); !s) return s;
    if (!c.user.empty()) {
        r.user = c.user;
        if (Status s = readSecretFile(c.passwordFile, r.password); !s) return s;
    }
    if (!c.credsFile.empty())
        if (Status s = readCredsFile(c.credsFile, r.jwt, r.seed); !s) return s;
    if (!c.caFile.empty())
        if (Status s = readPemFile(c.caFile, r.caPem); !s) return s;
    if (!c.certFile.empty()) {
        if (Status s = readPemFile(c.certFile, r.certPem); !s) return s;
        if (Status s = readPemFile(c.keyFile, r.keyPem); !s) return s;
    }
    r.tls = !c.caFile.empty() || !c.certFile.empty();
    for (const std::string& url : c.servers)
        if (url.compare(0, 6, "tls://") == 0) r.tls = true;
    out = std::move(r);
    return {};
}

}  // namespace quorel::nats
