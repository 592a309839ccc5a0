// ODE's process-wide state, shared by every universe of the process.
#pragma once

namespace quorel {

// Takes a share of ODE's library state: the first share initialises ODE and
// routes its messages to the traces. Safe from any thread.
void acquireOde();

// Gives a share back; giving the last one back closes ODE. Safe from any
// thread; no other thread may be calling ODE then.
void releaseOde();

// Gives the calling thread the per-thread data ODE needs before a thread
// may call it (collision detection among it); does nothing when the thread
// has it already. Only while a share of ODE is held.
void prepareOdeThread();

}  // namespace quorel
