// A private folder for a test's files, removed with everything in it when
// the test is done.
#pragma once

#include <string>

namespace testsupport {

class TempFolder {
  public:
    // Makes a new folder under $TMPDIR (or /tmp); path() is empty if that
    // fails.
    TempFolder();

    // Removes the folder and what it holds.
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes `text` to the file `name` of the folder, replacing it, and
    // returns its path; empty when it cannot be written.
    std::string write(const std::string& name, const std::string& text) const;

    // Writes `text` to a file of another name and renames it over `name`, as
    // editors save, so that watchers see one complete new version.
    std::string replace(const std::string& name, const std::string& text) const;

    // The path of `name` in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole content of the file `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace testsupport
