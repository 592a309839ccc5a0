/*
 * Gives a test a folder of its own, made by mkdtemp in the constructor and removed recursively by
 * the destructor. path_ is the object's whole state; when it is empty the folder was not made and
 * nothing is removed.
 */
#include "temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

// Removes `path` and, for a folder, everything under it.
void removeAll(const std::string& path) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link is unlinked itself and its target outside
    // the folder survives.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Names are gathered first, so entries are not removed while the folder is being read and
        // no handle stays open during the recursion.
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        for (const std::string& n : names) removeAll(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorel-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempFolder::~TempFolder() {
    if (!path_.empty()) removeAll(path_);
}

std::string TempFolder::write(const std::string& name, const std::string& text) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write error shows in the test below.
    out.close();
    return out ? path : "";
}

std::string TempFolder::replace(const std::string& name, const std::string& text) const {
    // The new file, ".a.txt.new" for "a.txt", sits in the same folder, which keeps the rename
    // atomic.
    const std::string aside = write("." + name + ".new", text);
    if (aside.empty() || std::rename(aside.c_str(), file(name).c_str()) != 0) return "";
    return file(name);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace testsupport
