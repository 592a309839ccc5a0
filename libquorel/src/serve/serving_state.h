// What a Server's threads share: settings, the viewers' count and the
// snapshots.
#pragma once

#include <quorel/server.h>
#include <quorel/state_source.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "serve/mesh_provider.h"
#include "serve/serving_statistics.h"
#include "snapshot/snapshot_channel.h"

namespace quorel {

class ServingLoop;

struct ServingState {
    std::shared_ptr<SnapshotChannel> channel;
    // The source the channel is read through, held while serving.
    std::shared_ptr<StateSource> source;
    int listenFd = -1;
    unsigned short port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> maxViewers{0};
    std::atomic<std::int64_t> requestTimeoutMs{0};
    std::atomic<std::int64_t> replyProgressTimeoutMs{0};
    std::atomic<std::int64_t> firstRequestTimeoutMs{0};
    std::atomic<int> maxViewersPerAddress{0};
    std::atomic<int> viewers{0};
    // Bounds on each viewer's mesh requests asked and not yet answered in
    // full; a viewer past it is dropped.
    std::atomic<int> maxMeshRequests{256};

    // Where mesh requests are answered from; null: every id is unknown. Any
    // thread.
    std::shared_ptr<const MeshProvider> meshProvider() const { return std::atomic_load(&meshes_); }
    void setMeshProvider(std::shared_ptr<const MeshProvider> provider) {
        std::atomic_store(&meshes_, std::move(provider));
    }
    // Kept by the serving loop.
    ServingStatistics statistics{ServingStatistics::Clock::now()};
    std::unique_ptr<ServingLoop> loop;

    // Replies sent whole and bytes sent to every viewer so far.
    std::uint64_t totalReplies() const;
    std::uint64_t totalBytes() const;

    // Counts one more viewer from `address` (network order) unless that
    // address holds maxViewersPerAddress already; returns whether it did.
    bool admitAddress(std::uint32_t address);

    // Counts one viewer from `address` less.
    void releaseAddress(std::uint32_t address);

    ServingState();
    ~ServingState();

  private:
    std::shared_ptr<const MeshProvider> meshes_;
    // Viewers connected from each address; touched when viewers come and go.
    std::mutex addressLock_;
    std::unordered_map<std::uint32_t, int> perAddress_;
};

}  // namespace quorel
