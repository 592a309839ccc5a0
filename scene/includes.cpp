#include "includes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace scene {

const char* const INCLUDE_SEARCH =
    "model://NAME is the folder NAME beside the file or in a folder of SDF_PATH, a relative path is taken "
    "from the file's folder; nothing is downloaded";

std::string describeNonRegular(unsigned mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

namespace {

// The file's canonical path, so that one file reached by two names is
// known as one; "" when it does not exist.
std::string canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string out = real;
    std::free(real);
    return out;
}

// What `path` is when it is not a regular file that can be read ("a FIFO",
// "a directory"...), or "" when it is one. Opened without blocking: a FIFO
// without a writer would block an ordinary open.
std::string notARegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened: stat says what it is.
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return describeNonRegular(st.st_mode);
        return std::string("a file that cannot be read (") + std::strerror(error) + ")";
    }
    const int got = fstat(fd, &st);
    ::close(fd);
    if (got != 0) return "a file that cannot be read";
    return describeNonRegular(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(const char* text) {
    const std::string s = text ? text : "";
    const char* space = " \t\r\n";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Every element `tag` under `e`, in document order.
void collect(const tinyxml2::XMLElement* e, const char* tag, std::vector<const tinyxml2::XMLElement*>& out) {
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (std::string(c->Name()) == tag) out.push_back(c);
        collect(c, tag, out);
    }
}

class Walk {
  public:
    Walk(const FindInclude& find, std::uint64_t maxBytes, IncludeFault& fault)
        : find_(find), maxBytes_(maxBytes), fault_(fault) {}

    // The bytes of `file` (a canonical path, named `shown` in messages)
    // with its includes expanded, saturated at maxBytes + 1; false, with
    // the fault, on an include that cannot be followed.
    bool expand(const std::string& file, const std::string& shown, std::uint64_t& bytes);

    // The links of what expand() expanded last, includes counted.
    std::uint64_t links() const { return links_; }

  private:
    // A file being read: its canonical path, its name in messages, the
    // line of the include being followed.
    struct Reading {
        std::string file;
        std::string shown;
        int line;
    };

    // Follows the include `include` of the file being read, adding what it
    // brings in to `bytes`.
    bool follow(const tinyxml2::XMLElement& include, std::uint64_t& bytes);

    // The files an include's uri brings in: the file, or the files a
    // model folder's model.config lists (none when it lists none).
    std::vector<std::string> filesOf(const std::string& found) const;

    void add(std::uint64_t& total, std::uint64_t more) const {
        total = more > maxBytes_ - total ? maxBytes_ + 1 : total + more;
    }

    bool fail(const std::string& file, int line, const std::string& message,
              const char* element = "include") {
        fault_.file = file;
        fault_.line = line;
        fault_.element = element;
        fault_.message = message;
        return false;
    }

    const FindInclude& find_;
    const std::uint64_t maxBytes_;
    IncludeFault& fault_;
    std::vector<Reading> chain_;                    // outermost first
    std::map<std::string, std::uint64_t> done_;     // expanded bytes of each file walked
    std::map<std::string, std::uint64_t> linksOf_;  // expanded links of each file walked
    std::uint64_t links_ = 0;
    std::uint64_t included_ = 0;  // links the include followed last brought in
};

std::vector<std::string> Walk::filesOf(const std::string& found) const {
    if (!isFolder(found)) return {found};
    std::vector<std::string> files;
    if (!notARegularFile(found + "/model.config").empty()) return files;
    tinyxml2::XMLDocument config;
    if (config.LoadFile((found + "/model.config").c_str()) != tinyxml2::XML_SUCCESS) return files;
    const tinyxml2::XMLElement* model = config.RootElement();
    for (const tinyxml2::XMLElement* s = model ? model->FirstChildElement("sdf") : nullptr; s;
         s = s->NextSiblingElement("sdf")) {
        const std::string name = trimmed(s->GetText());
        if (!name.empty()) files.push_back(found + "/" + name);
    }
    return files;
}

bool Walk::expand(const std::string& file, const std::string& shown, std::uint64_t& bytes) {
    const auto known = done_.find(file);
    if (known != done_.end()) {
        bytes = known->second;
        links_ = linksOf_[file];
        return true;
    }
    std::uint64_t links = 0;
    struct stat st;
    bytes = stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (bytes > maxBytes_) bytes = maxBytes_ + 1;
    if (bytes <= maxBytes_) {
        tinyxml2::XMLDocument xml;
        const tinyxml2::XMLError read = xml.LoadFile(file.c_str());
        if (read != tinyxml2::XML_SUCCESS && !chain_.empty())
            return fail(shown, xml.ErrorLineNum(),
                        std::string("not well-formed XML (") + tinyxml2::XMLDocument::ErrorIDToName(read) +
                            "), included from " + chain_.back().shown + ":" +
                            std::to_string(chain_.back().line),
                        "");
        if (read == tinyxml2::XML_SUCCESS && xml.RootElement()) {
            std::vector<const tinyxml2::XMLElement*> own;
            collect(xml.RootElement(), "link", own);
            links = own.size();
            std::vector<const tinyxml2::XMLElement*> includes;
            collect(xml.RootElement(), "include", includes);
            chain_.push_back(Reading{file, shown, 0});
            for (std::size_t i = 0; i < includes.size() && bytes <= maxBytes_; ++i) {
                if (!follow(*includes[i], bytes)) return false;
                links = included_ > UINT64_MAX - links ? UINT64_MAX : links + included_;
            }
            chain_.pop_back();
        }
    }
    done_[file] = bytes;
    linksOf_[file] = links;
    links_ = links;
    return true;
}

bool Walk::follow(const tinyxml2::XMLElement& include, std::uint64_t& bytes) {
    included_ = 0;
    std::uint64_t included = 0;
    const struct Keep {
        std::uint64_t& total;
        std::uint64_t& into;
        ~Keep() { into = total; }
    } keep{included, included_};
    const std::string from = chain_.back().shown;  // a copy: expand() grows chain_
    const int line = include.GetLineNum();
    chain_.back().line = line;
    const tinyxml2::XMLElement* uriElement = include.FirstChildElement("uri");
    const std::string uri = trimmed(uriElement ? uriElement->GetText() : nullptr);
    // The parser throws on an empty uri, out of reach of the caller.
    if (uri.empty())
        return fail(from, line,
                    std::string(uriElement ? "an empty <uri>" : "no <uri>") +
                        ": an include names a model (model://NAME) or a file in its <uri>");
    const std::string found = find_(uri);
    if (found.empty()) return fail(from, line, "Unable to find uri[" + uri + "] (" + INCLUDE_SEARCH + ")");
    const std::vector<std::string> files = filesOf(found);
    if (files.empty())
        return fail(from, line,
                    "uri[" + uri + "] is the folder " + found +
                        ", which holds no model.config naming its file (<sdf>)");
    for (const std::string& named : files) {
        const std::string target = canonical(named);
        if (target.empty())
            return fail(from, line,
                        "uri[" + uri + "]: " + named + ", named by its model.config, cannot be read");
        for (const Reading& r : chain_)
            if (r.file == target)
                return fail(from, line,
                            "uri[" + uri + "] is " + named +
                                ", which is being read already: includes must not make a cycle");
        const std::string kind = notARegularFile(target);
        if (!kind.empty())
            return fail(from, line, "uri[" + uri + "] is " + named + ", " + kind + ", not a regular file");
        std::uint64_t more = 0;
        if (!expand(target, named, more)) return false;
        add(bytes, more);
        included = links_ > UINT64_MAX - included ? UINT64_MAX : included + links_;
        if (bytes > maxBytes_) break;
    }
    return true;
}

}  // namespace

bool followIncludes(const std::string& path, const FindInclude& find, std::uint64_t maxBytes,
                    IncludeFault& fault, std::uint64_t* links) {
    const std::string file = canonical(path);
    if (file.empty()) return true;
    Walk walk(find, maxBytes, fault);
    std::uint64_t bytes = 0;
    if (!walk.expand(file, path, bytes)) return false;
    if (links) *links = walk.links();
    if (bytes <= maxBytes) return true;
    fault.file = path;
    fault.line = 0;
    fault.message =
        "with what it includes, each file counted as often as it is included, more than the limit of " +
        std::to_string(maxBytes) + " bytes";
    return false;
}

}  // namespace scene
