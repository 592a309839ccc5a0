/*
 * Reports changes to one file by watching its folder and comparing the name carried by each event.
 * The constructor splits the path and registers the watch; readEvents, called once the descriptor
 * polls readable, drains the queue into two flags.
 */
#include "file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FileWatch::FileWatch(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // a/b.sdf gives folder a and b.sdf alone gives the current folder; /b.sdf needs its own case
    // because the text before its slash is empty.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    watch_ = inotify_add_watch(fd_, folder.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR);
}

FileWatch::~FileWatch() {
    if (fd_ >= 0) close(fd_);
}

bool FileWatch::readEvents(bool& folderGone) {
    folderGone = false;
    bool concerned = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so an empty queue makes read fail with EAGAIN, which
        // ends the loop.
        if (n <= 0) break;
        // The kernel gives whole events only; each is checked against what
        // was read before its name is looked at.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (at + size > n) break;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) folderGone = true;
            if (e->len > 0 && name_ == std::string(e->name, strnlen(e->name, e->len))) concerned = true;
            // An overflow means events were lost, perhaps this file's, so it counts as a change.
            if (e->mask & IN_Q_OVERFLOW) concerned = true;
            at += size;
        }
    }
    return concerned;
}
