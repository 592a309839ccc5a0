// Watching the scene file for new versions, through inotify on its folder
// (editors often write a new file and rename it over the old one, which a
// watch on the file itself would lose).
#pragma once

#include <string>

class FileWatch {
  public:
    // Watches the folder of `path` for that name being written, moved in,
    // moved away or removed. ok() is false when inotify refuses.
    explicit FileWatch(const std::string& path);

    // Closes the inotify descriptor.
    ~FileWatch();

    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool ok() const { return fd_ >= 0 && watch_ >= 0; }

    // The descriptor to poll for reading.
    int fd() const { return fd_; }

    // Reads every pending event without blocking. Returns whether one of them
    // concerned the file: closed after writing, moved in, moved away or
    // removed. Sets folderGone when the folder itself went away (nothing more
    // will be reported).
    bool readEvents(bool& folderGone);

  private:
    int fd_ = -1;
    int watch_ = -1;
    std::string name_;
};
