import math
import os

import numpy as np
import pytest

import quorel
from conftest import FIXTURES

ARM = os.path.join(FIXTURES, "arm.sdf")


def test_a_scene_file_loads_with_its_names():
    with quorel.load(ARM) as world:
        assert world.time_step == pytest.approx(0.002)
        assert set(world.bodies) == {"arm::link1", "arm::link2"}
        assert list(world.joints) == ["arm::shoulder", "arm::elbow"]
        np.testing.assert_allclose(world.bodies["arm::link2"].position, (1, 0, 1.5), atol=1e-6)
        assert world.joints["arm::elbow"].name == "arm::elbow"
        assert world.joints["elbow"].name == "arm::elbow"  # unique without its model
        with pytest.raises(KeyError, match="wrist"):
            world.joints["wrist"]


def test_named_joints_of_a_loaded_scene_are_driven_by_a_python_controller():
    targets = {"arm::shoulder": -0.4, "arm::elbow": 0.8}
    with quorel.load(ARM) as world:
        world.gravity = (0, 0, 0)
        joints = {name: world.joints[name] for name in targets}
        link1, link2 = world.bodies["arm::link1"], world.bodies["arm::link2"]
        y = np.array([0.0, 1.0, 0.0])

        def control():
            # Torques about y: the shoulder's on link1 against the world, the
            # elbow's between link2 and link1.
            t1 = 20 * (targets["arm::shoulder"] - joints["arm::shoulder"].angle) - 2 * joints["arm::shoulder"].angle_rate
            t2 = 8 * (targets["arm::elbow"] - joints["arm::elbow"].angle) - 0.8 * joints["arm::elbow"].angle_rate
            link1.add_torque((t1 - t2) * y)
            link2.add_torque(t2 * y)

        world.on_step(control)
        world.step(3000)  # 6 s
        positions = world.joint_positions()
        np.testing.assert_allclose(positions, list(targets.values()), atol=0.02)


def test_a_file_that_does_not_load_names_it(tmp_path):
    bad = tmp_path / "bad.sdf"
    bad.write_text("<sdf version='1.7'><world name='w'><model name='m'><link name='l'>"
                   "<collision name='c'><geometry><cone/></geometry></collision></link></model></world></sdf>")
    with pytest.raises(ValueError, match="bad.sdf"):
        quorel.load(str(bad))
    with pytest.raises(ValueError, match="empty or holds"):
        quorel.load(ARM, package_path=["a:b"])


def _cube_stl(edge):
    # An ASCII STL of a cube of `edge` metres centred on its origin, its
    # twelve triangles facing out.
    h = edge / 2
    corners = [(x, y, z) for x in (-h, h) for y in (-h, h) for z in (-h, h)]
    faces = [(0, 2, 1), (1, 2, 3), (4, 5, 6), (5, 7, 6), (0, 1, 4), (1, 5, 4),
             (2, 6, 3), (3, 6, 7), (0, 4, 2), (2, 4, 6), (1, 3, 5), (3, 7, 5)]
    lines = ["solid cube"]
    for f in faces:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += ["vertex %g %g %g" % corners[i] for i in f]
        lines += ["endloop", "endfacet"]
    return "\n".join(lines + ["endsolid cube"]) + "\n"


def test_package_paths_find_a_robots_meshes(tmp_path):
    package = tmp_path / "ws" / "src" / "bot_description"
    (package / "meshes").mkdir(parents=True)
    (package / "package.xml").write_text("<package format='3'><name>bot</name></package>")
    (package / "meshes" / "base.stl").write_text(_cube_stl(0.2))
    robot = tmp_path / "bot.urdf"
    robot.write_text(
        "<robot name='bot'><link name='base'>"
        "<inertial><mass value='1'/><inertia ixx='0.01' iyy='0.01' izz='0.01' ixy='0' ixz='0' iyz='0'/></inertial>"
        "<visual><geometry><mesh filename='package://bot/meshes/base.stl'/></geometry></visual>"
        "<collision><geometry><mesh filename='package://bot/meshes/base.stl'/></geometry></collision>"
        "</link></robot>")
    world = quorel.load(str(robot), package_path=[str(tmp_path / "ws")])
    assert "bot::base" in world.bodies
    world.close()
    saved = os.environ.pop("ROS_PACKAGE_PATH", None)
    try:
        with pytest.raises(ValueError, match="base.stl"):
            quorel.load(str(robot))
    finally:
        if saved is not None:
            os.environ["ROS_PACKAGE_PATH"] = saved
