// quorel.WebServer: the browser page and the Foxglove WebSocket endpoint.
#include "serving.h"

namespace pyquorel {

// Puts a web server for a live world or a replay behind a Python object. The constructor fills the
// options, picks by the source's type how the server is made, and attaches it to a shared object
// that also holds the replay or the world's Holder. The properties reach the server through that
// object's use(), and close() or the end of a with block shuts it.
void bindWebServer(py::module_& m) {
    using A = Attached<quorel::WebServer>;
    py::class_<A, std::shared_ptr<A>> c(m, "WebServer", R"doc(
Serves a world (or a replay) to browsers: the page over HTTP and the scene
over WebSocket (the Foxglove WebSocket protocol), on one port, from
construction until close(), the end of a ``with`` block, or the world's
close().)doc");
    c.def(py::init([](py::object source, unsigned short port, const std::string& bindAddress, double rate,
                      bool control) {
              auto a = std::make_shared<A>();
              a->what = "WebServer";
              quorel::WebServerOptions o;
              o.port = port;
              o.bindAddress = bindAddress;
              // The negated comparison refuses NaN as well as zero and negative rates.
              if (!(rate > 0))
                  throw py::value_error("WebServer(rate=" + std::to_string(rate) + "): must be > 0");
              o.rate = rate;
              o.control = control;
              std::unique_ptr<quorel::WebServer> server;
              if (py::isinstance<ReplayHandle>(source)) {
                  a->replay = source.cast<ReplayHandle&>().replay;
                  // Other Python threads may run while the server starts; the replay and the
                  // options are C++ values, so nothing here touches a Python object until the GIL
                  // is back.
                  py::gil_scoped_release release;
                  server = std::make_unique<quorel::WebServer>(*a->replay, o);
              } else if (py::isinstance<Holder>(source)) {
                  a->holder = source.cast<std::shared_ptr<Holder>>();
                  server = a->holder->use("WebServer()", [&] {
                      return std::make_unique<quorel::WebServer>(a->holder->world(), o);
                  });
              } else {
                  throw py::type_error("WebServer(source=" + py::repr(source).cast<std::string>() +
                                       "): a quorel.World or a quorel.Replay");
              }
              if (!server->ok()) {
                  // The message is taken before reset() destroys the server it is asked of.
                  std::string error = server->error();
                  {
                      // The inner block ends the release before the throw, so the exception is
                      // built and raised with the GIL held.
                      py::gil_scoped_release release;
                      server.reset();
                  }
                  throw std::runtime_error("WebServer(): " + error);
              }
              a->attach(std::move(server));
              return a;
          }),
          py::arg("source"), py::arg("port") = quorel::DEFAULT_WEB_PORT,
          py::arg("bind_address") = "127.0.0.1", py::arg("rate") = quorel::DEFAULT_WEB_RATE,
          py::arg("control") = false,
          "Serves `source` (a World or a Replay) on `port` (0 takes a free one); `rate` scene updates a "
          "second; "
          "`control` lets clients pause, resume and step.");
    c.def_property_readonly(
        "port", [](A& a) { return a.use([](quorel::WebServer& s) { return s.port(); }); },
        "The port listened on.");
    c.def_property_readonly(
        "url",
        [](A& a) {
            // The port is asked of the server, since a requested port of 0 stands for whichever
            // free one it took.
            return "http://127.0.0.1:" +
                   std::to_string(a.use([](quorel::WebServer& s) { return s.port(); })) + "/";
        },
        "The page's address on this machine.");
    c.def_property_readonly(
        "clients", [](A& a) { return a.use([](quorel::WebServer& s) { return s.clients(); }); },
        "WebSocket clients connected now.");
    c.def("close", &A::close, "Stops serving; closes every connection.");
    c.def("__enter__", [](std::shared_ptr<A> a) { return a; });
    // Returns None, so Python lets an exception raised in the with block carry on after the close.
    c.def("__exit__", [](A& a, py::args) { a.close(); });
}

}  // namespace pyquorel
