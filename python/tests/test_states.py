import math

import numpy as np
import pytest

import quorel


def tumbling_pile(world):
    """A few boxes and a sphere dropped on the ground onto each other, one
    on a hinge: contacts, friction and a joint in the trajectory."""
    quorel.Plane(world)
    bodies = []
    for i in range(4):
        box = quorel.Box(world, size=(0.4, 0.3, 0.2), mass=1 + i, position=(0.1 * i, 0.05 * i, 0.3 + 0.35 * i))
        box.angular_velocity = (0.5 * i, -0.3, 0.2 * i)
        bodies.append(box)
    ball = quorel.Sphere(world, radius=0.2, mass=0.5, position=(0.6, 0, 1.2))
    quorel.Hinge(world, ball, anchor=(0.6, 0, 1.6), axis=(0, 1, 0))
    bodies.append(ball)
    return bodies


def trajectory(world, n):
    out = []
    for _ in range(n):
        world.step(1)
        out.append(np.concatenate([world.poses().ravel(), world.velocities().ravel()]))
    return np.array(out)


@pytest.mark.parametrize("solver", ["automatic", "exact", "iterative"])
def test_stepping_on_from_a_restored_state_repeats_the_trajectory_bit_for_bit(solver):
    with quorel.World(solver=solver, time_step=0.005) as world:
        tumbling_pile(world)
        world.step(40)
        saved = world.save_state()
        assert saved.steps == 40 and saved.bodies == 5
        first = trajectory(world, 200)
        world.restore_state(saved)
        assert world.steps == 40
        second = trajectory(world, 200)
        # Exact equality of every bit, not closeness.
        assert first.tobytes() == second.tobytes()
        assert np.abs(first[-1] - first[0]).max() > 0  # it did move


def test_reset_goes_back_to_before_the_first_step():
    with quorel.World() as world:
        bodies = tumbling_pile(world)
        before = world.poses()
        first = trajectory(world, 50)
        world.reset()
        assert world.steps == 0
        np.testing.assert_array_equal(world.poses(), before)
        assert trajectory(world, 50).tobytes() == first.tobytes()
        assert bodies[0].position[2] == first[-1][2]


def test_a_state_is_refused_by_another_world_and_after_a_body_is_added():
    with quorel.World() as a, quorel.World() as b:
        quorel.Sphere(a)
        quorel.Sphere(b)
        saved = a.save_state()
        with pytest.raises(ValueError):
            b.restore_state(saved)
        a.step(3)
        quorel.Box(a)
        with pytest.raises(ValueError):
            a.restore_state(saved)
        assert a.steps == 3
        with pytest.raises(TypeError):
            a.restore_state("not a state")


def test_contacts_carry_a_resting_bodys_weight():
    g, mass = 9.81, 3.0
    with quorel.World(gravity=(0, 0, -g), contact_forces=True) as world:
        quorel.Plane(world)
        box = quorel.Box(world, size=(1, 1, 1), mass=mass, position=(0, 0, 0.5))
        box.sleep_allowed = False  # so that it keeps its contacts
        other = quorel.Sphere(world, radius=0.1, position=(5, 0, 3))  # touching nothing
        world.step(100)
        contacts = world.contacts(box)
        assert len(contacts) >= 3
        for k in contacts:
            assert k.a.name == box.name and k.b is None  # the ground is no body
            np.testing.assert_allclose(k.normal, (0, 0, 1), atol=1e-9)
            assert k.position[2] == pytest.approx(0, abs=1e-3)
            assert k.depth >= 0
        total = np.sum([k.force for k in contacts], axis=0)
        np.testing.assert_allclose(total, (0, 0, mass * g), rtol=1e-3, atol=1e-3 * mass * g)
        assert world.contacts(other) == []
        assert len(world.contacts()) == len(contacts)


def test_contact_forces_are_none_unless_measured():
    with quorel.World() as world:
        quorel.Plane(world)
        box = quorel.Box(world, position=(0, 0, 0.5))
        world.step(2)
        assert world.contacts(box) and all(k.force is None for k in world.contacts(box))
        world.set_contact_forces(True)
        world.step(1)
        assert all(k.force is not None for k in world.contacts(box))


def test_contacts_of_a_body_of_another_world_are_refused():
    with quorel.World() as a, quorel.World() as b:
        stranger = quorel.Box(b)
        with pytest.raises(ValueError, match="another world"):
            a.contacts(stranger)
        with pytest.raises(TypeError):
            a.contacts(3)
        assert a.contacts() == []  # before the first step


def test_a_ray_hits_a_box():
    with quorel.World() as world:
        box = quorel.Box(world, size=(2, 2, 2), position=(5, 0, 1))
        hit = world.cast_ray((0, 0, 1), (3, 0, 0), 10)  # the direction's length does not matter
        assert hit is not None and hit.body.name == box.name
        assert hit.distance == pytest.approx(4)
        np.testing.assert_allclose(hit.position, (4, 0, 1), atol=1e-9)
        np.testing.assert_allclose(hit.normal, (-1, 0, 0), atol=1e-9)
        assert world.cast_ray((0, 0, 1), (1, 0, 0), 3.9) is None  # too short
        assert world.cast_ray((0, 0, 1), (-1, 0, 0), 100) is None  # the other way
        quorel.Plane(world)
        ground = world.cast_ray((0, 0, 1), (0, 0, -1), 5)
        assert ground.body is None and ground.distance == pytest.approx(1)


def test_sleeping_switched_off_for_one_body():
    with quorel.World() as world:
        quorel.Plane(world)
        sleeper = quorel.Box(world, position=(0, 0, 0.5))
        awake = quorel.Box(world, position=(3, 0, 0.5))
        awake.sleep_allowed = False
        assert sleeper.sleep_allowed and not awake.sleep_allowed
        world.step(300)  # 3 s on the ground: far more than the window
        assert sleeper.asleep and not awake.asleep
        world.sleep = False
        assert not world.sleep
        world.step(1)  # every body wakes at the next step
        assert not sleeper.asleep
        world.step(300)
        assert not sleeper.asleep


def test_settings_given_are_kept():
    with quorel.World(solver="iterative", iterations=50, sleep=False) as world:
        assert (world.solver, world.iterations, world.sleep) == ("iterative", 50, False)
        world.set_solver("exact")
        assert (world.solver, world.iterations) == ("exact", 20)


@pytest.mark.parametrize(
    "settings, error, named",
    [
        ({"solver": "fast"}, ValueError, "fast"),
        ({"solver": 3}, TypeError, ""),
        ({"iterations": 0}, ValueError, "iterations=0"),
        ({"iterations": 100001}, ValueError, "iterations=100001"),
        ({"iterations": 2**40}, TypeError, ""),
        ({"error_reduction": 1.5}, ValueError, "error_reduction=1.5"),
        ({"error_reduction": math.nan}, ValueError, "error_reduction=nan"),
        ({"constraint_mixing": -1e-5}, ValueError, "constraint_mixing=-1e-05"),
        ({"constraint_mixing": math.inf}, ValueError, "constraint_mixing=inf"),
        ({"sleep_window": 0.0}, ValueError, "sleep_window=0.0"),
        ({"sleep_displacement": -1.0}, ValueError, "sleep_displacement=-1.0"),
        ({"sleep_pile_speed": math.nan}, ValueError, "sleep_pile_speed=nan"),
        ({"sleep_pile_displacement": 0}, ValueError, "sleep_pile_displacement=0.0"),
        ({"time_step": 0.0}, ValueError, "time_step"),
    ],
)
def test_bad_settings_are_refused_naming_the_value(settings, error, named):
    with pytest.raises(error, match=named.replace("(", r"\(")):
        quorel.World(**settings)


@pytest.mark.parametrize(
    "call, named",
    [
        (lambda w: w.set_solver("quick"), "quick"),
        (lambda w: w.set_solver("iterative", 0), "iterations=0"),
        (lambda w: w.cast_ray((0, 0, 0), (0, 0, 0), 1), "direction is zero"),
        (lambda w: w.cast_ray((0, 0, 0), (1, 0, 0), 0), "length=0.0"),
        (lambda w: w.cast_ray((0, 0, 0), (1, 0, 0), math.nan), "length=nan"),
        (lambda w: w.cast_ray((math.inf, 0, 0), (1, 0, 0), 1), "origin"),
    ],
)
def test_bad_arguments_are_refused_changing_nothing(call, named):
    with quorel.World(solver="exact", iterations=30) as world:
        with pytest.raises(ValueError, match=named):
            call(world)
        assert (world.solver, world.iterations) == ("exact", 30)


def test_a_closed_world_refuses_states_and_queries():
    world = quorel.World()
    saved = world.save_state()
    world.close()
    for call in (world.save_state, lambda: world.restore_state(saved), world.reset, world.contacts,
                 lambda: world.cast_ray((0, 0, 0), (1, 0, 0), 1)):
        with pytest.raises(quorel.ClosedError):
            call()


def test_states_and_queries_from_the_step_callback_and_beside_a_started_world():
    with quorel.World() as world:
        quorel.Plane(world)
        box = quorel.Box(world, position=(0, 0, 3))
        world.step(5)
        saved = world.save_state()
        calls = []

        def control():
            calls.append(len(world.contacts(box)))
            assert world.cast_ray((0, 0, 10), (0, 0, -1), 20).body.name == box.name
            if len(calls) == 10:
                world.restore_state(saved)  # the step under way goes on from step 5

        world.on_step(control)
        world.step(20)
        assert world.steps == 5 + 11
        world.on_step(None)
        world.real_time_factor = math.inf
        world.start()
        running = world.save_state()
        world.restore_state(running)
        world.contacts()
        world.stop()
        assert world.steps >= running.steps
