// An index of bounding spheres for culling: which of them meet a view volume,
// decided for whole groups of neighbours at once where a group lies wholly
// inside or outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cull/culling.h"

namespace quorel {

// Spheres a leaf of the index holds.
constexpr std::size_t CULL_LEAF_SIZE = 16;

// Leaves (or nodes) a node of the level above holds.
constexpr std::size_t CULL_FANOUT = 8;
static_assert(CULL_FANOUT <= 32, "a group's usable bits fit one word");

class CullIndex;

// A leaf a cull tested sphere by sphere: the planes it was tested against,
// and how far from changing its spheres' answers lay then (measured when a
// later cull first needs it; 0 once its flags are no longer those of that
// cull, or when they cannot be kept).
struct CullLeaf {
    std::uint32_t leaf;
    std::uint32_t planes;
    float slack;  // below 0: not measured yet
};

// What a cull leaves for the next one of the same viewer (see
// CullIndex::markVisibleNear()): the flags of the spheres that met its
// volume, and, for the index and the volume its groups were decided for
// last, how far from its planes every decided group lay and which leaves
// were tested sphere by sphere.
// Written and read by the index only, apart from `visible`.
struct CullMemory {
    std::vector<std::uint8_t> visible;  // flagBytes(size()) bytes of flags (flags.h)
    std::weak_ptr<const CullIndex> index;
    float planes[FRUSTUM_PLANE_COUNT][4] = {};
    double rounding = 0;  // what a sphere's test against those planes may round by
    double slack = 0;     // 0: nothing to go on
    std::vector<CullLeaf> leaves;

    // Makes the next cull a whole one.
    void forget() { slack = 0; }
};

// The spheres are put in the order of a curve that runs through space
// (Morton order over their centres), so that neighbours in that order are
// neighbours in space whatever order the elements were made in; runs of
// CULL_LEAF_SIZE of them are the leaves (inside a leaf, in creation order,
// so that its spheres in view are flagged a run of elements at a time),
// runs of CULL_FANOUT leaves the nodes above, and so on up to a level of at
// most CULL_FANOUT nodes. Every leaf and node has a bound of the spheres
// under it. Immutable once built, so any number of threads may cull with it
// at once.
class CullIndex {
  public:
    // The index of `count` spheres (SPHERE_FLOATS floats each, back to
    // back); sphere i stands for element i. With `like`, an index of as many
    // spheres made before (of an earlier state of the same scene), its order
    // is kept instead of sorting the spheres again, unless the groups it
    // makes of these spheres have grown too far apart: then, or without
    // `like`, the spheres are sorted. Any order gives the same flags; a good
    // one only decides more of them a group at a time.
    CullIndex(const float* spheres, std::size_t count, const CullIndex* like = nullptr);

    // Number of spheres indexed.
    std::size_t size() const { return order_->ids.size(); }

    // Sets the flag (flags.h) of every sphere that meets the volume in
    // `visible`, which holds flagBytes(size()) bytes all clear. The spheres
    // set are exactly those for which
    // sphereMeetsVolume() holds, rounding included: a group is decided by its
    // bound only where every sphere alone would be decided alike.
    void markVisible(const CullVolume& volume, std::uint8_t* visible) const;

    // Sets memory.visible to the flags markVisible() sets in flags all
    // clear, for `index`. When memory holds a cull of this very index for
    // a volume whose planes are near enough to these that every group it
    // decided at once is decided alike (no plane has moved, anywhere in
    // the index's bounds, by as much as the nearest such group lay from
    // it), only the leaves it tested sphere by sphere are tested again, and
    // of those only the ones with a sphere that lay nearer to changing its
    // answer than the planes have moved; else the whole index is, and
    // memory then holds this cull.
    static void markVisibleNear(const std::shared_ptr<const CullIndex>& index, const CullVolume& volume,
                                CullMemory& memory);

    // A box (in doubles) around the centres of some spheres, with the
    // smallest and largest of their radii. `usable` is false when the spheres
    // are not all finite and of a moderate size: each of them must then be
    // tested on its own.
    struct Bound {
        double centre[3] = {0, 0, 0};
        double half[3] = {0, 0, 0};  // half the box's extent on each axis
        double minRadius = 0;
        double maxRadius = 0;
        double margin = 0;  // kept from every plane for the rounding of tests of the size of these numbers
        bool usable = false;
    };

  private:
    CullIndex() = default;

    // A run of elements in creation order: first, first + 1, ...
    struct Run {
        std::uint32_t first;
        std::uint32_t count;
    };

    // The elements of each leaf or node of a level, as runs in creation
    // order, so that a group wholly in view is marked a run at a time rather
    // than an element at a time.
    struct Runs {
        std::vector<Run> runs;
        std::vector<std::size_t> begin;  // runs of node g: begin[g] to begin[g + 1]
    };

    // The order of the spheres along the curve, with what follows from it
    // alone; shared by the indexes of a scene's later states that keep it.
    struct Order {
        std::vector<std::uint32_t> ids;  // the element of each sphere, in the curve's order
        std::vector<Runs> runs;          // of each level
        double spread = 0;               // of the leaves when the spheres were sorted
    };

    static std::shared_ptr<const Order> sortedOrder(const float* spheres, std::size_t count);
    // Copies the spheres in the order and bounds the leaves and the nodes;
    // returns the spread of the leaves, the sum of their boxes' extents.
    double bound(const float* spheres);
    static void makeLeafRuns(Order& order);
    static void makeNodeRuns(Order& order, std::size_t level, const std::vector<Bound>& children);
    void makeGroups();
    // What a cull records for the next (nullptr: nothing).
    struct Recording {
        double slack;
        std::vector<CullLeaf>* leaves;
    };
    // markVisible(), recording for the next cull when `recording` is given.
    void markAll(const CullVolume& volume, std::uint8_t* visible, Recording* recording) const;
    void visitGroup(const CullVolume& volume, std::size_t level, std::size_t group, unsigned planes,
                    std::uint8_t* visible, Recording* recording) const;
    // How far the planes of `volume` lie from memory's anywhere in the
    // bounds of usable nodes, with the rounding of a test added.
    double distanceMoved(const CullVolume& volume, const CullMemory& memory) const;
    void markLeaf(const CullVolume& volume, std::size_t leaf, unsigned planes, std::uint8_t* visible) const;
    // How far the answers of leaf `entry` lay from changing for memory's
    // planes.
    float leafSlack(const CullMemory& memory, const CullLeaf& entry) const;

    std::shared_ptr<const Order> order_;
    // The spheres in the curve's order, a leaf at a time: the x of its
    // CULL_LEAF_SIZE spheres, then their y, z and radii (a short last leaf
    // padded with spheres that meet no volume).
    std::vector<float> spheres_;
    std::vector<std::vector<Bound>> levels_;  // leaves first, then each level above

    // The bounds of CULL_FANOUT nodes of a level side by side in floats, so
    // that they are tested against a plane together (see makeGroups()).
    struct Group {
        float centre[3][CULL_FANOUT];
        float half[3][CULL_FANOUT];
        float low[CULL_FANOUT];   // the smallest radius less the margin
        float high[CULL_FANOUT];  // the largest radius and the margin
        std::uint32_t usable;     // bit i: node i's bound is usable
        std::uint32_t count;      // nodes in the group
    };
    std::vector<std::vector<Group>> groups_;  // of each level, as levels_
    // The largest coordinate of a point in the box of a usable node, and
    // the largest rounding a test of a sphere or a node of this index can
    // make (see distanceMoved()).
    double reach_ = 0;
    double rounding_ = 0;
};

}  // namespace quorel
