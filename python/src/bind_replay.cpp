// quorel.Replay: a recording played back as a source for servers.
#include <pybind11/stl.h>

#include "serving.h"

namespace pyquorel {

namespace {

// Binds a recording opened for playback, which servers can also take as their source. The handle
// shares ownership of the Replay, and replayOf() reaches it for the methods and properties.
// Properties read its info or its current playback state, while calls that move or play it release
// the interpreter lock. Frames can be published by hand with seek and advance, or by a thread once
// start is called.
quorel::Replay& replayOf(ReplayHandle& r) {
    return *r.replay;
}

}  // namespace

void bindReplay(py::module_& m) {
    py::class_<ReplayHandle> c(m, "Replay", R"doc(
A recording made by Recorder, opened for replay: a source that Server and
WebServer serve like a live world, played in simulated time.)doc");
    c.def(py::init([](const std::string& path, double speed, bool loop) {
              // Written as a negation so that NaN is refused too: NaN > 0 is false, whereas a test
              // for speed <= 0 would let it through.
              if (!(speed > 0))
                  throw py::value_error("Replay(speed=" + std::to_string(speed) + "): must be > 0");
              quorel::ReplayOptions o;
              o.speed = speed;
              o.loop = loop;
              // Declared outside the block so that it outlives the lock's release; the error below
              // must be raised with the lock held.
              std::shared_ptr<quorel::Replay> replay;
              {
                  // The constructor reads the recording, which can be long for a big file, and
                  // works on C++ values only.
                  py::gil_scoped_release release;
                  replay = std::make_shared<quorel::Replay>(path, o);
              }
              if (!replay->ok()) {
                  PyErr_Format(PyExc_ValueError, "Replay(%s): %s", path.c_str(), replay->error().c_str());
                  throw py::error_already_set();
              }
              // The handle holds a shared pointer, so a Server made from it can keep the replay
              // alive after the Python object is gone.
              return ReplayHandle{replay};
          }),
          py::arg("path"), py::arg("speed") = 1.0, py::arg("loop") = false,
          "Opens and reads the recording `path`; raises ValueError, saying why, when it cannot be replayed. "
          "`speed`: simulated seconds a wall second; `loop`: start again at the end.");
    c.def_property_readonly(
        "frames", [](ReplayHandle& r) { return replayOf(r).info().frames; }, "Frames that could be read.");
    c.def_property_readonly(
        "first_time", [](ReplayHandle& r) { return replayOf(r).info().firstTime; },
        "Simulated seconds of the first frame.");
    c.def_property_readonly(
        "last_time", [](ReplayHandle& r) { return replayOf(r).info().lastTime; },
        "Simulated seconds of the last frame.");
    c.def_property_readonly(
        "bodies", [](ReplayHandle& r) { return replayOf(r).info().bodies; }, "Bodies in the last frame.");
    c.def_property_readonly(
        "complete", [](ReplayHandle& r) { return replayOf(r).info().complete; },
        "Whether it was read to its end.");
    c.def_property_readonly(
        "metadata",
        [](ReplayHandle& r) {
            py::dict d;
            // Keys and values become Python strings here, in a new dict for each read: changing
            // that dict does not change the recording.
            for (const auto& kv : replayOf(r).info().metadata) d[py::str(kv.first)] = py::str(kv.second);
            return d;
        },
        "The recording's metadata (program, step, what Recorder(metadata=...) added).");
    // The list conversion comes from pybind11/stl.h, as does that of the package folders and
    // metadata in the other bindings.
    c.def_property_readonly(
        "problems", [](ReplayHandle& r) { return replayOf(r).info().problems; },
        "What is missing or was skipped, a line each.");
    c.def(
        "seek",
        [](ReplayHandle& r, double seconds) {
            quorel::Status s;
            {
                // The status is declared outside this block so that check(), which may raise, runs
                // with the lock held again.
                py::gil_scoped_release release;
                s = replayOf(r).seek(seconds);
            }
            check(s);
        },
        py::arg("seconds"), "Publishes the frame at simulated second `seconds`. Not while playing.");
    c.def(
        "advance",
        [](ReplayHandle& r, int frames) {
            // The lock can stay released until the lambda returns, because the result is a plain
            // C++ value that pybind11 converts to a Python bool afterwards.
            py::gil_scoped_release release;
            return replayOf(r).advance(frames);
        },
        py::arg("frames") = 1, "Publishes the next `frames` frames; False when the recording ended first.");
    c.def(
        "start",
        [](ReplayHandle& r) {
            quorel::Status s;
            {
                py::gil_scoped_release release;
                s = replayOf(r).start();
            }
            // A refused start is a RuntimeError naming the call, built here instead of going
            // through check() as seek does.
            if (!s.ok()) throw std::runtime_error("Replay.start(): " + s.message());
        },
        "Plays from the frame published last, in a thread of its own; returns at once.");
    c.def(
        "stop",
        [](ReplayHandle& r) {
            // Other Python threads can go on running while playback is being stopped.
            py::gil_scoped_release release;
            replayOf(r).stop();
        },
        "Stops playing; the last frame stays published.");
    // This and the properties below are read live with the lock held; while a replay plays, two
    // successive reads may belong to different frames.
    c.def_property_readonly(
        "playing", [](ReplayHandle& r) { return replayOf(r).playing(); }, "Whether it plays.");
    c.def_property_readonly(
        "finished", [](ReplayHandle& r) { return replayOf(r).finished(); },
        "Whether playing reached the end.");
    c.def_property_readonly(
        "steps", [](ReplayHandle& r) { return replayOf(r).steps(); },
        "Step number of the frame published last.");
    c.def_property_readonly(
        "time", [](ReplayHandle& r) { return replayOf(r).time(); },
        "Simulated seconds of the frame published last.");
}

}  // namespace pyquorel
