// Poses of the scene description: a position and a unit quaternion, with the
// arithmetic the loader needs to carry frames from a file into the world.
#pragma once

namespace scene {

struct Pose {
    double position[3] = {0, 0, 0};
    double rotation[4] = {1, 0, 0, 0};  // unit quaternion w, x, y, z
};

// The pose `inner`, given in the frame of `outer`, expressed in the frame
// `outer` is given in.
Pose compose(const Pose& outer, const Pose& inner);

// The pose of the parent frame seen from the frame `p` (p composed with it
// gives the identity).
Pose inverse(const Pose& p);

// Rotates v by the unit quaternion q.
void rotate(const double q[4], const double v[3], double out[3]);

// The rotation of the unit quaternion q as a 3x3 matrix, rows first.
void rotationMatrix(const double q[4], double out[9]);

// Whether p is exactly the identity pose.
bool isIdentity(const Pose& p);

}  // namespace scene
