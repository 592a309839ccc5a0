// quorel.JointControl, and the settings of a joint's controls by name.
#include <limits>

#include "control.h"

namespace pyquorel {

namespace {

// Infinity stands for "no cap" in the control itself; Python shows it as None.
constexpr double UNCAPPED = std::numeric_limits<double>::infinity();

// A setting's value: numbers for all, None where the setting has a "none".
struct FieldOf {
    const char* name;
    // A pointer to member lets one table drive parsing, writing and reading, with no branch for
    // each setting.
    double quorel::JointControl::*member;
    // Also tells getField() how to recognise "none" when reading: infinity for the caps, a
    // negative number for the stop settings.
    double none;  // what None sets (NaN: None is refused)
};

// The order here is the order of controlFields(), of the names listed in error messages and of the
// output of __repr__. position_target carries NaN although it accepts None, because its "none" is
// kept in the positionTargeted flag and not in the number.
const FieldOf fieldTable[] = {
    {"effort_limit", &quorel::JointControl::effortLimit, UNCAPPED},
    {"velocity_limit", &quorel::JointControl::velocityLimit, UNCAPPED},
    {"friction", &quorel::JointControl::friction, std::nan("")},
    {"damping", &quorel::JointControl::damping, std::nan("")},
    {"stiffness", &quorel::JointControl::stiffness, std::nan("")},
    {"spring_reference", &quorel::JointControl::springReference, std::nan("")},
    {"motor_speed", &quorel::JointControl::motorSpeed, std::nan("")},
    {"motor_force", &quorel::JointControl::motorForce, std::nan("")},
    {"position_target", &quorel::JointControl::positionTarget, std::nan("")},
    {"kp", &quorel::JointControl::kp, std::nan("")},
    {"kd", &quorel::JointControl::kd, std::nan("")},
    {"stop_bounce", &quorel::JointControl::stopBounce, std::nan("")},
    {"stop_erp", &quorel::JointControl::stopErp, -1},
    {"stop_cfm", &quorel::JointControl::stopCfm, -1},
};

// Exact, case-sensitive match; null for an unknown name, which each caller has to handle.
const FieldOf* findField(const std::string& name) {
    for (const FieldOf& f : fieldTable)
        if (name == f.name) return &f;
    return nullptr;
}

std::string knownFields() {
    std::string all;
    for (const FieldOf& f : fieldTable) all += (all.empty() ? "" : ", ") + std::string(f.name);
    return all;
}

}  // namespace

// Built once, on the first call, and then shared, so the returned reference stays valid for the
// rest of the program.
const std::vector<std::string>& controlFields() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const FieldOf& f : fieldTable) n.push_back(f.name);
        return n;
    }();
    return names;
}

// Stricter than Python's own conversion. A bool would pass PyNumber_Check() and turn True into
// 1.0, so it is refused by name. Infinity and NaN are floats and go through; judging them is left
// to whoever receives the number.
double numberFrom(py::handle value, const std::string& what) {
    if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        !PyNumber_Check(value.ptr()))
        throw py::type_error(what + ": " + py::repr(value).cast<std::string>() + " is not a number");
    const double d = PyFloat_AsDouble(value.ptr());
    // -1.0 is both the error mark and a legitimate value, so only a pending Python error settles
    // it. 1j gets this far and fails here, while a plain -1 is returned.
    if (d == -1.0 && PyErr_Occurred()) {
        // The pending error has to go before py::repr() calls into Python again and before another
        // exception is raised in its place.
        PyErr_Clear();
        throw py::type_error(what + ": " + py::repr(value).cast<std::string>() + " is not a real number");
    }
    return d;
}

// Does all the Python work of a setting and returns plain data, so applySetting() can run later
// without touching Python objects. It raises TypeError for an unknown name, for a None the setting
// does not have, and for a value that is not a number.
ControlSetting parseSetting(const std::string& field, py::handle value, const std::string& what) {
    const FieldOf* f = findField(field);
    if (!f) throw py::type_error(what + ": no setting '" + field + "' (the settings: " + knownFields() + ")");
    ControlSetting s;
    s.field = field;
    if (value.is_none()) {
        // NaN in the table marks settings without a "none": kp=None is refused, whereas
        // stop_erp=None has -1 there and passes. isnan() is needed because NaN compares unequal
        // even to itself.
        if (field != "position_target" && std::isnan(f->none))
            throw py::type_error(what + ": " + field + "=None: a number is needed (" + field +
                                 " has no 'none')");
        s.none = true;
        return s;
    }
    s.value = numberFrom(value, what + " (" + field + ")");
    return s;
}

// Writes one parsed setting and leaves the others alone, so several can be applied in turn to the
// same control. It does not judge whether the combination makes sense.
void applySetting(quorel::JointControl& control, const ControlSetting& setting) {
    const FieldOf* f = findField(setting.field);
    if (!f) return;  // parseSetting() refused it
    const bool isTarget = setting.field == "position_target";
    // The flag follows each assignment: a number switches the target on, None switches it off.
    if (isTarget) control.positionTargeted = !setting.none;
    if (setting.none) {
        // The target's number is left as it was when cleared: after 1.5 and then None,
        // positionTarget still holds 1.5 but positionTargeted is false. Writing the table's NaN
        // would put a useless number into the control.
        if (!isTarget) control.*(f->member) = f->none;
        return;
    }
    control.*(f->member) = setting.value;
}

void setField(quorel::JointControl& control, const std::string& field, py::handle value,
              const std::string& what) {
    // Parsing comes first and may throw, so a refused value leaves the control unchanged.
    applySetting(control, parseSetting(field, value, what));
}

// The reverse of applySetting(): gives back None wherever "none" is stored, so a value read here
// can be passed to setField() again.
py::object getField(const quorel::JointControl& control, const std::string& field) {
    const FieldOf* f = findField(field);
    if (!f) throw py::type_error("no setting '" + field + "'");
    const double v = control.*(f->member);
    // The flag decides, not the number, which may be left over from an earlier target.
    if (field == "position_target" && !control.positionTargeted) return py::none();
    // The table's NaN equals nothing, so settings without a "none" skip this test and the next and
    // always come back as a float.
    if (f->none == UNCAPPED && std::isinf(v)) return py::none();
    // Any negative value reads as None, not just the -1 that None writes.
    if (f->none == -1 && v < 0) return py::none();
    return py::float_(v);
}

void checkControl(const quorel::Status& status, const std::string& what) {
    if (!status.ok()) throw py::value_error(what + ": " + status.message());
}

// Returns false for None and then leaves low and high untouched, so the caller must look at the
// result before using them. Whether low <= high is not checked here.
bool limitsFrom(py::handle limits, const std::string& what, double& low, double& high) {
    if (limits.is_none()) return false;
    // A string is a sequence too, so "ab" would pass the length test without its own refusal.
    // len() is asked last because it raises on objects without a length.
    if (!py::isinstance<py::sequence>(limits) || PyUnicode_Check(limits.ptr()) || py::len(limits) != 2)
        throw py::value_error(what + ": limits=" + py::repr(limits).cast<std::string>() +
                              " is not (low, high)");
    py::sequence l = py::reinterpret_borrow<py::sequence>(limits);
    low = numberFrom(l[0], what + " (limits)");
    high = numberFrom(l[1], what + " (limits)");
    return true;
}

// For joints with two axes, counted from 0: 2 is refused, and so is -1, which does not mean "the
// last" as it would in a Python list.
void checkAxis(int axis, const std::string& what) {
    if (axis != 0 && axis != 1)
        throw py::value_error(what + ": axis=" + std::to_string(axis) +
                              " is not 0 (the first) or 1 (the second)");
}

void bindJointControl(py::module_& m) {
    py::class_<quorel::JointControl> c(m, "JointControl", R"doc(
What drives and resists one axis of a moving joint: limits of the drive's
effort and speed, Coulomb friction, viscous damping, a spring, and one
drive, a motor (motor_speed, motor_force) or a PD position target
(position_target, kp, kd), never both; the stops' bounce and softness.
Positions are in radians on an angular axis and metres on a linear one;
forces in newton metres and newtons; speeds per second. A plain value:
read it from a joint's control, change it, set it back (set_control()).
The joint checks it when it is set: ValueError names what it refuses.)doc");
    // Starts from a default control and applies the keywords one by one through setField(), so the
    // constructor and the properties accept the same names and values. Each is judged alone; a
    // motor given together with a position target is not noticed here.
    c.def(py::init([](py::kwargs settings) {
              quorel::JointControl control;
              for (auto item : settings)
                  setField(control, py::str(item.first), item.second, "JointControl()");
              return control;
          }),
          "A control with the keyword settings given (effort_limit=, velocity_limit=, friction=, damping=, "
          "stiffness=, spring_reference=, motor_speed=, motor_force=, position_target=, kp=, kd=, "
          "stop_bounce=, stop_erp=, stop_cfm=) and the rest at rest: no cap, no friction, no damping, no "
          "spring, no drive, the world's stop softness.");
    struct Doc {
        const char* name;
        const char* doc;
    };
    // Each name must also be in fieldTable. A misspelt one would still register a property, which
    // would raise only when it is used.
    static const Doc docs[] = {
        {"effort_limit", "The largest force the drive pushes with, N m or N (> 0; None: no cap)."},
        {"velocity_limit", "The largest speed the drive aims at, rad/s or m/s (> 0; None: no cap)."},
        {"friction", "Coulomb friction's largest force, N m or N (>= 0)."},
        {"damping", "Viscous damping, N m s/rad or N s/m (>= 0)."},
        {"stiffness", "The spring's stiffness, N m/rad or N/m (>= 0)."},
        {"spring_reference", "The spring's rest position, rad or m."},
        {"motor_speed", "The motor's target speed, rad/s or m/s."},
        {"motor_force", "The motor's largest force, N m or N (0: no motor)."},
        {"position_target", "The PD servo's target position, rad or m (None: no target)."},
        {"kp", "The servo's stiffness: force per unit of position error (>= 0)."},
        {"kd", "The servo's damping: force per unit of speed (>= 0)."},
        {"stop_bounce", "Restitution at the stops, 0 to 1."},
        {"stop_erp", "Error reduction at the stops, 0 to 1 (None: the world's)."},
        {"stop_cfm", "Softness of the stops, ODE's CFM, >= 0 (None: the world's)."},
    };
    for (const Doc& d : docs) {
        // A copy made for each turn of the loop and captured by value, because the two lambdas
        // live on in the class long after the loop has ended.
        const std::string field = d.name;
        c.def_property(
            d.name, [field](const quorel::JointControl& ctl) { return getField(ctl, field); },
            [field](quorel::JointControl& ctl, py::object value) {
                // The text starts the error message: kp = 'x' reads "JointControl.kp = 'x' (kp):
                // 'x' is not a number".
                setField(ctl, field, value,
                         "JointControl." + field + " = " + py::repr(value).cast<std::string>());
            },
            d.doc);
    }
    c.def("__eq__", [](const quorel::JointControl& a, py::object other) {
        if (!py::isinstance<quorel::JointControl>(other)) return false;
        const auto& b = other.cast<const quorel::JointControl&>();
        // Compares what Python would read, not the raw members, so two controls without a target
        // are equal even if one still holds an old target number.
        for (const std::string& f : controlFields())
            if (!getField(a, f).equal(getField(b, f))) return false;
        return true;
    });
    // The control is a plain value, so the C++ copy is a complete and independent one.
    c.def("__copy__", [](const quorel::JointControl& a) { return a; });
    c.def("__repr__", [](const quorel::JointControl& ctl) {
        std::string r = "quorel.JointControl(";
        bool first = true;
        // A default control serves as the yardstick: settings that read the same as in it are left
        // out. With only kp changed to 50 the result is quorel.JointControl(kp=50.0), which can be
        // typed back in as a constructor call.
        const quorel::JointControl rest;
        for (const std::string& f : controlFields()) {
            py::object v = getField(ctl, f);
            if (v.equal(getField(rest, f))) continue;
            r += (first ? "" : ", ") + f + "=" + py::repr(v).cast<std::string>();
            first = false;
        }
        return r + ")";
    });
}

}  // namespace pyquorel
