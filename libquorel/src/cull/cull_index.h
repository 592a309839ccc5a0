// An index of bounding spheres for culling: which of them meet a view volume,
// decided for whole groups of neighbours at once where a group lies wholly
// inside or outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cull/culling.h"

// Spheres a leaf of the index holds.
constexpr std::size_t CULL_LEAF_SIZE = 16;

// Leaves (or nodes) a node of the level above holds.
constexpr std::size_t CULL_FANOUT = 16;

// The spheres are put in the order of a curve that runs through space
// (Morton order over their centres), so that neighbours in that order are
// neighbours in space whatever order the elements were made in; runs of
// CULL_LEAF_SIZE of them are the leaves, runs of CULL_FANOUT leaves the nodes
// above, and so on up to a level of at most CULL_FANOUT nodes. Every leaf and
// node has a bound of the spheres under it. Immutable once built, so any
// number of threads may cull with it at once.
class CullIndex {
  public:
    // The index of `count` spheres (SPHERE_FLOATS floats each, back to
    // back); sphere i stands for element i.
    CullIndex(const float* spheres, std::size_t count);

    // Number of spheres indexed.
    std::size_t size() const { return ids_.size(); }

    // Sets visible[i] to 1 for every sphere i that meets the volume, and
    // leaves the other flags as they are. The spheres set are exactly those
    // for which sphereMeetsVolume() holds, rounding included: a group is
    // decided by its bound only where every sphere alone would be decided
    // alike.
    void markVisible(const CullVolume& volume, std::uint8_t* visible) const;

    // A box (in doubles) around the centres of some spheres, with the
    // smallest and largest of their radii. `usable` is false when the spheres
    // are not all finite and of a moderate size: each of them must then be
    // tested on its own.
    struct Bound {
        double centre[3] = {0, 0, 0};
        double half[3] = {0, 0, 0};  // half the box's extent on each axis
        double minRadius = 0;
        double maxRadius = 0;
        bool usable = false;
    };

  private:
    void visit(const CullVolume& volume, std::size_t level, std::size_t node, unsigned planes,
               std::uint8_t* visible) const;
    void markLeaf(const CullVolume& volume, std::size_t first, std::size_t end, unsigned planes,
                  std::uint8_t* visible) const;

    std::vector<float> spheres_;             // in the curve's order
    std::vector<std::uint32_t> ids_;         // the element of each of them
    std::vector<std::vector<Bound>> levels_; // leaves first, then each level above
};
