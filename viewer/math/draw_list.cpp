/*
 * Turns raw record images into a decoded element list and, when batching is on, into one instance
 * array per shape, cut into segments. append drives this: it decodes the images into elements,
 * then goes through them again and sorts each by its type byte into an instance array, the index
 * list of loose records, or a joint that closes the open segment. Segments are ranges into those
 * arrays, so arrays and ranges must grow together and in record order.
 */
#include "math/draw_list.h"

namespace {

double wireDouble(const std::uint8_t* image, std::size_t offset, int i) {
    return wire::getDouble(image + offset + 8 * i);
}

// Frame rows, position and colour of the record, doubles rounded to float.
void decodePose(const std::uint8_t* image, Instance* out) {
    for (int row = 0; row < 3; ++row) {
        // The rotation is stored four doubles to a row, so entry (1, 2) is read at index 4 * 1 + 2
        // = 6 and the fourth double of each row is skipped.
        for (int column = 0; column < 3; ++column)
            out->frame[row][column] =
                static_cast<float>(wireDouble(image, ELEMENT_ROTATION_OFFSET, 4 * row + column));
        out->frame[row][3] = static_cast<float>(wireDouble(image, ELEMENT_POSITION_OFFSET, row));
    }
    for (int i = 0; i < 3; ++i) out->colour[i] = image[ELEMENT_COULEUR_OFFSET + i];
    out->colour[3] = 255;
}

void decodeSize(const std::uint8_t* image, Instance* out) {
    for (int i = 0; i < 3; ++i) out->size[i] = static_cast<float>(wireDouble(image, ELEMENT_PARAM_OFFSET, i));
}

}  // namespace

bool decodeInstance(const std::uint8_t image[ELEMENT_WIRE_SIZE], BatchShape* shape, Instance* out) {
    switch (image[ELEMENT_TYPE_OFFSET]) {
        case TYPE_BOITE:
            *shape = BATCH_BOX;
            break;
        case TYPE_SPHERE:
            *shape = BATCH_BALL;
            break;
        case TYPE_CYLINDRE:
            *shape = BATCH_CYLINDER;
            break;
        default:
            return false;
    }
    decodePose(image, out);
    decodeSize(image, out);
    return true;
}

void decodeCapsule(const std::uint8_t image[ELEMENT_WIRE_SIZE], Instance balls[2], Instance* cylinder) {
    decodePose(image, cylinder);
    decodeSize(image, cylinder);
    // Parameter 1 is the length. With a length of 3 the balls sit at -1.5 and +1.5 along the
    // frame's z axis, whose world direction is column 2 of the rotation (entries 2, 6 and 10).
    const double half = wireDouble(image, ELEMENT_PARAM_OFFSET, 1) / 2;
    for (int end = 0; end < 2; ++end) {
        // The copy gives each ball the cylinder's rotation, colour and size; just the position
        // column is replaced below.
        balls[end] = *cylinder;
        const double along = end == 0 ? -half : half;
        for (int row = 0; row < 3; ++row)
            balls[end].frame[row][3] =
                static_cast<float>(wireDouble(image, ELEMENT_POSITION_OFFSET, row) +
                                   along * wireDouble(image, ELEMENT_ROTATION_OFFSET, 4 * row + 2));
    }
}

void DrawList::clear() {
    elements.clear();
    for (auto& shape : instances) shape.clear();
    loose.clear();
    // One open segment has to remain, because append writes to segments.back() without adding one
    // first.
    segments.assign(1, Segment());
}

void DrawList::append(const std::uint8_t* images, std::size_t n) {
    // Loose entries and hinges store at + i, an index into the whole list, so they stay right when
    // several calls fill it.
    const std::size_t at = elements.size();
    elements.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) decodeElementInto(images + i * ELEMENT_WIRE_SIZE, elements[at + i]);
    if (!batched) return;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* image = images + i * ELEMENT_WIRE_SIZE;
        const std::uint8_t type = image[ELEMENT_TYPE_OFFSET];
        BatchShape shape;
        Instance instance;
        if (decodeInstance(image, &shape, &instance)) {
            instances[shape].push_back(instance);
            ++segments.back().count[shape];
        } else if (type == TYPE_CAPSULE) {
            Instance balls[2], cylinder;
            decodeCapsule(image, balls, &cylinder);
            instances[BATCH_CYLINDER].push_back(cylinder);
            instances[BATCH_BALL].push_back(balls[0]);
            instances[BATCH_BALL].push_back(balls[1]);
            ++segments.back().count[BATCH_CYLINDER];
            segments.back().count[BATCH_BALL] += 2;
        } else if (isJointType(type)) {
            // The joint closes the open segment, and the next one starts where the arrays end now.
            // For box, hinge, box the first segment gets box first 0, count 1 and hinge 1; the
            // second gets box first 1, count 1.
            segments.back().hinge = static_cast<std::int64_t>(at + i);
            Segment next;
            next.looseBegin = next.looseEnd = static_cast<std::uint32_t>(loose.size());
            for (int s = 0; s < BATCH_SHAPES; ++s)
                next.first[s] = static_cast<std::uint32_t>(instances[s].size());
            segments.push_back(next);
        } else {
            loose.push_back(static_cast<std::uint32_t>(at + i));
            segments.back().looseEnd = static_cast<std::uint32_t>(loose.size());
        }
    }
}
