#include "cull/cull_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "cull/flags.h"

namespace quorel {

namespace {

using Bound = CullIndex::Bound;

// Largest coordinate or radius for which a bound is usable. Below it the
// float sums of a sphere test cannot overflow, and their rounding stays
// within BOUND_MARGIN of their size (the same bound applies to the planes,
// see CullVolume::bounded).
constexpr double MODERATE = 1e18;

// Relative margin kept between a bound and a plane, far above the rounding
// of a float sphere test (a few parts in 1e7 of its terms).
constexpr double BOUND_MARGIN = 1e-6;

// An index made like an earlier one keeps its order while its leaves spread
// no wider than this many times as wide in all as when it was sorted.
constexpr double REORDER_SPREAD = 1.5;

// Bit p of a plane set stands for plane p of the volume.
constexpr unsigned ALL_PLANES = (1u << FRUSTUM_PLANE_COUNT) - 1;

// Bits of each coordinate in a position along the curve.
constexpr int CURVE_BITS = 10;
constexpr double CURVE_STEPS = (1 << CURVE_BITS) - 1;

// Bits of a digit of the radix sort of positions along the curve.
constexpr int RADIX_BITS = 8;
constexpr std::size_t RADIX_BUCKETS = std::size_t{1} << RADIX_BITS;

bool moderate(double v) {
    return std::fabs(v) <= MODERATE;  // false for NaN too
}

// The low CURVE_BITS bits of x, spread to every third bit.
std::uint64_t spreadBits(std::uint64_t x) {
    x &= (1u << CURVE_BITS) - 1;
    x = (x | x << 16) & 0x030000FFull;
    x = (x | x << 8) & 0x0300F00Full;
    x = (x | x << 4) & 0x030C30C3ull;
    x = (x | x << 2) & 0x09249249ull;
    return x;
}

// The elements in the order of their centres along the curve: each centre
// is placed on a grid of 2^CURVE_BITS steps a side over the box of the
// moderate centres, and the grid positions are interleaved bit by bit.
// Centres that are not moderate come first; elements at the same place keep
// their order.
std::vector<std::uint32_t> curveOrder(const float* spheres, std::size_t count) {
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = std::numeric_limits<double>::max();
        high[k] = -std::numeric_limits<double>::max();
    }
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            const double c = spheres[i * SPHERE_FLOATS + k];
            if (!moderate(c)) continue;
            low[k] = std::min(low[k], c);
            high[k] = std::max(high[k], c);
        }
    double scale[3];
    for (int k = 0; k < 3; ++k) scale[k] = high[k] > low[k] ? CURVE_STEPS / (high[k] - low[k]) : 0.0;
    // Each element as its position along the curve above its index, sorted
    // by a stable least-significant-digit radix sort of the positions; a
    // digit the same for every element is skipped.
    std::vector<std::uint64_t> items(count), spare(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t key = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = spheres[i * SPHERE_FLOATS + k];
            const double step =
                moderate(c) ? std::min(CURVE_STEPS, std::max(0.0, (c - low[k]) * scale[k])) : 0;
            key |= spreadBits(static_cast<std::uint64_t>(step)) << k;
        }
        items[i] = key << 32 | i;
    }
    for (int shift = 32; shift < 32 + 3 * CURVE_BITS; shift += RADIX_BITS) {
        std::size_t bucket[RADIX_BUCKETS] = {};
        for (std::uint64_t item : items) ++bucket[(item >> shift) & (RADIX_BUCKETS - 1)];
        if (std::find(bucket, bucket + RADIX_BUCKETS, count) != bucket + RADIX_BUCKETS) continue;
        std::size_t at = 0;
        for (std::size_t& b : bucket) {
            const std::size_t n = b;
            b = at;
            at += n;
        }
        for (std::uint64_t item : items) spare[bucket[(item >> shift) & (RADIX_BUCKETS - 1)]++] = item;
        items.swap(spare);
    }
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(items[i]);
    return order;
}

// Floats of a leaf's spheres.
constexpr std::size_t LEAF_FLOATS = SPHERE_FLOATS * CULL_LEAF_SIZE;

// Sets the margin of a bound from its size.
void sizeMargin(Bound& b) {
    const double size = std::fabs(b.centre[0]) + std::fabs(b.centre[1]) + std::fabs(b.centre[2]) + b.half[0] +
                        b.half[1] + b.half[2];
    b.margin = BOUND_MARGIN * size;
}

// The bound of the first `count` spheres of a leaf.
Bound boundLeaf(const float* leaf, std::size_t count) {
    Bound b;
    if (count == 0) return b;
    const float* r = leaf + 3 * CULL_LEAF_SIZE;
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) low[k] = high[k] = leaf[k * CULL_LEAF_SIZE];
    b.minRadius = b.maxRadius = r[0];
    bool usable = true;
    for (std::size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double c = leaf[k * CULL_LEAF_SIZE + i];
            usable &= moderate(c);
            low[k] = std::min(low[k], c);
            high[k] = std::max(high[k], c);
        }
        usable &= moderate(r[i]);
        b.minRadius = std::min(b.minRadius, double(r[i]));
        b.maxRadius = std::max(b.maxRadius, double(r[i]));
    }
    for (int k = 0; k < 3; ++k) {
        b.centre[k] = 0.5 * (low[k] + high[k]);
        // The larger side, so the centre's rounding cuts no extreme centre off.
        b.half[k] = std::max(high[k] - b.centre[k], b.centre[k] - low[k]);
    }
    b.usable = usable;  // false as well when a value is NaN
    sizeMargin(b);
    return b;
}

// A bound holding every sphere that any of the `count` bounds holds; usable
// only when every one of them is.
Bound mergeBounds(const Bound* bounds, std::size_t count) {
    Bound b;
    if (count == 0) return b;
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = bounds[0].centre[k] - bounds[0].half[k];
        high[k] = bounds[0].centre[k] + bounds[0].half[k];
    }
    b.minRadius = bounds[0].minRadius;
    b.maxRadius = bounds[0].maxRadius;
    bool usable = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Bound& c = bounds[i];
        usable &= c.usable;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c.centre[k] - c.half[k]);
            high[k] = std::max(high[k], c.centre[k] + c.half[k]);
        }
        b.minRadius = std::min(b.minRadius, c.minRadius);
        b.maxRadius = std::max(b.maxRadius, c.maxRadius);
    }
    for (int k = 0; k < 3; ++k) {
        b.centre[k] = 0.5 * (low[k] + high[k]);
        b.half[k] = std::max(high[k] - b.centre[k], b.centre[k] - low[k]);
    }
    b.usable = usable;
    sizeMargin(b);
    return b;
}

}  // namespace

CullIndex::CullIndex(const float* spheres, std::size_t count, const CullIndex* like) {
    if (like && like->size() == count) {
        order_ = like->order_;
        if (bound(spheres) <= REORDER_SPREAD * order_->spread) return;
    }
    order_ = sortedOrder(spheres, count);
    bound(spheres);
}

std::shared_ptr<const CullIndex::Order> CullIndex::sortedOrder(const float* spheres, std::size_t count) {
    auto order = std::make_shared<Order>();
    order->ids = curveOrder(spheres, count);
    // Within a leaf the spheres go in creation order, so that the flags of
    // a leaf's spheres in view are set a run of elements at a time.
    for (std::size_t first = 0; first < count; first += CULL_LEAF_SIZE)
        std::sort(order->ids.begin() + first, order->ids.begin() + std::min(count, first + CULL_LEAF_SIZE));
    CullIndex sorted;
    sorted.order_ = order;
    order->spread = sorted.bound(spheres);
    order->runs.resize(sorted.levels_.size());
    makeLeafRuns(*order);
    for (std::size_t level = 1; level < sorted.levels_.size(); ++level)
        makeNodeRuns(*order, level, sorted.levels_[level - 1]);
    return order;
}

double CullIndex::bound(const float* spheres) {
    const std::vector<std::uint32_t>& ids = order_->ids;
    const std::size_t count = ids.size();
    const std::size_t leafCount = (count + CULL_LEAF_SIZE - 1) / CULL_LEAF_SIZE;
    spheres_.resize(leafCount * LEAF_FLOATS);
    for (std::size_t i = 0; i < leafCount * CULL_LEAF_SIZE; ++i) {
        float* leaf = spheres_.data() + i / CULL_LEAF_SIZE * LEAF_FLOATS + i % CULL_LEAF_SIZE;
        const float none[SPHERE_FLOATS] = {0, 0, 0, -std::numeric_limits<float>::infinity()};
        const float* s = i < count ? spheres + std::size_t{ids[i]} * SPHERE_FLOATS : none;
        for (std::size_t k = 0; k < SPHERE_FLOATS; ++k) leaf[k * CULL_LEAF_SIZE] = s[k];
    }
    levels_.clear();
    std::vector<Bound> leaves;
    leaves.reserve(leafCount);
    double spread = 0;
    for (std::size_t first = 0; first < count; first += CULL_LEAF_SIZE) {
        leaves.push_back(boundLeaf(spheres_.data() + first / CULL_LEAF_SIZE * LEAF_FLOATS,
                                   std::min(CULL_LEAF_SIZE, count - first)));
        const Bound& b = leaves.back();
        if (b.usable) spread += b.half[0] + b.half[1] + b.half[2];
    }
    levels_.push_back(std::move(leaves));
    while (levels_.back().size() > CULL_FANOUT) {
        const std::vector<Bound>& below = levels_.back();
        std::vector<Bound> above;
        for (std::size_t first = 0; first < below.size(); first += CULL_FANOUT)
            above.push_back(mergeBounds(below.data() + first, std::min(CULL_FANOUT, below.size() - first)));
        levels_.push_back(std::move(above));
    }
    makeGroups();
    return spread;
}

// Each bound in floats, widened so that it still holds every sphere the
// double bound holds, and with a margin twice the double one (plus a part of
// the largest radius): the float test of a bound then rounds by less than
// that extra margin, a few parts in 1e7 of its terms, and a node it decides
// is decided as each of its spheres alone would be.
void CullIndex::makeGroups() {
    groups_.assign(levels_.size(), {});
    reach_ = rounding_ = 0;
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        const std::vector<Bound>& nodes = levels_[level];
        for (std::size_t first = 0; first < nodes.size(); first += CULL_FANOUT) {
            Group g{};
            g.count = static_cast<std::uint32_t>(std::min(CULL_FANOUT, nodes.size() - first));
            for (std::size_t i = 0; i < g.count; ++i) {
                const Bound& n = nodes[first + i];
                if (!n.usable) continue;  // left at zero, its answer unread
                g.usable |= 1u << i;
                for (int k = 0; k < 3; ++k) {
                    const float c = static_cast<float>(n.centre[k]);
                    g.centre[k][i] = c;
                    g.half[k][i] = roundUpToFloat(n.half[k] + std::fabs(double(c) - n.centre[k]));
                }
                const double margin = 2 * n.margin + BOUND_MARGIN * n.maxRadius;
                for (int k = 0; k < 3; ++k) reach_ = std::max(reach_, std::fabs(n.centre[k]) + n.half[k]);
                rounding_ = std::max(rounding_, margin);
                g.high[i] = roundUpToFloat(n.maxRadius + margin);
                g.low[i] = roundDownToFloat(n.minRadius - margin);
            }
            groups_[level].push_back(g);
        }
    }
}

void CullIndex::makeLeafRuns(Order& order) {
    // A leaf's ids are in creation order already (sortedOrder()).
    Runs& out = order.runs[0];
    for (std::size_t first = 0; first < order.ids.size(); first += CULL_LEAF_SIZE) {
        out.begin.push_back(out.runs.size());
        const std::size_t n = std::min(CULL_LEAF_SIZE, order.ids.size() - first);
        const std::uint32_t* ids = order.ids.data() + first;
        for (std::size_t i = 0; i < n; ++i)
            if (i > 0 && ids[i] == ids[i - 1] + 1)
                ++out.runs.back().count;
            else
                out.runs.push_back({ids[i], 1});
    }
    out.begin.push_back(out.runs.size());
}

// The runs of a node are its children's, in order and joined where one
// ends where the next begins.
void CullIndex::makeNodeRuns(Order& order, std::size_t level, const std::vector<Bound>& children) {
    const Runs& below = order.runs[level - 1];
    Runs& out = order.runs[level];
    std::vector<Run> runs;
    for (std::size_t first = 0; first < children.size(); first += CULL_FANOUT) {
        const std::size_t end = std::min(children.size(), first + CULL_FANOUT);
        runs.assign(below.runs.begin() + below.begin[first], below.runs.begin() + below.begin[end]);
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
        out.begin.push_back(out.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (i > 0 && runs[i].first == out.runs.back().first + out.runs.back().count)
                out.runs.back().count += runs[i].count;
            else
                out.runs.push_back(runs[i]);
    }
    out.begin.push_back(out.runs.size());
}

void CullIndex::markVisible(const CullVolume& volume, std::uint8_t* visible) const {
    markAll(volume, visible, nullptr);
}

void CullIndex::markAll(const CullVolume& volume, std::uint8_t* visible, Recording* recording) const {
    if (volume.everything) {
        setFlagRun(visible, 0, size());
        return;
    }
    if (size() > 0) visitGroup(volume, groups_.size() - 1, 0, ALL_PLANES, visible, recording);
}

double CullIndex::distanceMoved(const CullVolume& volume, const CullMemory& memory) const {
    double moved = 0, margin = 0;
    for (std::size_t p = 0; p < FRUSTUM_PLANE_COUNT; ++p) {
        const float* now = volume.planes[p];
        const float* then = memory.planes[p];
        const double turn = std::fabs(double(now[0]) - then[0]) + std::fabs(double(now[1]) - then[1]) +
                            std::fabs(double(now[2]) - then[2]);
        moved = std::max(moved, turn * reach_ + std::fabs(double(now[3]) - then[3]));
        margin = std::max(margin, double(volume.boundMargins[p]));
    }
    // Twice the rounding: that of the decision made then is in the slack,
    // that of a test made now is not, and the sums above round too.
    return moved * (1 + BOUND_MARGIN) + 2 * (rounding_ + margin);
}

// The decisions of the cull in memory stand for every sphere of a decided
// group: a sphere was outside (or inside) a plane by at least the group's
// slack, and no point of a usable node's box is nearer to or farther from
// a plane now than then by more than distanceMoved(). The leaves tested
// sphere by sphere, against the planes their groups crossed, are all that
// can differ.
void CullIndex::markVisibleNear(const std::shared_ptr<const CullIndex>& index, const CullVolume& volume,
                                CullMemory& memory) {
    const CullIndex& self = *index;
    const bool same = !memory.index.owner_before(index) && !index.owner_before(memory.index);
    const std::size_t bytes = flagBytes(self.size());
    const bool near =
        same && memory.slack > 0 && memory.visible.size() == bytes && volume.bounded && !volume.everything;
    const double moved = near ? self.distanceMoved(volume, memory) : 0;
    if (near && moved < memory.slack) {
        // A leaf whose every answer lay farther from changing than the
        // planes have moved keeps its flags; one tested again holds flags
        // of this volume, not of the memory's, and is tested from now on.
        for (CullLeaf& entry : memory.leaves) {
            if (entry.slack < 0) entry.slack = self.leafSlack(memory, entry);
            if (entry.slack > moved) continue;
            self.markLeaf(volume, entry.leaf, entry.planes, memory.visible.data());
            entry.slack = 0;
        }
        return;
    }
    memory.visible.assign(bytes, 0);
    memory.index = index;
    memory.leaves.clear();
    memory.slack = 0;
    std::memcpy(memory.planes, volume.planes, sizeof memory.planes);
    // A sphere's test rounds by less than a node's may (rounding_) and its
    // plane's offset's margin.
    memory.rounding =
        self.rounding_ + *std::max_element(std::begin(volume.boundMargins), std::end(volume.boundMargins));
    // Only the groups of a bounded volume are decided by their bounds.
    const bool decides = volume.bounded && !volume.everything;
    Recording recording{std::numeric_limits<double>::infinity(), &memory.leaves};
    self.markAll(volume, memory.visible.data(), decides ? &recording : nullptr);
    if (decides) memory.slack = recording.slack;
}

// The nodes of group `group` of level `level` (nodes group * CULL_FANOUT
// on), whose spheres lie inside every plane not in `planes`, tested together
// a plane at a time, as a leaf's spheres are. A node is outside when every
// centre is farther than the largest radius (and the margin) outside one
// plane; inside when every centre is deeper than the smallest radius inside
// each; else every plane it may cross is tested again below it. A node
// whose bound is unusable, or any node of a volume that is not `bounded`,
// may cross every plane of `planes`.
void CullIndex::visitGroup(const CullVolume& volume, std::size_t level, std::size_t group, unsigned planes,
                           std::uint8_t* visible, Recording* recording) const {
    const Group& g = groups_[level][group];
    // Lanes as wide as the floats, so that several nodes go at a time. A
    // node is outside a plane when every centre lies beyond it by more than
    // the largest radius and the margin (how far beyond: `beyond`, over 0),
    // inside it when every centre lies within it by more than the smallest
    // radius and the margin (`within`, over 0). Each node keeps how far
    // outside the plane it is farthest outside of (outBy) and how far
    // inside the plane it is nearest to of those it lies wholly inside
    // (inBy): what its decisions would bear of the planes moving.
    std::int32_t across[CULL_FANOUT] = {};
    float outBy[CULL_FANOUT], inBy[CULL_FANOUT];
    std::fill_n(outBy, CULL_FANOUT, -std::numeric_limits<float>::infinity());
    std::fill_n(inBy, CULL_FANOUT, std::numeric_limits<float>::infinity());
    if (volume.bounded) {
        for (unsigned rest = planes; rest != 0; rest &= rest - 1) {
            const int p = __builtin_ctz(rest);
            const float* n = volume.planes[p];
            const float a = n[0], b = n[1], c = n[2], d = n[3];
            const float ma = std::fabs(a), mb = std::fabs(b), mc = std::fabs(c);
            const float margin = volume.boundMargins[p];
            for (std::size_t i = 0; i < CULL_FANOUT; ++i) {
                const float distance = a * g.centre[0][i] + b * g.centre[1][i] + c * g.centre[2][i] + d;
                const float extent = ma * g.half[0][i] + mb * g.half[1][i] + mc * g.half[2][i];
                const float beyond = (distance - extent) - (g.high[i] + margin);
                const float within = (g.low[i] - margin) - (distance + extent);
                outBy[i] = std::max(outBy[i], beyond);
                across[i] |= static_cast<std::int32_t>(!(within > 0)) << p;
                inBy[i] = std::min(inBy[i], within > 0 ? within : std::numeric_limits<float>::infinity());
            }
        }
    }
    bool outside[CULL_FANOUT];
    for (std::size_t i = 0; i < CULL_FANOUT; ++i) outside[i] = outBy[i] > 0;
    if (recording) {
        const std::uint32_t usable = volume.bounded ? g.usable : 0;
        float least = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < CULL_FANOUT; ++i) {
            const float bears = outside[i] ? outBy[i] : inBy[i];
            least = std::min(least, (usable >> i) & 1u ? bears : std::numeric_limits<float>::infinity());
        }
        recording->slack = std::min(recording->slack, double(least));
    }
    // The nodes to go through: those of the group, less the usable ones
    // found outside.
    std::uint32_t left = g.count == 32 ? ~0u : (1u << g.count) - 1;
    const std::uint32_t usable = volume.bounded ? g.usable : 0;
    for (std::size_t i = 0; i < CULL_FANOUT; ++i) left &= ~((std::uint32_t(outside[i]) << i) & usable);
    const Runs& runs = order_->runs[level];
    for (; left != 0; left &= left - 1) {
        const int i = __builtin_ctz(left);
        const unsigned crossed = (usable >> i) & 1u ? static_cast<unsigned>(across[i]) : planes;
        const std::size_t node = group * CULL_FANOUT + static_cast<std::size_t>(i);
        if (crossed == 0) {
            for (std::size_t r = runs.begin[node]; r < runs.begin[node + 1]; ++r)
                setFlagRun(visible, runs.runs[r].first, runs.runs[r].count);
        } else if (level == 0) {
            markLeaf(volume, node, crossed, visible);
            // An unusable leaf's spheres lie beyond what distanceMoved()
            // bounds: it is tested every time.
            if (recording)
                recording->leaves->push_back(
                    {static_cast<std::uint32_t>(node), crossed, (usable >> i) & 1u ? -1.0f : 0.0f});
        } else {
            visitGroup(volume, level - 1, node, crossed, visible, recording);
        }
    }
}

// The spheres of leaf `leaf` tested against the planes in `planes` only,
// one plane at a time: each plane's sum is the very one sphereMeetsVolume()
// computes, and the other planes hold every one of them inside. Writes
// every flag of the leaf's spheres, those that do not meet it cleared.
void CullIndex::markLeaf(const CullVolume& volume, std::size_t leaf, unsigned planes,
                         std::uint8_t* visible) const {
    const float* x = spheres_.data() + leaf * LEAF_FLOATS;
    const float* y = x + CULL_LEAF_SIZE;
    const float* z = y + CULL_LEAF_SIZE;
    const float* r = z + CULL_LEAF_SIZE;
    std::uint8_t meets[CULL_LEAF_SIZE];
    std::fill_n(meets, CULL_LEAF_SIZE, std::uint8_t{1});
    for (unsigned rest = planes; rest != 0; rest &= rest - 1) {
        const float* n = volume.planes[__builtin_ctz(rest)];
        const float a = n[0], b = n[1], c = n[2], d = n[3];
        for (std::size_t i = 0; i < CULL_LEAF_SIZE; ++i)
            meets[i] &= static_cast<std::uint8_t>(!(a * x[i] + b * y[i] + c * z[i] + d > r[i]));
    }
    // The answers as bits, eight bytes of 0 or 1 at a time: the product puts
    // byte k's bit at bit 56 + k, and no two of its terms share a bit.
    static_assert(CULL_LEAF_SIZE % 8 == 0 && CULL_LEAF_SIZE <= 64, "a leaf's answers fit one word");
    std::uint64_t in = 0;
    for (std::size_t w = 0; w < CULL_LEAF_SIZE / 8; ++w) {
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < 8; ++k) bytes |= std::uint64_t{meets[8 * w + k]} << (8 * k);
        in |= (bytes * 0x0102040810204080ull) >> 56 << (8 * w);
    }
    const std::size_t first = leaf * CULL_LEAF_SIZE, n = std::min(CULL_LEAF_SIZE, size() - first);
    if (n < 64) in &= (std::uint64_t{1} << n) - 1;
    // Bit k of `in` is the leaf's k-th sphere, and its spheres are the
    // leaf's runs back to back.
    const Runs& runs = order_->runs[0];
    for (std::size_t r = runs.begin[leaf]; r < runs.begin[leaf + 1]; ++r) {
        const Run run = runs.runs[r];
        writeFlagBitsAt(visible, run.first, run.count, in);
        in = run.count >= 64 ? 0 : in >> run.count;
    }
}

// The least distance between a sphere's sum (as markLeaf() computes it) and
// its radius, over the leaf's spheres and the planes it was tested against,
// less what the sum may have rounded by then: a sphere whose sum is now
// within distanceMoved() of the exact one then answers as it did. The
// padding of a short last leaf lies infinitely far from every plane.
float CullIndex::leafSlack(const CullMemory& memory, const CullLeaf& entry) const {
    const float* x = spheres_.data() + entry.leaf * LEAF_FLOATS;
    const float* y = x + CULL_LEAF_SIZE;
    const float* z = y + CULL_LEAF_SIZE;
    const float* r = z + CULL_LEAF_SIZE;
    float least = std::numeric_limits<float>::infinity();
    for (unsigned rest = entry.planes; rest != 0; rest &= rest - 1) {
        const float* n = memory.planes[__builtin_ctz(rest)];
        const float a = n[0], b = n[1], c = n[2], d = n[3];
        for (std::size_t i = 0; i < CULL_LEAF_SIZE; ++i)
            least = std::min(least, std::fabs((a * x[i] + b * y[i] + c * z[i] + d) - r[i]));
    }
    // The float difference rounds by half a unit of its last place at most.
    const double slack = double(least) * (1 - 1e-6) - memory.rounding;
    return slack > 0 ? roundDownToFloat(slack) : 0;
}

}  // namespace quorel
