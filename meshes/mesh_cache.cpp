/*
 * Serves meshes from a map keyed by what stat reports for the file plus the scale, and goes to
 * loadMesh() on a miss. What get() loads is entered in a second map as well, where byId() finds it
 * by content id. One mutex guards both maps and the load counter.
 */
#include "mesh_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quorel::meshes {

MeshCache::MeshCache(MeshLimits limits, int debug, MeshDebugSink sink)
    : limits_(limits), debug_(debug), sink_(std::move(sink)) {}

Status MeshCache::get(const std::string& path, const double scale[3], std::shared_ptr<const Mesh>& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Status::failure(path + ": " + std::strerror(errno));
    const Key key{static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                  scale[0],
                  scale[1],
                  scale[2]};
    // The lock is held through the load, so that links asking for one file
    // at once read it once.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byFile_.find(key);
    if (found != byFile_.end()) {
        out = found->second;
        return Status();
    }
    MeshOptions options;
    options.limits = limits_;
    for (int k = 0; k < 3; ++k) options.scale[k] = scale[k];
    options.debug = debug_;
    options.sink = sink_;
    // Filled in privately and shared as const only once the load succeeds, so a failure changes
    // neither the maps nor `out`.
    auto mesh = std::make_shared<Mesh>();
    // Counted before the outcome is known, so failed attempts count too.
    ++loads_;
    Status loaded = loadMesh(path, options, *mesh);
    if (!loaded.ok()) return loaded;
    std::shared_ptr<const Mesh> shared = std::move(mesh);
    byFile_.emplace(key, shared);
    // Two files with equal content have one id; emplace keeps the mesh entered first, while
    // byFile_ holds one for each file.
    byId_.emplace(shared->id, shared);
    out = std::move(shared);
    return Status();
}

std::shared_ptr<const Mesh> MeshCache::byId(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

std::uint64_t MeshCache::loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

void MeshCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // loads_ is left as it is, so the count runs on across a clear.
    byFile_.clear();
    byId_.clear();
}

}  // namespace quorel::meshes
