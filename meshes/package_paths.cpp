#include "package_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "mesh.h"

namespace quorel::meshes {

namespace {

// Search folders are at depth 0, so folders up to 16 levels below them are visited.
constexpr int MAX_DEPTH = 16;

// Splits at colons, dropping empty entries and trailing slashes but keeping a lone "/":
// "/opt/a/::/b" gives "/opt/a" and "/b". An entry that ends the list moves `start` past its size,
// which ends the loop.
void splitInto(const std::string& list, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        std::string entry = list.substr(start, colon - start);
        while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
        if (!entry.empty()) out.push_back(entry);
        start = colon + 1;
    }
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a directory passes, with links followed; whether it is a regular file
// is checked by readRegularFile() when it is read.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(const std::string& s) {
    const char* space = " \t\r\n";
    const std::size_t a = s.find_first_not_of(space);
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(space);
    return s.substr(a, b - a + 1);
}

std::string joined(const std::vector<std::string>& folders) {
    if (folders.empty()) return "none (no --package-path, ROS_PACKAGE_PATH empty)";
    std::string s;
    for (const std::string& f : folders) s += (s.empty() ? "" : ", ") + f;
    return s;
}

// The part of `uri` after `scheme`, split at its first slash into a name and
// the rest; false when there is no name or no rest.
bool splitNamed(const std::string& uri, const std::string& scheme, std::string& name, std::string& rest) {
    const std::string tail = uri.substr(scheme.size());
    const std::size_t slash = tail.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= tail.size()) return false;
    name = tail.substr(0, slash);
    rest = tail.substr(slash + 1);
    return true;
}

}  // namespace

// An empty result covers an unreadable file, one over 1 MiB and a missing or empty name alike;
// index() then falls back on the folder's name.
std::string packageXmlName(const std::string& path) {
    std::string text;
    if (!readRegularFile(path, 1u << 20, text).ok()) return "";
    // Comments removed, then the text of the first <name> element.
    for (std::size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--", open)) {
        // The search starts after the four characters of the opening mark, so its own dashes
        // cannot close it. An unclosed comment takes the rest of the text with it.
        const std::size_t close = text.find("-->", open + 4);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
    }
    std::size_t at = 0;
    while ((at = text.find("<name", at)) != std::string::npos) {
        const std::size_t after = at + 5;
        // The next character must end the tag's name, or a longer tag such as <names> would match.
        if (after < text.size() && (text[after] == '>' || text[after] == ' ' || text[after] == '\t' ||
                                    text[after] == '\n' || text[after] == '\r')) {
            const std::size_t gt = text.find('>', after);
            if (gt == std::string::npos) return "";
            // An element closed in its own tag, as in <name />, has no text.
            if (text[gt - 1] == '/') return "";
            const std::size_t end = text.find("</name>", gt);
            if (end == std::string::npos) return "";
            return trimmed(text.substr(gt + 1, end - gt - 1));
        }
        at = after;
    }
    return "";
}

// `folders` goes in first, so its entries win over those of `rosPackagePath` when a name occurs in
// both.
PackagePaths::PackagePaths(const std::string& folders, const std::string& rosPackagePath) {
    splitInto(folders, folders_);
    splitInto(rosPackagePath, folders_);
}

PackagePaths PackagePaths::fromEnvironment(const std::string& folders) {
    // getenv returns null for an unset variable, which a std::string must not be built from.
    const char* ros = std::getenv("ROS_PACKAGE_PATH");
    return PackagePaths(folders, ros ? ros : "");
}

// Const because lookups call it, it fills members that serve as a cache. Folders added to the disk
// after the first call are not seen.
void PackagePaths::index() const {
    if (indexed_) return;
    indexed_ = true;
    std::set<std::pair<dev_t, ino_t>> seen;  // folders reached twice through links are walked once
    struct Walker {
        const PackagePaths& self;
        std::set<std::pair<dev_t, ino_t>>& seen;
        void walk(const std::string& dir, int depth) {
            struct stat st;
            if (depth > MAX_DEPTH || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
            // Device and inode identify a folder whatever path leads to it, which also ends loops
            // made by symbolic links.
            if (!seen.insert({st.st_dev, st.st_ino}).second) return;
            const std::string xml = dir + "/package.xml";
            if (isFile(xml)) {
                std::string name = packageXmlName(xml);
                if (name.empty()) name = baseName(dir);
                self.packages_.emplace(name, dir);
                return;  // packages do not nest
            }
            // A folder with either marker is left out together with all below it.
            if (isFile(dir + "/CATKIN_IGNORE") || isFile(dir + "/COLCON_IGNORE")) return;
            // Entered before its children, so an outer folder wins over an inner one of the same
            // name.
            self.plainFolders_.emplace(baseName(dir), dir);
            DIR* d = ::opendir(dir.c_str());
            if (!d) return;
            // Names are gathered and the directory closed before descending, so that only one is
            // open at a time however deep the walk goes.
            std::vector<std::string> children;
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') children.emplace_back(e->d_name);
            ::closedir(d);
            // readdir gives no fixed order; sorting makes the winner among equal names the same on
            // every run.
            std::sort(children.begin(), children.end());
            for (const std::string& c : children) {
                const std::string child = dir + "/" + c;
                if (isDirectory(child)) walk(child, depth + 1);
            }
        }
    } walker{*this, seen};
    for (const std::string& root : folders_) walker.walk(root, 0);
}

std::string PackagePaths::findFolder(const std::string& name, bool packages) const {
    index();
    const auto& first = packages ? packages_ : plainFolders_;
    const auto& second = packages ? plainFolders_ : packages_;
    auto found = first.find(name);
    if (found != first.end()) return found->second;
    found = second.find(name);
    if (found != second.end()) return found->second;
    return "";
}

std::string PackagePaths::findPackage(const std::string& name) const {
    return findFolder(name, true);
}

// `path` is set only once the file is known to exist.
Status PackagePaths::resolve(const std::string& uri, const std::string& base, std::string& path) const {
    const bool isPackage = uri.rfind("package://", 0) == 0;
    const bool isModel = uri.rfind("model://", 0) == 0;
    std::string found;
    if (isPackage || isModel) {
        std::string name, rest;
        if (!splitNamed(uri, isPackage ? "package://" : "model://", name, rest))
            return Status::failure(uri + ": names no " + (isPackage ? "package" : "model") + " and file");
        const std::string folder = findFolder(name, isPackage);
        if (folder.empty())
            return Status::failure(uri + ": no " + (isPackage ? "package" : "model") + " called " + name +
                                   " in the folders searched: " + joined(folders_));
        found = folder + "/" + rest;
        if (!isFile(found))
            return Status::failure(uri + ": no file " + found + " (" + (isPackage ? "package" : "model") +
                                   " " + name + " found at " + folder + ")");
        path = found;
        return Status();
    }
    std::string rest = uri;
    if (uri.rfind("file://", 0) == 0) rest = uri.substr(7);
    if (rest.empty()) return Status::failure(uri + ": names no file");
    if (rest.find("://") != std::string::npos)
        return Status::failure(uri + ": a URI scheme that is not read");
    // Absolute paths ignore `base`: with base "/robots", "arm/a.stl" becomes "/robots/arm/a.stl"
    // and "/tmp/a.stl" stays. With an empty base a relative path is left to the working directory.
    found = rest[0] == '/' || base.empty() ? rest : base + "/" + rest;
    if (!isFile(found)) return Status::failure(uri + ": no file " + found);
    path = found;
    return Status();
}

}  // namespace quorel::meshes
