// The queries of a world: the contacts of the last step and ray casts.
#include <gtest/gtest.h>
#include <quorel/quorel.h>

#include <cmath>

#include "scenes.h"

using namespace quorel;

TEST(ContactsTest, ABoxRestingOnTheGroundHasItsWeightInItsContacts) {
    for (double mass : {0.5, 2.0}) {
        World world(0, 0, -9.81);
        testsupport::Scene scene;
        scene.planes.push_back(testsupport::makeFloor(world));
        scene.bodies.push_back(
            testsupport::makeBoxAt(world, 0.4f, 0.4f, 0.4f, static_cast<float>(mass), 0, 0, 0.2));
        // A second box, 2 units away, gives the world contacts that the query for the first box
        // must leave out.
        scene.bodies.push_back(testsupport::makeBoxAt(world, 0.4f, 0.4f, 0.4f, 1.0f, 2, 0, 0.2));
        Body& box = *scene.bodies[0];
        // Set before stepping, since the forces are those of the steps that follow.
        world.setContactForces(true);
        // Contacts come from a step, so there are none before the first, although the box already
        // touches the ground.
        EXPECT_TRUE(world.contacts().empty());
        ASSERT_TRUE(world.step(20).ok());
        const std::vector<Contact> contacts = world.contacts(box);
        ASSERT_FALSE(contacts.empty());
        double up = 0;
        for (const Contact& c : contacts) {
            EXPECT_EQ(c.a, &box);
            // The ground plane has no body, so its side of the contact is null; the normal then
            // points from the ground up to the box.
            EXPECT_EQ(c.b, nullptr);
            EXPECT_NEAR(c.normal.z, 1, 1e-9);
            EXPECT_NEAR(c.position.z, 0, 0.01);
            EXPECT_GE(c.depth, 0);
            EXPECT_TRUE(c.hasForce);
            up += c.force.z;
        }
        // The contacts share the weight, so only their sum is known: 4.905 N for 0.5 kg, within 2
        // %.
        EXPECT_NEAR(up, mass * 9.81, 0.02 * mass * 9.81) << mass << " kg";
        // The boxes do not touch each other, so each contact belongs to one box and the two lists
        // add up to the whole.
        EXPECT_EQ(world.contacts().size(), contacts.size() + world.contacts(*scene.bodies[1]).size());
    }
}

TEST(ContactsTest, ForcesAreMeasuredOnlyWhenAskedFor) {
    World world(0, 0, -9.81);
    testsupport::Scene scene;
    scene.planes.push_back(testsupport::makeFloor(world));
    scene.bodies.push_back(testsupport::makeBoxAt(world, 0.4f, 0.4f, 0.4f, 1.0f, 0, 0, 0.2));
    ASSERT_TRUE(world.step(5).ok());
    ASSERT_FALSE(world.contacts().empty());
    // Contacts are still listed without the option; only their force is marked as absent.
    for (const Contact& c : world.contacts()) EXPECT_FALSE(c.hasForce);
}

TEST(RayTest, ARayReturnsTheFirstThingItMeets) {
    World world(0, 0, -9.81);
    testsupport::Scene scene;
    scene.planes.push_back(testsupport::makeFloor(world));
    // The box spans z from 1.5 to 2.5 and the ball from 4.5 to 5.5, both above the origin. The
    // world is never stepped, so they stay there.
    scene.bodies.push_back(testsupport::makeBoxAt(world, 1, 1, 1, 1, 0, 0, 2));
    scene.bodies.push_back(testsupport::makeSphereAt(world, 0.5f, 1, 0, 0, 5));
    Body& box = *scene.bodies[0];
    Body& ball = *scene.bodies[1];
    struct Case {
        Vec3 origin, direction;
        double length;
        Body* body;
        bool ground;
        Vec3 point, normal;
    };
    // In order: down onto the ball, which hides the box; from below the ball onto the box, with a
    // direction of length 3; sideways into the box's +x face; and down at x = 3, past both, to the
    // ground.
    const Case cases[] = {
        {{0, 0, 10}, {0, 0, -1}, 100, &ball, false, {0, 0, 5.5}, {0, 0, 1}},
        {{0, 0, 4}, {0, 0, -3}, 100, &box, false, {0, 0, 2.5}, {0, 0, 1}},
        {{3, 0, 2}, {-1, 0, 0}, 100, &box, false, {0.5, 0, 2}, {1, 0, 0}},
        {{3, 0, 1}, {0, 0, -1}, 100, nullptr, true, {3, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const RayHit hit = world.castRay(c.origin, c.direction, c.length);
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.body, c.body);
        EXPECT_NEAR(hit.position.x, c.point.x, 1e-9);
        EXPECT_NEAR(hit.position.z, c.point.z, 1e-9);
        EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-9);
        EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-9);
        // Every ray stays in the plane y = 0, so x and z are enough.
        const double dx = hit.position.x - c.origin.x, dz = hit.position.z - c.origin.z;
        // The distance is in world units whatever the direction's length: the second ray gives
        // 1.5, not 0.5.
        EXPECT_NEAR(hit.distance, std::sqrt(dx * dx + dz * dz), 1e-9);
    }
    EXPECT_FALSE(world.castRay({0, 0, 10}, {0, 0, 1}, 100).hit);
    // The ball's top is 4.5 below the origin, beyond a ray of length 2.
    EXPECT_FALSE(world.castRay({0, 0, 10}, {0, 0, -1}, 2).hit);
    // A direction of zero length or a NaN coordinate gives a plain miss.
    EXPECT_FALSE(world.castRay({0, 0, 10}, {0, 0, 0}, 100).hit);
    EXPECT_FALSE(world.castRay({NAN, 0, 10}, {0, 0, -1}, 100).hit);
}
