// What servers and recorders of a world or a replay share: the object,
// freed when the Python object goes, when close() is called, or before the
// world's objects when the world is closed.
#pragma once

#include <quorel/web_server.h>

#include "holder.h"

namespace pyquorel {

// A replay and what serves it.
struct ReplayHandle {
    std::shared_ptr<quorel::Replay> replay;
};

// An object T serving or recording a world (or a replay): shared with the
// world's close(), which frees it first.
template <typename T>
struct Attached {
    struct Shared {
        std::mutex lock;
        std::unique_ptr<T> object;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<Holder> holder;          // null for a replay's
    std::shared_ptr<quorel::Replay> replay;  // kept while served
    const char* what = "";

    // Attaches `object` to the world's close(). Called under the world's
    // use (Holder::use()), GIL or not.
    void attach(std::unique_ptr<T> object) {
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->object = std::move(object);
        }
        if (holder) {
            std::weak_ptr<Shared> weak = shared;
            holder->onClose([weak] {
                if (auto s = weak.lock()) {
                    std::lock_guard<std::mutex> guard(s->lock);
                    s->object.reset();
                }
            });
        }
    }

    // Runs f(object) without the GIL; raises ClosedError once closed.
    template <typename F>
    auto use(F&& f) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!shared->object) throw ClosedError(std::string(what) + ": closed");
        return f(*shared->object);
    }

    Attached() = default;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    // Frees the object without the GIL (its threads may wait for the world,
    // whose thread may wait for the GIL).
    ~Attached() {
        if (Py_IsInitialized() && PyGILState_Check()) close();
    }

    // Frees the object without the GIL.
    void close() {
        py::gil_scoped_release release;
        std::unique_ptr<T> gone;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            gone = std::move(shared->object);
        }
        gone.reset();
    }
};

}  // namespace pyquorel
