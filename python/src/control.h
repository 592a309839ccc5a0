// The controls of a moving joint's axis from Python: quorel.JointControl,
// the keyword settings of set_control(), and the properties (target, kp,
// kd...) of a joint of one axis.
#pragma once

#include <cmath>
#include <string>

#include "handles.h"

namespace pyquorel {

// The library's control of a joint's axis (axis 0 for a joint of one).
inline quorel::JointControl controlOf(quorel::Hinge& j, int) {
    return j.control();
}
inline quorel::JointControl controlOf(quorel::PrismaticJoint& j, int) {
    return j.control();
}
inline quorel::JointControl controlOf(quorel::BallJoint& j, int) {
    return j.control();
}
inline quorel::JointControl controlOf(quorel::UniversalJoint& j, int axis) {
    return j.control(axis);
}
inline quorel::JointControl controlOf(quorel::Revolute2Joint& j, int axis) {
    return j.control(axis);
}
inline quorel::Status setControlOf(quorel::Hinge& j, int, const quorel::JointControl& c) {
    return j.setControl(c);
}
inline quorel::Status setControlOf(quorel::PrismaticJoint& j, int, const quorel::JointControl& c) {
    return j.setControl(c);
}
inline quorel::Status setControlOf(quorel::BallJoint& j, int, const quorel::JointControl& c) {
    return j.setControl(c);
}
inline quorel::Status setControlOf(quorel::UniversalJoint& j, int axis, const quorel::JointControl& c) {
    return j.setControl(axis, c);
}
inline quorel::Status setControlOf(quorel::Revolute2Joint& j, int axis, const quorel::JointControl& c) {
    return j.setControl(axis, c);
}

// A Python number as a double (int, float, NumPy scalars); TypeError
// naming `what` and the value otherwise.
double numberFrom(py::handle value, const std::string& what);

// One setting of a JointControl read from Python: `field` (a keyword:
// "kp", "position_target"...) and its value, or None (`none`): no target
// for position_target, the world's for stop_erp and stop_cfm, no cap for
// the two limits.
struct ControlSetting {
    std::string field;
    bool none = false;
    double value = 0;
};

// Reads a setting, with the GIL: TypeError naming `what`, the field and the
// value for an unknown field, a value that is no number, or None where the
// setting has no "none". The library checks the ranges when it is set.
ControlSetting parseSetting(const std::string& field, py::handle value, const std::string& what);

// Sets it into `control`; needs no GIL.
void applySetting(quorel::JointControl& control, const ControlSetting& setting);

// Both: sets the setting `field` of `control` to `value`, with the GIL.
void setField(quorel::JointControl& control, const std::string& field, py::handle value,
              const std::string& what);

// The value of a setting as Python gives it (None where setField takes it).
py::object getField(const quorel::JointControl& control, const std::string& field);

// Throws ValueError "what: <the library's reason>" when the status failed.
void checkControl(const quorel::Status& status, const std::string& what);

// A joint constructor's limits: None (false), or (low, high) numbers, set
// into low and high (true); ValueError or TypeError naming `what` else.
bool limitsFrom(py::handle limits, const std::string& what, double& low, double& high);

// Raises ValueError unless axis is 0 or 1.
void checkAxis(int axis, const std::string& what);

// Changes the control of axis `axis` of the joint h: edit(control) on what
// it has now, then sets it, in one use() of the world (edit runs without the
// GIL: it must not touch Python); ValueError naming `what` when the library
// refuses the result (nothing then changes).
template <typename H, typename F>
void changeControl(H& h, int axis, const std::string& what, F&& edit) {
    const quorel::Status s = h.holder->use(what.c_str(), [&] {
        quorel::JointControl c = controlOf(*h.object, axis);
        edit(c);
        return setControlOf(*h.object, axis, c);
    });
    checkControl(s, what);
}

// The keyword settings of a call, read with the GIL.
inline std::vector<ControlSetting> parseSettings(const py::kwargs& settings, const std::string& what) {
    std::vector<ControlSetting> out;
    for (auto item : settings) out.push_back(parseSetting(py::str(item.first), item.second, what));
    return out;
}

// set_control(control=None, **settings) of a joint's axis: starts from
// `control` (a JointControl) or from what the axis has, sets the keyword
// settings, and sets the result.
template <typename H>
void setControlFromPython(H& h, int axis, py::object control, const py::kwargs& settings,
                          const std::string& what) {
    const bool whole = !control.is_none();
    quorel::JointControl given;
    if (whole) {
        if (!py::isinstance<quorel::JointControl>(control))
            throw py::type_error(what + ": control=" + py::repr(control).cast<std::string>() +
                                 " is not a quorel.JointControl");
        given = control.cast<quorel::JointControl>();
    }
    const std::vector<ControlSetting> parsed = parseSettings(settings, what);
    changeControl(h, axis, what, [&](quorel::JointControl& c) {
        if (whole) c = given;
        for (const ControlSetting& s : parsed) applySetting(c, s);
    });
}

// Sets the position target (None: none), turning the motor off when there
// is one, and the gains given (not None).
template <typename H>
void setTarget(H& h, int axis, py::handle target, py::handle kp, py::handle kd, const std::string& what) {
    std::vector<ControlSetting> parsed{parseSetting("position_target", target, what)};
    if (!kp.is_none()) parsed.push_back(parseSetting("kp", kp, what));
    if (!kd.is_none()) parsed.push_back(parseSetting("kd", kd, what));
    changeControl(h, axis, what, [&](quorel::JointControl& c) {
        for (const ControlSetting& s : parsed) applySetting(c, s);
        if (c.positionTargeted) c.motorForce = 0;  // the target replaces the motor
    });
}

// The names of the settings, in the order of JointControl's constructor.
const std::vector<std::string>& controlFields();

// Adds to the class of a joint of one axis (Hinge, PrismaticJoint) the
// property `control`, set_control(), and a property a setting (target, kp,
// kd, effort_limit...). `cls` is the class's Python name; `unit` the unit
// of its position ("rad", "m"), `force` that of its effort ("N m", "N").
template <typename H>
void defineControls(py::class_<H>& c, const std::string& cls, const std::string& unit,
                    const std::string& force) {
    c.def_property(
        "control",
        [cls](H& h) {
            return h.holder->use((cls + ".control").c_str(), [&] { return controlOf(*h.object, 0); });
        },
        [cls](H& h, py::object value) { setControlFromPython(h, 0, value, py::kwargs(), cls + ".control"); },
        ("Everything that drives and resists the joint, as a quorel.JointControl (a copy: change it and "
         "assign it back, or use set_control()). Positions in " +
         unit + ", forces in " + force + ".")
            .c_str());
    c.def(
        "set_control",
        [cls](H& h, py::object control, const py::kwargs& settings) {
            setControlFromPython(h, 0, control, settings, cls + ".set_control()");
        },
        py::arg("control") = py::none(),
        ("Sets the joint's control: from `control` (a quorel.JointControl) when given, else from what it "
         "has, with the keyword settings (JointControl's names: kp=, kd=, position_target=...) changed. "
         "ValueError naming the setting when the library refuses a value (nothing then changes), "
         "TypeError for an unknown keyword or a value that is no number. Positions in " +
         unit + ", forces in " + force + ".")
            .c_str());
    c.def_property(
        "target",
        [cls](H& h) {
            return getField(h.holder->use((cls + ".target").c_str(), [&] { return controlOf(*h.object, 0); }),
                            "position_target");
        },
        [cls](H& h, py::object value) {
            setTarget(h, 0, value, py::none(), py::none(),
                      cls + ".target = " + py::repr(value).cast<std::string>());
        },
        ("The position the PD servo holds the joint at, in " + unit +
         " (None: no target). Setting a number turns the motor off; the servo pushes with kp * (target - "
         "position) - kd * velocity, at most effort_limit, so set kp (and kd) too.")
            .c_str());
    struct Setting {
        const char* name;
        const char* doc;
    };
    static const Setting settings[] = {
        {"kp", "The position target's stiffness: force per unit of position error (>= 0)."},
        {"kd", "The position target's damping: force per unit of velocity (>= 0)."},
        {"effort_limit", "The largest force the drive (motor or target) pushes with (> 0; None: no cap)."},
        {"velocity_limit", "The largest speed the drive aims at (> 0; None: no cap)."},
        {"friction", "Coulomb friction's largest force (>= 0)."},
        {"damping", "Viscous damping: force per unit of velocity (>= 0)."},
        {"stiffness", "The spring's force per unit of position from spring_reference (>= 0)."},
        {"spring_reference", "The spring's rest position."},
    };
    for (const Setting& s : settings) {
        const std::string field = s.name;
        c.def_property(
            s.name,
            [cls, field](H& h) {
                return getField(
                    h.holder->use((cls + "." + field).c_str(), [&] { return controlOf(*h.object, 0); }),
                    field);
            },
            [cls, field](H& h, py::object value) {
                const std::string what = cls + "." + field + " = " + py::repr(value).cast<std::string>();
                const ControlSetting setting = parseSetting(field, value, what);
                changeControl(h, 0, what, [&](quorel::JointControl& ctl) { applySetting(ctl, setting); });
            },
            (std::string(s.doc) + " Units: positions in " + unit + ", forces in " + force + ".").c_str());
    }
}

}  // namespace pyquorel
