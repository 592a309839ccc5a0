// Meshes by file: a file used by many links is read and imported once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "mesh.h"

namespace quorel::meshes {

class MeshCache {
  public:
    explicit MeshCache(MeshLimits limits = MeshLimits(), int debug = 0, MeshDebugSink sink = MeshDebugSink());

    // The mesh of the file `path` at `scale`, loaded as loadMesh() does the
    // first time and shared afterwards. A file is known by its identity
    // (device, inode, size and modification time, so that a file replaced
    // or rewritten is read again) together with the scale; two paths to
    // one file share a mesh. Failures are not kept: a later call tries
    // again. Safe to call from several threads.
    Status get(const std::string& path, const double scale[3], std::shared_ptr<const Mesh>& out);

    // The mesh whose meshId() is `id`, among those loaded; null if none.
    std::shared_ptr<const Mesh> byId(std::uint64_t id) const;

    // How many times a file was read and imported (a figure for tests and
    // diagnostics).
    std::uint64_t loads() const;

    // Forgets every mesh (those handed out live on with their holders).
    void clear();

  private:
    using Key =
        std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, double, double,
                   double>;  // device, inode, size, mtime s, mtime ns, scale
    MeshLimits limits_;
    int debug_;
    MeshDebugSink sink_;
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<const Mesh>> byFile_;
    std::map<std::uint64_t, std::shared_ptr<const Mesh>> byId_;
    std::uint64_t loads_ = 0;
};

}  // namespace quorel::meshes
