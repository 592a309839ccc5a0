// quorel.Recorder: a world recorded into an MCAP file.
#include <pybind11/stl.h>

#include "serving.h"

namespace pyquorel {

// Binds a recorder that writes a world's frames to a file. The constructor makes it under the
// world's use() and attaches it to a shared slot, which the properties read through A::use().
// Closing takes the recorder out of that slot under its lock, then stops it outside the lock.
// Failures to open or to finish the file are raised as OSError.
void bindRecorder(py::module_& m) {
    using A = Attached<quorel::Recorder>;
    py::class_<A, std::shared_ptr<A>> c(m, "Recorder", R"doc(
Records what a world publishes (a frame a step) into an MCAP file, off the
simulation thread, until close() (or the end of a ``with`` block, or the
world's close()), which writes the file's end.)doc");
    c.def(
        py::init([](std::shared_ptr<Holder> world, const std::string& path, const std::string& program,
                    std::map<std::string, std::string> metadata, double maxSeconds, std::uint64_t maxBytes) {
            // Zero is allowed and means no bound. maxBytes needs no such test, being unsigned.
            if (maxSeconds < 0) throw py::value_error("Recorder(max_seconds=...): negative");
            auto a = std::make_shared<A>();
            a->what = "Recorder";
            a->holder = world;
            quorel::RecorderOptions o;
            o.program = program;
            // std::map iterates in key order, so the entries are passed on sorted by key and not
            // in the order of the Python dict.
            for (auto& kv : metadata) o.metadata.emplace_back(kv.first, kv.second);
            o.maxSeconds = maxSeconds;
            o.maxBytes = maxBytes;
            // Made and attached to the world's close() under the world's use,
            // so that no close() comes between.
            std::string error;
            world->use("Recorder()", [&] {
                auto made = std::make_unique<quorel::Recorder>(world->world(), path, o);
                // The cast lets one statement store the message and leave a void lambda. The
                // fallback text matters: an empty error means success to the test after use(), so
                // a failure without a message would pass as a recording.
                if (!made->ok())
                    return (void)(error = made->error().empty() ? "cannot record" : made->error());
                a->attach(std::move(made));
            });
            if (!error.empty()) {
                // OSError is set through the C API, and error_already_set then carries it out
                // through pybind11.
                PyErr_Format(PyExc_OSError, "Recorder(%s): %s", path.c_str(), error.c_str());
                throw py::error_already_set();
            }
            return a;
        }),
        py::arg("world"), py::arg("path"), py::arg("program") = "python",
        py::arg("metadata") = std::map<std::string, std::string>(), py::arg("max_seconds") = 0.0,
        py::arg("max_bytes") = 0,
        "Records `world` into `path` (created or truncated) from now on; `metadata` is written into the "
        "file; "
        "recording stops by itself after `max_seconds` simulated seconds or `max_bytes` bytes (0: no bound). "
        "Raises OSError when the file cannot be made.");
    c.def(
        "close",
        [](A& a) {
            quorel::Status status;
            {
                // Released because stopping finishes the file and may take time. It is held again
                // before PyErr_Format, which needs it.
                py::gil_scoped_release release;
                std::unique_ptr<quorel::Recorder> gone;
                {
                    // The lock covers only the move. Whoever takes the pointer is the one to stop
                    // the recorder; a later close() finds null, keeps the default status and
                    // raises nothing.
                    std::lock_guard<std::mutex> guard(a.shared->lock);
                    gone = std::move(a.shared->object);
                }
                if (gone) status = gone->stop();
            }
            if (!status.ok()) {
                PyErr_Format(PyExc_OSError, "Recorder.close(): %s", status.message().c_str());
                throw py::error_already_set();
            }
        },
        "Stops recording and writes the file's end; raises OSError unless the file was closed whole. Does "
        "nothing "
        "more after the first call.");
    c.def_property_readonly(
        "frames", [](A& a) { return a.use([](quorel::Recorder& r) { return r.status().frames; }); },
        "Frames written so far.");
    c.def_property_readonly(
        "recording", [](A& a) { return a.use([](quorel::Recorder& r) { return r.status().recording; }); },
        "Whether it still records (it stops by itself at a bound or on a full disk).");
    c.def("__enter__", [](std::shared_ptr<A> a) { return a; });
    // Goes through the Python method, so a failed close raises OSError from the with block. It
    // returns None, so an exception raised inside the block is not swallowed.
    c.def("__exit__", [](py::object self, py::args) { self.attr("close")(); });
}

}  // namespace pyquorel
