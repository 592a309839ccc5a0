import math
import os

import numpy as np
import pytest

import quorel
from conftest import FIXTURES

FINGER = os.path.join(FIXTURES, "finger.urdf")
KINDS = os.path.join(FIXTURES, "kinds.sdf")


def test_a_loaded_scene_gives_every_joint_kind_with_its_files_settings():
    with quorel.load(KINDS) as world:
        kinds = {name: type(world.joints[name]).__name__ for name in world.joints}
        assert kinds == {"m::hold": "FixedJoint", "m::ball": "BallJoint", "m::slide": "PrismaticJoint",
                         "m::cross": "UniversalJoint", "m::wheel": "Revolute2Joint", "m::turn": "Hinge"}
        assert world.joint_names == ["m::slide", "m::cross[0]", "m::cross[1]", "m::wheel[0]", "m::wheel[1]",
                                     "m::turn"]
        slide = world.joints["slide"].control
        assert (slide.effort_limit, slide.velocity_limit, slide.friction, slide.damping) == (40, 2, 0.25, 1.5)
        assert slide.position_target is None and slide.stop_erp is None
        assert world.joints["cross"].control(1).damping == pytest.approx(0.3)
        assert world.joints["cross"].control(0) == quorel.JointControl()


def test_joint_positions_cover_every_moving_joint_as_it_moves():
    with quorel.load(KINDS) as world:
        slide, cross, wheel, turn = (world.joints[n] for n in ("slide", "cross", "wheel", "turn"))
        slide.set_control(friction=0, damping=0)
        bodies = world.bodies
        bodies["m::b"].linear_velocity = (0.1, 0, 0)
        bodies["m::c"].angular_velocity = (0, 0.5, 0)
        bodies["m::d"].angular_velocity = (0, 2.0, 0)
        bodies["m::e"].angular_velocity = (0, 0, 1.0)
        world.step(500)
        positions = world.joint_positions()
        expected = [slide.position, *cross.positions, *wheel.positions, turn.angle]
        np.testing.assert_allclose(positions, expected)
        velocities = world.joint_velocities()
        np.testing.assert_allclose(velocities, [slide.velocity, *cross.velocities, *wheel.velocities,
                                                turn.angle_rate])
        t = 500 * world.time_step
        assert positions[0] == pytest.approx(0.1 * t, rel=0.02)   # the slider's travel, in metres
        assert positions[1] == pytest.approx(0.5 * t, rel=0.05)   # the cross's first axis
        assert abs(positions[4]) == pytest.approx(2.0 * t, rel=0.05)  # the wheel's axle
        assert positions[5] == pytest.approx(1.0 * t, rel=0.02)


def test_a_pd_target_set_in_python_holds_a_loaded_finger_against_gravity():
    with quorel.load(FINGER) as world:
        finger = world.joints["slide"]
        assert isinstance(finger, quorel.PrismaticJoint)
        assert finger.position == pytest.approx(0, abs=1e-9)
        kp = 4000.0
        finger.kp, finger.kd = kp, 60.0
        finger.target = 0.05
        assert finger.control.position_target == pytest.approx(0.05)
        world.step(2000)  # 2 s
        # The servo holds it where kp * error balances the finger's weight.
        sag = 0.2 * 9.8 / kp
        assert finger.position == pytest.approx(0.05 - sag, abs=2e-4)
        assert world.joint_positions()[0] == finger.position
        assert abs(finger.velocity) < 1e-3
        # Below the weight, the file's effort cap lets it sink to its stop.
        finger.effort_limit = 1.0
        world.step(2000)
        assert finger.position == pytest.approx(-0.1, abs=5e-3)
        # With the target gone the finger rests on the stop still.
        finger.effort_limit = None
        finger.target = None
        assert finger.control.position_target is None and finger.control.effort_limit is None
        world.step(200)
        assert finger.position == pytest.approx(-0.1, abs=5e-3)


def test_a_target_replaces_the_motor_and_a_motor_replaces_the_target(world):
    box = quorel.Box(world, size=(0.1, 0.1, 0.1), position=(0, 0, 1))
    slider = quorel.PrismaticJoint(world, box, axis=(0, 0, 1), name="lift")
    slider.set_motor(0.2, 50)
    assert slider.control.motor_force == 50
    slider.target = 0.1
    assert slider.control.motor_force == 0 and slider.target == 0.1
    slider.set_motor(0.2, 50)
    assert slider.target is None
    with pytest.raises(ValueError, match="exclude"):
        slider.set_control(position_target=0.1)
    hinge = quorel.Hinge(world, quorel.Box(world, size=(0.1, 0.1, 0.1)), axis=(0, 0, 1))
    hinge.set_control(quorel.JointControl(kp=2.0, kd=0.1), position_target=1.0)
    assert (hinge.kp, hinge.kd, hinge.target) == (2.0, 0.1, 1.0)
    hinge.kp, hinge.target = np.float32(3.0), np.int64(2)  # NumPy scalars are numbers
    assert (hinge.kp, hinge.target) == (3.0, 2.0)


@pytest.mark.parametrize("setting, value, error, match", [
    ("kp", -1.0, ValueError, r"kp = -1\.0"),
    ("kd", float("nan"), ValueError, r"kd = nan"),
    ("damping", float("inf"), ValueError, r"damping = inf"),
    ("friction", -0.5, ValueError, r"friction = -0\.5"),
    ("effort_limit", 0.0, ValueError, r"effort_limit = 0\.0"),
    ("velocity_limit", -2.0, ValueError, r"velocity_limit = -2\.0"),
    ("stiffness", 1e16, ValueError, r"stiffness = 1e\+16"),
    ("target", 1e10, ValueError, r"target = 10000000000\.0"),
    ("kp", "stiff", TypeError, r"'stiff' is not a number"),
    ("target", [0.1], TypeError, r"\[0\.1\] is not a number"),
    ("damping", None, TypeError, r"damping=None"),
    ("kd", True, TypeError, r"True is not a number"),
    ("kp", 1 + 2j, TypeError, r"is not a real number"),
])
def test_bad_control_values_are_refused_naming_them_and_change_nothing(world, setting, value, error, match):
    box = quorel.Box(world, size=(0.1, 0.1, 0.1))
    slider = quorel.PrismaticJoint(world, box, axis=(1, 0, 0))
    slider.set_control(kp=10.0, damping=0.5)
    before = slider.control
    with pytest.raises(error, match=match):
        setattr(slider, setting, value)
    assert slider.control == before


@pytest.mark.parametrize("call, error, match", [
    (lambda j: j.set_control(kq=1), TypeError, "no setting 'kq'"),
    (lambda j: j.set_control(stop_bounce=2.0), ValueError, "set_control"),
    (lambda j: j.set_control(control=3), TypeError, "not a quorel.JointControl"),
    (lambda j: j.set_control(motor_force=5.0, position_target=0.2), ValueError, "exclude"),
    (lambda j: quorel.JointControl(kp="x"), TypeError, "'x' is not a number"),
])
def test_bad_set_control_calls_are_refused(world, call, error, match):
    slider = quorel.PrismaticJoint(world, quorel.Box(world, size=(0.1, 0.1, 0.1)))
    before = slider.control
    with pytest.raises(error, match=match):
        call(slider)
    assert slider.control == before


@pytest.mark.parametrize("theta", [math.radians(15), math.radians(40)])
def test_a_slider_on_an_incline_accelerates_at_g_sin_theta(world, theta):
    g = 9.81
    world.gravity = (0, 0, -g)
    dt = world.time_step
    box = quorel.Box(world, size=(0.1, 0.1, 0.1), mass=2.0, position=(0, 0, 5))
    slider = quorel.PrismaticJoint(world, box, axis=(math.cos(theta), 0, math.sin(theta)))
    n = 400
    world.step(n)
    t = n * dt
    # Along the axis up the incline: v = -g sin(theta) t exactly (one step's
    # semi-implicit update a step), x = -g sin(theta) dt^2 n (n + 1) / 2.
    assert slider.velocity == pytest.approx(-g * math.sin(theta) * t, rel=1e-6)
    assert slider.position == pytest.approx(-g * math.sin(theta) * dt * dt * n * (n + 1) / 2, rel=1e-4)
    # The body goes along the incline only.
    x, _, z = box.position
    assert (z - 5) / x == pytest.approx(math.tan(theta), rel=1e-6)
    # Friction above m g sin(theta) holds it; below, it slides at the rest.
    slider.set_control(friction=2.0 * g * math.sin(theta) * 1.05)
    box.linear_velocity = (0, 0, 0)
    at = slider.position
    world.step(200)
    assert slider.position == pytest.approx(at, abs=1e-4)


def test_two_axis_joints_are_driven_axis_by_axis(world):
    world.gravity = (0, 0, 0)
    post = quorel.Box(world, size=(0.2, 0.2, 0.2), mass=5.0, position=(0, 0, 1))
    quorel.FixedJoint(world, post)
    arm = quorel.Box(world, size=(0.1, 0.1, 0.1), position=(1, 0, 1))
    cross = quorel.UniversalJoint(world, arm, post, anchor=(0.5, 0, 1), axis1=(0, 1, 0), axis2=(0, 0, 1),
                                  name="cross")
    cross.set_target(0, 0.3, kp=50.0, kd=5.0)
    cross.set_target(1, -0.2, kp=50.0, kd=5.0)
    world.step(3000)
    np.testing.assert_allclose(cross.positions, (0.3, -0.2), atol=1e-3)
    assert world.joint_names == ["cross[0]", "cross[1]"]
    with pytest.raises(ValueError, match="axis=2"):
        cross.angle(2)
    with pytest.raises(ValueError, match="axis=-1"):
        cross.set_control(-1, kp=1.0)
    wheel = quorel.Revolute2Joint(world, quorel.Box(world, size=(0.1, 0.1, 0.1), position=(0, 2, 1)), post,
                                  anchor=(0, 2, 1), axis1=(0, 0, 1), axis2=(0, 1, 0))
    with pytest.raises(ValueError, match="second axis"):
        wheel.set_limits(1, -1, 1)
    with pytest.raises(ValueError, match="crossed directions"):
        quorel.UniversalJoint(world, quorel.Box(world, size=(0.1, 0.1, 0.1)), axis1=(1, 0, 0), axis2=(2, 0, 0))


def test_a_ball_joint_takes_friction_and_refuses_a_drive(world):
    world.gravity = (0, 0, 0)
    ball = quorel.BallJoint(world, quorel.Box(world, size=(0.1, 0.1, 0.1), position=(1, 0, 0)), anchor=(0, 0, 0))
    ball.set_control(friction=0.5, damping=0.1)
    assert (ball.control.friction, ball.control.damping) == (0.5, 0.1)
    with pytest.raises(ValueError, match="BallJoint.set_control"):
        ball.set_control(kp=1.0, position_target=0.1)
    ball.set_cone((1, 0, 0), 0.5)
    with pytest.raises(ValueError):
        ball.set_cone((0, 0, 0), 0.5)
    assert world.joint_names == []


def test_joints_of_a_closed_world_raise_closed_error():
    world = quorel.load(KINDS)
    joints = [world.joints[n] for n in world.joints]
    world.close()
    for j in joints:
        if isinstance(j, (quorel.PrismaticJoint, quorel.Hinge)):
            with pytest.raises(quorel.ClosedError):
                j.target = 0.1
            with pytest.raises(quorel.ClosedError):
                j.position
        elif isinstance(j, (quorel.UniversalJoint, quorel.Revolute2Joint)):
            with pytest.raises(quorel.ClosedError):
                j.set_target(0, 0.1)
            with pytest.raises(quorel.ClosedError):
                j.positions
        elif isinstance(j, quorel.BallJoint):
            with pytest.raises(quorel.ClosedError):
                j.control


def test_targets_set_from_the_step_callback_and_from_another_thread_while_it_runs():
    import threading
    with quorel.load(FINGER) as world:
        finger = world.joints["slide"]
        finger.kp, finger.kd = 4000.0, 60.0
        world.real_time_factor = 50.0
        ramped, held = threading.Event(), threading.Event()
        resting = -0.03 - 0.2 * 9.8 / 4000.0  # the target less the weight's sag

        def control():
            if world.time < 0.5:
                finger.target = 0.02 + 0.06 * world.time  # a ramp, from the stepping thread
            elif not ramped.is_set():
                ramped.set()
            elif abs(finger.position - resting) < 2e-4 and abs(finger.velocity) < 1e-3:
                held.set()

        world.on_step(control)
        world.start()
        assert ramped.wait(60)
        assert finger.position == pytest.approx(0.05 - 0.2 * 9.8 / 4000.0, abs=2e-3)
        finger.target = -0.03  # from this thread, while the world runs
        assert held.wait(60)
        world.stop()
        assert finger.target == -0.03
