import math

import numpy as np
import pytest

import quorel


def test_free_fall_follows_the_closed_form():
    g, h, n = 9.81, 0.01, 100
    with quorel.World(gravity=(0, 0, -g), time_step=h) as world:
        ball = quorel.Sphere(world, radius=0.1, position=(0, 0, 100))
        world.step(n)
        t = n * h
        # ODE's semi-implicit Euler: v first, then x with the new v.
        assert ball.position[2] == pytest.approx(100 - g * h * h * n * (n + 1) / 2, abs=1e-9)
        assert ball.position[2] == pytest.approx(100 - g * t * t / 2, abs=g * h * t)
        assert ball.linear_velocity[2] == pytest.approx(-g * t, abs=1e-9)
        assert world.time == pytest.approx(t)
        assert world.steps == n


def zero_crossings(values, h):
    times = []
    for i in range(1, len(values)):
        if values[i - 1] < 0 <= values[i]:
            times.append(h * (i - 1 + values[i - 1] / (values[i - 1] - values[i])))
    return times


def elliptic_k(k):
    """The complete elliptic integral of the first kind, by the AGM."""
    a, b = 1.0, math.sqrt(1 - k * k)
    while abs(a - b) > 1e-15:
        a, b = (a + b) / 2, math.sqrt(a * b)
    return math.pi / (2 * a)


def test_pendulum_period_is_that_of_the_physical_pendulum():
    g, h, length, r, m = 9.81, 0.001, 1.0, 0.05, 1.0
    inertia = m * length**2 + 0.4 * m * r * r
    with quorel.World(gravity=(0, 0, -g), time_step=h) as world:
        bob = quorel.Sphere(world, radius=r, mass=m, position=(0, 0, -length))
        hinge = quorel.Hinge(world, bob, anchor=(0, 0, 0), axis=(0, 1, 0))
        # A swing of about 1 rad from rest at the bottom, where the angle
        # counts from: wide enough that the bob never rests long enough at
        # a turning point for the world to put it to sleep.
        w0 = math.sqrt(2 * m * g * length * (1 - math.cos(1.0)) / inertia)
        bob.linear_velocity = (w0 * length, 0, 0)
        bob.angular_velocity = (0, -w0, 0)
        angles = []
        world.on_step(lambda: angles.append(hinge.angle))
        world.step(8000)
        crossings = zero_crossings(angles, h)
        assert len(crossings) >= 3
        period = (crossings[-1] - crossings[0]) / (len(crossings) - 1)
        amplitude = max(abs(a) for a in angles)
        expected = 4 * math.sqrt(inertia / (m * g * length)) * elliptic_k(math.sin(amplitude / 2))
        assert period == pytest.approx(expected, rel=5e-3)


def test_pd_controller_in_a_callback_holds_the_pendulum_at_its_target():
    target, kp, kd, m, g = 0.6, 50.0, 10.0, 1.0, 9.81
    with quorel.World(gravity=(0, 0, -g), time_step=0.01) as world:
        bob = quorel.Sphere(world, radius=0.1, mass=m, position=(0, 0, -1))
        hinge = quorel.Hinge(world, bob, anchor=(0, 0, 0), axis=(0, 1, 0), name="pivot")
        axis = np.array([0.0, 1.0, 0.0])

        def control():
            # PD on the angle, plus the torque that holds the weight.
            x = bob.position[0]
            torque = kp * (target - hinge.angle) - kd * hinge.angle_rate - m * g * x
            bob.add_torque(torque * axis)

        world.on_step(control)
        world.step(400)
        angles = []
        world.on_step(lambda: (control(), angles.append(hinge.angle)))
        world.step(100)
        assert np.mean(angles) == pytest.approx(target, abs=0.01)
        assert max(abs(a - target) for a in angles) < 0.03
        assert world.joint_positions()[0] == hinge.angle


def test_whole_world_arrays_round_trip():
    with quorel.World(gravity=(0, 0, 0)) as world:
        bodies = [quorel.Box(world, position=(i, 0, 0)) for i in range(5)]
        poses = world.poses()
        assert poses.shape == (5, 7)
        np.testing.assert_allclose(poses[:, 0], range(5))
        np.testing.assert_allclose(poses[:, 3:], np.tile([1, 0, 0, 0], (5, 1)))
        poses[:, 2] = 7.0
        poses[:, 3:] = (0, 1, 0, 0)
        world.set_poses(poses)
        np.testing.assert_allclose(bodies[3].position, (3, 0, 7))
        np.testing.assert_allclose(bodies[3].rotation, (0, 1, 0, 0))
        velocities = np.zeros((5, 6))
        velocities[:, 0] = 1.0
        velocities[:, 5] = 2.0
        world.set_velocities(velocities)
        np.testing.assert_allclose(world.velocities(), velocities)
        poses[0, 0] = np.nan
        with pytest.raises(ValueError, match="row 0"):
            world.set_poses(poses)
        copy = world.poses()
        copy[:] = 0
        assert bodies[1].position[0] == 1  # arrays are copies
