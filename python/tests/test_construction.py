import math

import numpy as np
import pytest

import quorel

# (constructor, keyword arguments): each must build and read back as given.
GOOD = [
    (quorel.Box, dict(size=(0.4, 0.5, 0.6), mass=2.0, position=(1, 2, 3))),
    (quorel.Sphere, dict(radius=0.3, mass=0.5, position=(0, 0, 1))),
    (quorel.Cylinder, dict(radius=0.2, length=1.0, mass=3.0, position=(0, 1, 0))),
    (quorel.Capsule, dict(radius=0.1, length=0.5, mass=1.5, position=(-1, 0, 0))),
    (quorel.CompoundBody, dict(shapes=[quorel.Shape("box", (1, 0.2, 0.2)),
                                       quorel.Shape("sphere", 0.3, position=(0.5, 0, 0))],
                               mass=2.0, inertia=(0.1, 0.2, 0.2), position=(0, 0, 2))),
]


@pytest.mark.parametrize("cls,kwargs", GOOD, ids=[c.__name__ for c, _ in GOOD])
def test_bodies_build_as_given(world, cls, kwargs):
    body = cls(world, **kwargs)
    assert isinstance(body, quorel.Body)
    np.testing.assert_allclose(body.position, kwargs["position"])
    assert body.mass == pytest.approx(kwargs["mass"])
    np.testing.assert_allclose(body.rotation, (1, 0, 0, 0))
    assert type(world.bodies[body.name]) is cls


# (callable of a world, exception, a word the message must name)
BAD = [
    (lambda w: quorel.Box(w, size=(0.4, -1, 0.4)), ValueError, "-1"),
    (lambda w: quorel.Box(w, size=(0.4, 0.4)), ValueError, "not 3"),
    (lambda w: quorel.Box(w, size="big"), TypeError, "big"),
    (lambda w: quorel.Box(w, mass=0), ValueError, "mass"),
    (lambda w: quorel.Box(w, mass=math.nan), ValueError, "nan"),
    (lambda w: quorel.Box(w, position=(0, math.inf, 0)), ValueError, "finite"),
    (lambda w: quorel.Sphere(w, radius=-0.1), ValueError, "radius"),
    (lambda w: quorel.Cylinder(w, length=0), ValueError, "length"),
    (lambda w: quorel.Capsule(w, radius=math.inf), ValueError, "radius"),
    (lambda w: quorel.CompoundBody(w, shapes=[], inertia=(1, 1, 1)), ValueError, "shape"),
    (lambda w: quorel.CompoundBody(w, shapes=[quorel.Shape()], inertia=(1, -1, 1)), ValueError, "nertia"),
    (lambda w: quorel.Shape("cone"), ValueError, "cone"),
    (lambda w: quorel.Shape("box", (1, 1)), ValueError, "3 sizes"),
    (lambda w: quorel.Plane(w, normal=(0, 0, 0)), ValueError, "zero"),
    (lambda w: quorel.Hinge(w, quorel.Box(w), axis=(0, 0, 0)), ValueError, "zero"),
    (lambda w: quorel.Hinge(w, quorel.Box(w), limits=(1, -1)), ValueError, ""),
    (lambda w: quorel.Hinge(w, quorel.Box(w), "not a body"), TypeError, ""),
    (lambda w: quorel.World(gravity=(0, 0)), ValueError, "not 3"),
    (lambda w: quorel.World(time_step=0), ValueError, "time_step=0"),
    (lambda w: quorel.World(time_step=-1), ValueError, "time_step=-1"),
    (lambda w: setattr(w, "time_step", math.nan), ValueError, ""),
    (lambda w: setattr(w, "real_time_factor", 0), ValueError, ""),
    (lambda w: w.step(-1), ValueError, "-1"),
    (lambda w: w.on_step(42), TypeError, "42"),
    (lambda w: setattr(quorel.Box(w), "friction", -1), ValueError, ""),
    (lambda w: setattr(quorel.Box(w), "bounce", 2), ValueError, ""),
    (lambda w: setattr(quorel.Box(w), "color", (0, 0, 300)), ValueError, "300"),
    (lambda w: setattr(quorel.Box(w), "rotation", (0, 0, 0, 0)), ValueError, ""),
    (lambda w: quorel.Box(w, name="twice") and quorel.Box(w, name="twice"), ValueError, "twice"),
    (lambda w: w.set_poses(np.zeros((3, 7))), ValueError, "(3, 7)"),
    (lambda w: quorel.Server(w, port=0, max_viewers=0), ValueError, "max_viewers"),
    (lambda w: quorel.Server("a world"), TypeError, "a world"),
    (lambda w: quorel.Recorder(w, "/nonexistent/folder/run.mcap"), OSError, "nonexistent"),
    (lambda w: quorel.Replay("/nonexistent.mcap"), ValueError, "nonexistent"),
    (lambda w: quorel.set_log_level(9), ValueError, "9"),
]


@pytest.mark.parametrize("make,error,word", BAD, ids=range(len(BAD)))
def test_bad_arguments_raise_naming_the_value(world, make, error, word):
    with pytest.raises(error) as info:
        make(world)
    assert word in str(info.value)


def test_properties_read_back_what_was_set(world):
    box = quorel.Box(world, name="b")
    box.position = (1, 2, 3)
    box.linear_velocity = (0.5, 0, 0)
    box.angular_velocity = (0, 0, 2)
    half = math.sqrt(0.5)
    box.rotation = (half, 0, 0, half)
    box.friction = 0.3
    box.bounce = 0.5
    box.color = (10, 20, 30)
    np.testing.assert_allclose(box.position, (1, 2, 3))
    np.testing.assert_allclose(box.linear_velocity, (0.5, 0, 0))
    np.testing.assert_allclose(box.angular_velocity, (0, 0, 2))
    np.testing.assert_allclose(box.rotation, (half, 0, 0, half))
    np.testing.assert_allclose(box.rotation_matrix, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], atol=1e-12)
    assert (box.friction, box.bounce, box.color) == (pytest.approx(0.3), pytest.approx(0.5), (10, 20, 30))
    world.gravity = (0, 0, -1.62)
    world.time_step = 0.005
    np.testing.assert_allclose(world.gravity, (0, 0, -1.62))
    assert world.time_step == 0.005


def test_docstrings_everywhere():
    for name in quorel.__all__:
        obj = getattr(quorel, name)
        if not isinstance(obj, type):
            continue
        assert obj.__doc__, name
        for attr, member in vars(obj).items():
            if attr.startswith("_"):
                continue
            assert getattr(member, "__doc__", None), f"{name}.{attr}"


def test_the_type_stubs_name_every_public_name():
    import ast
    import os
    stubs = os.path.join(os.path.dirname(quorel.__file__), "__init__.pyi")
    tree = ast.parse(open(stubs).read())
    named = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    named |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    assert set(quorel.__all__) <= named


@pytest.mark.parametrize("mass", [0.5, 2.0])
def test_a_mass_hanging_from_a_hinge_reads_its_weight(world, mass):
    bob = quorel.Sphere(world, radius=0.05, mass=mass, position=(0, 0, 1.5))
    hinge = quorel.Hinge(world, bob, anchor=(0, 0, 2), axis=(0, 1, 0), name="pivot")
    force, torque = hinge.reaction
    assert list(force) == [0, 0, 0]
    world.step(50)
    force, torque = hinge.reaction
    weight = -mass * world.gravity[2]
    assert force == pytest.approx([0, 0, weight], abs=1e-3 * weight)
    assert torque == pytest.approx([0, 0, 0], abs=1e-3 * weight)


def test_hinge_limits_and_motor_act(world):
    world.gravity = (0, 0, 0)
    wheel = quorel.Cylinder(world, radius=0.2, length=0.1)
    axle = quorel.Hinge(world, wheel, axis=(0, 0, 1), name="axle")
    axle.set_motor(2.0, 10.0)
    world.step(100)
    assert axle.angle_rate == pytest.approx(2.0, rel=1e-3)
    axle.set_motor(0.0, 0.0)
    axle.set_limits(-0.1, 0.1)
    world.step(100)
    assert abs(axle.angle) < 0.1 + 0.05
    axle.clear_limits()
    with pytest.raises(ValueError):
        axle.set_limits(0.5, -0.5)
    with pytest.raises(ValueError):
        axle.set_motor(1.0, -1.0)
    assert world.joints["axle"] is not None and "axle" in world.joints and len(world.joints) == 1
    fixed = quorel.FixedJoint(world, quorel.Box(world, position=(2, 0, 0)), name="weld")
    assert isinstance(world.joints["weld"], quorel.FixedJoint) and fixed.name == "weld"
