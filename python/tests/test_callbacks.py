import threading

import pytest

import quorel


class Boom(Exception):
    pass


def test_a_raising_callback_stops_step_and_is_raised_there(world):
    calls = []

    def fail():
        calls.append(world.steps)
        if len(calls) == 3:
            raise Boom("third step")

    world.on_step(fail)
    with pytest.raises(Boom, match="third step"):
        world.step(10)
    assert world.steps == 2
    world.step(2)  # removed: the world steps on without it
    assert len(calls) == 3


def test_a_raising_callback_stops_step_once_and_is_raised_there(world):
    world.on_step(lambda: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        world.step_once()
    assert world.step_once() and world.steps == 1


def test_a_raising_callback_of_a_started_world_is_raised_by_stop(world):
    world.real_time_factor = float("inf")
    raised = threading.Event()

    def fail():
        raised.set()
        raise Boom("in the simulation thread")

    world.on_step(fail)
    world.start()
    raised.wait()
    with pytest.raises(Boom, match="simulation thread"):
        world.stop()
    world.stop()  # once only
    assert not world.started


def test_a_raising_callback_of_a_world_closed_unstopped_is_raised_by_close():
    world = quorel.World()
    world.real_time_factor = float("inf")
    raised = threading.Event()

    def fail():
        raised.set()
        raise Boom("never stopped")

    world.on_step(fail)
    world.start()
    raised.wait()
    with pytest.raises(Boom, match="never stopped"):
        world.close()
    assert world.closed
    world.close()


def test_threads_read_poses_while_a_python_callback_runs_each_step(world):
    world.real_time_factor = float("inf")
    bodies = [quorel.Sphere(world, radius=0.1, position=(i, 0, 1)) for i in range(20)]
    quorel.Plane(world)
    running = threading.Event()
    steps = []

    def callback():
        steps.append(bodies[0].position[2])
        bodies[1].add_force((0, 0, 1))
        running.set()

    world.on_step(callback)
    world.start()
    running.wait()
    errors = []

    def reader():
        try:
            for _ in range(300):
                assert world.poses().shape == (20, 7)
                bodies[5].position
                bodies[6].linear_velocity = (0, 0, 0)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seen = len(steps)
    world.stop()
    assert errors == []
    assert seen > 0 and world.steps >= seen


def test_callback_may_use_the_world_but_not_step_or_close_it(world):
    box = quorel.Box(world)
    seen = []

    def callback():
        seen.append((world.poses().shape, world.time))
        box.add_force((1, 0, 0))
        with pytest.raises(RuntimeError):
            world.step(1)
        with pytest.raises(RuntimeError):
            world.close()

    world.on_step(callback)
    world.step(2)
    assert seen == [((1, 7), 0.0), ((1, 7), 0.01)]
