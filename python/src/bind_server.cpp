// quorel.Server: the TCP server the viewer connects to.
#include "serving.h"

namespace pyquorel {

// Binds a TCP server that publishes a world or a replay to viewers. The constructor tells the two
// sources apart by type: a world's server is made and attached inside the world's use(), while a
// replay's is made with the interpreter lock released and attached afterwards. Either way the
// wrapper holds its source, and the properties reach the server through A::use().
void bindServer(py::module_& m) {
    using A = Attached<quorel::Server>;
    py::class_<A, std::shared_ptr<A>> c(m, "Server", R"doc(
Serves a world's (or a replay's) snapshots to viewers over TCP, from
construction until close(), the end of a ``with`` block, or the world's
close(). Without authentication: bind_address is this machine's only
unless asked otherwise.)doc");
    c.def(
        py::init([](py::object source, unsigned short port, const std::string& bindAddress, int maxViewers) {
            auto a = std::make_shared<A>();
            a->what = "Server";
            quorel::ServerOptions o;
            o.port = port;
            o.bindAddress = bindAddress;
            // Tested while the value is still a signed int, so a negative count is caught as well
            // as zero.
            if (maxViewers <= 0)
                throw py::value_error("Server(max_viewers=" + std::to_string(maxViewers) + "): must be > 0");
            o.maxViewers = maxViewers;
            std::unique_ptr<quorel::Server> server;
            if (py::isinstance<ReplayHandle>(source)) {
                // The wrapper shares ownership of the replay, which the server reads from. The
                // cast handles a Python object, so it has to come before the lock is released on
                // the next line.
                a->replay = source.cast<ReplayHandle&>().replay;
                // Lasts to the end of this branch, so the lock is held again when the result is
                // tested below.
                py::gil_scoped_release release;
                server = std::make_unique<quorel::Server>(*a->replay, o);
            } else if (py::isinstance<Holder>(source)) {
                a->holder = source.cast<std::shared_ptr<Holder>>();
                // Made and attached to the world's close() under the world's
                // use, so that no close() comes between.
                std::string error;
                a->holder->use("Server()", [&] {
                    auto made = std::make_unique<quorel::Server>(a->holder->world(), o);
                    // A server that failed is destroyed as the lambda returns, without being
                    // attached; its message is kept for the exception raised after use().
                    if (!made->ok()) return (void)(error = made->error());
                    a->attach(std::move(made));
                });
                if (!error.empty()) throw std::runtime_error("Server(): " + error);
                // This branch must return here: its server is already attached, and the local
                // server pointer used below is still null.
                return a;
            } else {
                throw py::type_error("Server(source=" + py::repr(source).cast<std::string>() +
                                     "): a quorel.World or a quorel.Replay");
            }
            if (!server->ok()) {
                // The message is copied first because the server that holds it is destroyed just
                // below.
                std::string error = server->error();
                {
                    // The failed server is destroyed without the lock, so that other Python
                    // threads are not held up by its teardown.
                    py::gil_scoped_release release;
                    server.reset();
                }
                throw std::runtime_error("Server(): " + error);
            }
            // Only a replay's server gets here, and only once it has been found ok.
            a->attach(std::move(server));
            return a;
        }),
        py::arg("source"), py::arg("port") = quorel::DEFAULT_PORT, py::arg("bind_address") = "127.0.0.1",
        py::arg("max_viewers") = quorel::DEFAULT_MAX_VIEWERS,
        "Serves `source` (a World or a Replay) on TCP `port` (0 takes a free one, see port) of "
        "`bind_address`. "
        "Raises RuntimeError, saying why, when the port cannot be bound.");
    c.def_property_readonly(
        "port", [](A& a) { return a.use([](quorel::Server& s) { return s.port(); }); },
        "The port listened on.");
    c.def_property_readonly(
        "viewers", [](A& a) { return a.use([](quorel::Server& s) { return s.viewers(); }); },
        "Number of viewers connected now.");
    c.def_property_readonly(
        "replies", [](A& a) { return a.use([](quorel::Server& s) { return s.replies(); }); },
        "Replies sent whole since the server was made.");
    c.def_property_readonly(
        "bytes_sent", [](A& a) { return a.use([](quorel::Server& s) { return s.bytesSent(); }); },
        "Bytes of replies handed to the viewers' sockets so far.");
    // Bound directly to the wrapper's close(): unlike the recorder's, it has no final status to
    // turn into an exception.
    c.def("close", &A::close, "Stops serving: closes every socket and joins every thread.");
    c.def("__enter__", [](std::shared_ptr<A> a) { return a; });
    // Returns None, so an exception raised in the with block carries on after the server is
    // closed.
    c.def("__exit__", [](A& a, py::args) { a.close(); });
}

}  // namespace pyquorel
