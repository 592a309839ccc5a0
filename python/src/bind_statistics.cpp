// quorel.Statistics.
#include "holder.h"

namespace pyquorel {

// Exposes the figures about a world's steps as a Python class whose attributes read the fields of
// the C++ struct directly and cannot be assigned. No constructor is bound, so Python gets an
// instance from a call that returns one, such as World.statistics(). That call returns the struct
// by value: the object keeps the figures of that moment and does not follow the simulation, and
// reading it needs no access to the world.
void bindStatistics(py::module_& m) {
    py::class_<quorel::WorldStatistics> c(
        m, "Statistics",
        "Figures about a world's steps (World.statistics()); times in seconds. "
        "'The last second' is the last whole wall-clock second of stepping.");
    c.def_readonly("steps", &quorel::WorldStatistics::steps, "Steps simulated since the world was made.");
    c.def_readonly("simulated_seconds", &quorel::WorldStatistics::simulatedSeconds,
                   "Simulated time, in seconds.");
    c.def_readonly("real_time_factor", &quorel::WorldStatistics::realTimeFactor,
                   "Simulated seconds per wall-clock second over the last second.");
    c.def_readonly("steps_per_second", &quorel::WorldStatistics::stepsPerSecond,
                   "Steps run in the last second, per wall-clock second.");
    c.def_readonly("mean_step_seconds", &quorel::WorldStatistics::meanStepSeconds,
                   "Mean wall-clock seconds a step took in the last second (callback included).");
    c.def_readonly("largest_step_seconds", &quorel::WorldStatistics::largestStepSeconds,
                   "Largest wall-clock seconds a step took in the last second.");
    c.def_readonly("dropped_steps", &quorel::WorldStatistics::droppedSteps,
                   "Steps dropped since the world was made because the simulation fell behind.");
    c.def_readonly("behind", &quorel::WorldStatistics::behind,
                   "Whether steps were dropped in the last second.");
    c.def_readonly("paused", &quorel::WorldStatistics::paused, "Whether the simulation thread is paused.");
    // std::to_string writes a double with six decimals, so a factor of 0.5 shows as
    // real_time_factor=0.500000.
    c.def("__repr__", [](const quorel::WorldStatistics& s) {
        return "<quorel.Statistics steps=" + std::to_string(s.steps) +
               " real_time_factor=" + std::to_string(s.realTimeFactor) + ">";
    });
}

}  // namespace pyquorel
