import os
import socket
import struct
import subprocess
import threading

import numpy as np
import pytest

import quorel
from conftest import program


def falling_world():
    world = quorel.World()
    quorel.Plane(world)
    quorel.Box(world, size=(0.4, 0.4, 0.4), position=(0, 0, 1), name="box")
    return world


def test_a_server_listens_on_the_port_it_took(world):
    with quorel.Server(world, port=0) as server:
        assert server.port > 0
        with socket.create_connection(("127.0.0.1", server.port)):
            pass
    with quorel.WebServer(world, port=0) as web:
        assert web.url == f"http://127.0.0.1:{web.port}/"
        with socket.create_connection(("127.0.0.1", web.port)) as s:
            s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{web.port}\r\nConnection: close\r\n\r\n".encode())
            assert s.recv(12).startswith(b"HTTP/1.1 200")


def test_a_recording_is_replayed(tmp_path):
    path = str(tmp_path / "run.mcap")
    with falling_world() as world:
        with quorel.Recorder(world, path, metadata={"case": "falling"}) as recorder:
            world.step(200)
        with pytest.raises(quorel.ClosedError):
            recorder.frames
    replay = quorel.Replay(path)
    assert replay.complete and replay.problems == []
    assert replay.frames >= 200
    assert replay.last_time == pytest.approx(2.0)
    assert replay.bodies == 1
    assert replay.metadata["case"] == "falling"
    replay.seek(1.0)
    assert replay.time == pytest.approx(1.0)
    with quorel.Server(replay, port=0) as server:
        assert server.port > 0


SKY = (153, 191, 255)  # what the viewer clears its window to


def test_the_viewer_watches_a_python_controller_drive_a_loaded_scene(tmp_path):
    viewer = program("QUOREL_VIEWER")
    screenshot = program("QUOREL_SCREENSHOT")
    import matplotlib.image

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("LD_PRELOAD", None)  # the viewer links its own sanitizer runtime, if any
    try:
        with quorel.load(os.path.join(os.path.dirname(__file__), "fixtures", "arm.sdf")) as world:
            elbow = world.joints["elbow"]
            link2 = world.bodies["arm::link2"]
            stepped = threading.Condition()

            def control():
                link2.add_torque((0, 5 * (0.5 - elbow.angle), 0))
                with stepped:
                    stepped.notify_all()

            world.on_step(control)
            server = quorel.Server(world, port=0)
            world.start()
            run = subprocess.Popen([viewer, "127.0.0.1", str(server.port)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            try:
                # Replies are counted by the serving threads; each step is
                # an event to look at the count again.
                with stepped:
                    stepped.wait_for(lambda: server.replies > 0 or run.poll() is not None)
                assert run.poll() is None, "the viewer ended"
                png = str(tmp_path / "viewer.png")
                # The screenshot tool waits for the viewer's window itself.
                subprocess.run([screenshot, png, viewer], env=env, check=True, timeout=60)
                pixels = (matplotlib.image.imread(png)[:, :, :3] * 255).round().astype(int)
                not_sky = (abs(pixels - np.array(SKY)).max(axis=2) > 8).mean()
                assert not_sky > 0.01, "the viewer shows only sky"
            finally:
                run.terminate()
                run.wait()
            server.close()
            world.stop()
            assert world.steps > 0
    finally:
        xvfb.terminate()
        xvfb.wait()
