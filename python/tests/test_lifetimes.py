import gc
import itertools
import os

import pytest

import quorel

NAMES = ["world", "box", "hinge", "server", "recorder"]


@pytest.mark.parametrize("order", list(itertools.permutations(NAMES)), ids="-".join)
def test_objects_freed_in_any_order(tmp_path, order):
    objects = {}
    objects["world"] = quorel.World()
    objects["box"] = quorel.Box(objects["world"], position=(0, 0, -1))
    objects["hinge"] = quorel.Hinge(objects["world"], objects["box"], axis=(0, 1, 0))
    objects["server"] = quorel.Server(objects["world"], port=0)
    objects["recorder"] = quorel.Recorder(objects["world"], str(tmp_path / "run.mcap"))
    calls = []
    objects["world"].on_step(lambda: calls.append(1))
    objects["world"].real_time_factor = float("inf")
    objects["world"].start()
    for name in order:
        del objects[name]
        gc.collect()
    assert os.path.getsize(tmp_path / "run.mcap") > 0


def test_closed_world_objects_raise_a_clear_error():
    with quorel.World() as world:
        box = quorel.Box(world)
        hinge = quorel.Hinge(world, box)
        server = quorel.Server(world, port=0)
    assert world.closed
    for use in (lambda: box.position, lambda: setattr(box, "position", (0, 0, 0)), lambda: hinge.angle,
                lambda: world.step(1), lambda: world.poses(), lambda: quorel.Box(world), lambda: server.port,
                lambda: world.bodies):
        with pytest.raises(quorel.ClosedError, match="closed"):
            use()
    world.close()  # again: nothing


def test_a_body_keeps_its_world_alive():
    box = quorel.Box(quorel.World(gravity=(0, 0, -10)), position=(0, 0, 5))
    gc.collect()
    box.world.step(10)
    assert box.position[2] < 5
