// ODE's process-wide state, shared by every universe of the process.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace quorel {

// What ODE's error and debug handlers throw in place of ODE's abort() when
// ODE fails outside runGuarded(): ODE found its state broken (an assertion
// of its own, a mass it cannot take).
class OdeFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Takes a share of ODE's library state: the first share initialises ODE,
// routes its messages to the traces and makes its errors and failed
// assertions throw OdeFailure instead of ending the process. Safe from any
// thread.
void acquireOde();

// Gives a share back; giving the last one back closes ODE. Safe from any
// thread; no other thread may be calling ODE then.
void releaseOde();

// Gives the calling thread the per-thread data ODE needs before a thread
// may call it (collision detection among it); does nothing when the thread
// has it already. Only while a share of ODE is held.
void prepareOdeThread();

// Runs `calls` (calls into ODE) so that a failure of ODE inside them (ODE
// would abort the process) ends them at once: returns false then, with
// ODE's message in `failure`. What ODE was doing is left unfinished (no
// destructor of ODE's runs on the way out): the objects `calls` worked on
// must not be given to ODE again, nor destroyed. Nests; not across threads.
bool runGuarded(const std::function<void()>& calls, std::string& failure);

}  // namespace quorel
