// loadScene: the file is checked, parsed by libsdformat, and its DOM is
// walked once into a scene description, every value checked on the way.
#include "load.h"

#include <console_bridge/console.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sdf/sdf.hh>
#include <sstream>

#include "includes.h"
#include "mass.h"
#include "mesh_cache.h"
#include "package_paths.h"
#include "xml_lines.h"

namespace scene {

namespace {

using ignition::math::Pose3d;
using ignition::math::Vector3d;

// libsdformat's value for a joint limit that was not given.
constexpr double UNSET_LIMIT = 1e16;

// The smallest size, mass and moment of inertia read. ODE's step takes
// squares and inverses of them: a moment that underflows (a sphere of
// radius 1e-154, a box of edges 1e-160) makes ODE fail an assertion of its
// own and abort the process. These bounds keep far from that and below
// any scene's figures.
constexpr double MIN_SIZE = 1e-6;     // m
constexpr double MIN_MASS = 1e-6;     // kg
constexpr double MIN_MOMENT = 1e-18;  // kg.m^2, that of MIN_MASS at MIN_SIZE
// The largest size, mass and moment of inertia read. ODE's step squares
// moments of inertia: beyond about 1e150 they overflow, and ODE aborts the
// process (a box of edge 1e100 m, or of mass 1e200 kg, did so in its first
// steps). These bounds keep far from that and above any scene's figures.
constexpr double MAX_SIZE = 1e6;     // m
constexpr double MAX_MASS = 1e9;     // kg
// The product of the two bounds above: 1e9 kg times (1e6 m) squared is 1e21. Raising either of
// them means working this one out again.
constexpr double MAX_MOMENT = 1e21;  // kg.m^2, that of MAX_MASS at MAX_SIZE
// Gravity overflows the velocities alike (1e300 m/s^2 did).
constexpr double MAX_GRAVITY = 1e6;  // m/s^2

const char* const SUPPORTED_GEOMETRY = "supported: box, sphere, cylinder, capsule, plane";
const char* const SUPPORTED_JOINTS =
    "supported: revolute, continuous, fixed, ball, prismatic, universal, revolute2";

// Serialises loads: the parser's console and the URDF reader's log handler
// are process-wide.
std::mutex parserLock;
// Guarded by parserLock. UrdfLog::log reads it without locking, because it runs inside a load that
// already holds the mutex, and a std::mutex cannot be locked twice by one thread.
bool parserMessages = false;

// Collects what the URDF reader logs (it reports why a robot cannot be
// read only through its log), and forwards it when messages are on.
class UrdfLog : public console_bridge::OutputHandler {
  public:
    // Keeps the first error and drops later ones from `first`, since unreadable() has room for one
    // cause. Warnings are never kept there, but they are forwarded like errors when messages are
    // on.
    void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override {
        if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR && first.empty()) first = text;
        if (parserMessages) std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::string first;
};

// The rotation is stored as a quaternion with w first, then x, y, z. readColour compares poses
// element by element, so both sides of that comparison must come through here.
Pose toPose(const Pose3d& p) {
    Pose out;
    out.position[0] = p.Pos().X();
    out.position[1] = p.Pos().Y();
    out.position[2] = p.Pos().Z();
    out.rotation[0] = p.Rot().W();
    out.rotation[1] = p.Rot().X();
    out.rotation[2] = p.Rot().Y();
    out.rotation[3] = p.Rot().Z();
    return out;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The values as the file would write them: each in the fewest digits that
// read back to it (1e-154, not 1.0000000000000001e-154).
std::string numbers(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        char text[32];
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
            std::snprintf(text, sizeof text, "%.0f", v);
            out += (out.empty() ? "" : " ") + std::string(text);
            continue;
        }
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, v);
            if (std::strtod(text, nullptr) == v || !std::isfinite(v)) break;
        }
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

// False for NaN and for infinity as well as for zero and negative values, so callers need no
// separate test for a number that is not finite.
bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

bool sizeOk(double v) {
    return positive(v) && v >= MIN_SIZE && v <= MAX_SIZE;
}

// Why `mass` (kg) cannot be a moving link's, "" when it can.
std::string massFault(double mass) {
    if (!positive(mass))
        return "mass " + numbers({mass}) +
               ": a moving link needs a positive mass (a static model holds links fixed in place)";
    if (mass < MIN_MASS)
        return "mass " + numbers({mass}) + " kg is less than the " + numbers({MIN_MASS}) +
               " kg a moving link must have";
    if (mass > MAX_MASS)
        return "mass " + numbers({mass}) + " kg is more than the " + numbers({MAX_MASS}) +
               " kg a moving link may have";
    return "";
}

// Why the moments of inertia t (ixx iyy izz ixy ixz iyz, kg.m^2) cannot be
// a moving link's, "" when they can.
std::string momentFault(const double t[6]) {
    const std::string given =
        "inertia " + numbers({t[0], t[1], t[2], t[3], t[4], t[5]}) + " (ixx iyy izz ixy ixz iyz)";
    if (t[0] > 0 && t[1] > 0 && t[2] > 0 && (t[0] < MIN_MOMENT || t[1] < MIN_MOMENT || t[2] < MIN_MOMENT))
        return given + ": a moment is less than the " + numbers({MIN_MOMENT}) +
               " kg.m^2 a moving link must have";
    if (!inertiaIsPhysical(t))
        return given +
               " is not that of a rigid body: the moments must be positive and each no larger than the sum "
               "of the other two";
    if (t[0] > MAX_MOMENT || t[1] > MAX_MOMENT || t[2] > MAX_MOMENT)
        return given + ": a moment is more than the " + numbers({MAX_MOMENT}) +
               " kg.m^2 a moving link may have";
    return "";
}

// Why an axis of components `v` cannot give a direction, "" when it can:
// each component finite, and its length (found without overflow) from 1e-9
// to 1e9.
std::string axisFault(const double v[3]) {
    double most = 0;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(v[k])) return "its components must be finite numbers";
        most = std::max(most, std::fabs(v[k]));
    }
    if (most == 0) return "must not be zero";
    const double a = v[0] / most, b = v[1] / most, c = v[2] / most;
    const double length = most * std::sqrt(a * a + b * b + c * c);
    if (!(length >= 1e-9 && length <= 1e9))
        return "its length must be from 1e-09 to 1000000000 (it gives a direction only)";
    return "";
}

// Gives 0 for a null element or one without a line. Zero stands for "no line known" throughout:
// note() and describe() leave it out of their text, and Reader::line() takes it as the sign to
// search the URDF file.
int lineOf(const sdf::ElementPtr& e) {
    return e ? e->LineNumber().value_or(0) : 0;
}

// The value of the child `name` of `e` when the file gives it.
bool childValue(const sdf::ElementPtr& e, const char* name, double& out) {
    // When the child is absent `out` is left as it was, so a field passed here keeps its default
    // and the false result tells the caller not to mark it as given.
    if (!e || !e->HasElement(name)) return false;
    out = e->GetElementImpl(name)->Get<double>();
    return true;
}

// Passes null through, so lookups can be nested without a test at each level: child(child(s,
// "friction"), "ode") is null when s, <friction> or <ode> is missing.
sdf::ElementPtr child(const sdf::ElementPtr& e, const char* name) {
    return e && e->HasElement(name) ? e->GetElementImpl(name) : nullptr;
}

// Elements each element's reading uses; an element written in the file and
// not listed under its parent is reported as ignored. Listed elements that
// are themselves keys here are walked in turn.
const std::map<std::string, std::vector<std::string>>& usedChildren() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"world", {"gravity", "physics", "model", "frame", "include"}},
        {"physics", {"max_step_size", "real_time_factor", "ode"}},
        {"solver", {"type", "iters"}},
        {"constraints", {"cfm", "erp"}},
        {"model", {"static", "pose", "link", "joint", "model", "frame", "include"}},
        {"link", {"pose", "inertial", "collision", "visual"}},
        {"inertial", {"mass", "pose", "inertia"}},
        {"collision", {"pose", "geometry", "surface"}},
        {"surface", {"friction", "bounce"}},
        {"friction", {"ode"}},
        {"ode", {"mu", "solver", "constraints"}},  // a friction's, or the physics'
        {"bounce", {"restitution_coefficient"}},
        {"visual", {"pose", "geometry", "material"}},
        {"material", {"diffuse", "ambient"}},
        {"joint", {"parent", "child", "pose", "axis", "axis2"}},
        {"axis", {"xyz", "limit", "dynamics"}},
        {"axis2", {"xyz", "limit", "dynamics"}},
        {"limit", {"lower", "upper", "effort", "velocity"}},
        {"dynamics", {"damping", "friction", "spring_stiffness", "spring_reference"}},
    };
    return table;
}

// A link as the joints see it: the body it became, or fixed in the world.
struct LinkEntry {
    // Static links are entered too, not left out, so that a joint naming one resolves to the world
    // instead of failing as an unknown link.
    int body = WORLD;  // WORLD for a link of a static model
    const sdf::Link* link = nullptr;
};

class Reader {
  public:
    Reader(const std::string& path, bool urdf, const LoadOptions& options, LoadResult& out)
        : path_(path),
          file_(path),
          urdf_(urdf),
          out_(out),
          drawCollisions_(options.drawCollisions),
          fixedBase_(options.fixedBase),
          paths_(quorel::meshes::PackagePaths::fromEnvironment(options.packagePath)),
          cache_(limitsOf(options)) {}

    // Reads the world's physics and every model in it.
    bool readWorld(const sdf::World& world);
    bool readSolver(const sdf::ElementPtr& physics);

    // Places a lone model (URDF robot or <sdf><model>) in a default world
    // with the ground plane z = 0.
    bool readLoneModel(const sdf::Model& model);

    // Reports the first error libsdformat gave, when reading found none.
    void failWith(const sdf::Error& error);

    bool failed() const { return failed_; }

  private:
    bool readModel(const sdf::Model& model, const Pose& parentWorld, const std::string& scope,
                   bool parentStatic);
    bool readLink(const sdf::Link& link, const Pose& modelWorld, const std::string& name, bool fixed);
    bool readShape(const sdf::Collision& collision, int index, const std::string& linkName, Shape& shape,
                   bool& isPlane, Plane& plane);
    bool readSurface(const sdf::ElementPtr& collision, const std::string& element, Surface& surface);
    bool readJoint(const sdf::Joint& joint, const Pose& modelWorld, const std::string& scope);
    // Reads the axis's direction into `world` (a unit vector in the world)
    // and its limits and dynamics into `out`; `limited` says whether the
    // file's limits hold (not for a continuous joint).
    bool readAxis(const sdf::JointAxis* axis, const sdf::ElementPtr& axisElement, const Pose& modelWorld,
                  bool limited, int at, const std::string& element, double world[3], AxisDynamics& out);
    // Notes the URDF joint's elements that libsdformat drops without a word.
    void noteUrdfJoint(const std::string& joint, int at, const std::string& element);
    bool readMass(const sdf::Link& link, const std::string& name, const Pose& linkWorld,
                  std::vector<Shape>& shapes, Body& body);
    void readColour(const sdf::Link& link, const std::string& name, const std::vector<Shape>& shapes,
                    Color& colour, std::vector<Shape>* drawn = nullptr);
    // Reads a <mesh> geometry (its file found through the package paths and
    // read once per load, its <scale>) into `shape`.
    bool readMesh(const sdf::Geometry& g, int at, const std::string& element, const std::string& linkName,
                  Shape& shape);
    static quorel::meshes::MeshLimits limitsOf(const LoadOptions& options) {
        quorel::meshes::MeshLimits l = options.meshLimits;
        l.maxFileBytes = std::min(l.maxFileBytes, options.maxBytes);
        return l;
    }
    void noteIgnored(const sdf::ElementPtr& e);

    // The name to give `file` (libsdformat's name of the file an element
    // came from): an included file's own, else (the file being loaded, a
    // robot's placeholder name, no name) the path as the caller gave it.
    std::string fileOf(const std::string& file) const;

    bool fail(int line, const std::string& element, const std::string& message);
    void note(int line, const std::string& text);
    int urdfLine(const std::string& tag, const std::string& name, const std::string& childTag = "",
                 int index = 0);
    // Gives the element's own line when it has one, else searches the URDF text for the tag and
    // name. `index` picks among several children of the same tag, counted from 0 as the DOM counts
    // them.
    int line(const sdf::ElementPtr& e, const std::string& tag, const std::string& name,
             const std::string& childTag = "", int index = 0) {
        const int l = lineOf(e);
        return l > 0 ? l : urdfLine(tag, name, childTag, index);
    }

    std::string path_;
    std::string file_;  // of the model being read: the world's, or the one it was included from
    bool urdf_;
    LoadResult& out_;
    bool drawCollisions_;       // every link drawn from its collisions
    bool fixedBase_;            // each moving model's canonical link fixed to the world
    std::uint32_t group_ = 0;   // the collision group of the model being read (0: none)
    std::uint32_t groups_ = 0;  // groups given so far
    quorel::meshes::PackagePaths paths_;
    quorel::meshes::MeshCache cache_;
    bool failed_ = false;
    std::unique_ptr<XmlLines> urdfLines_;
    std::map<std::string, LinkEntry> links_;
};

std::string Reader::fileOf(const std::string& file) const {
    // An SDF file can be reached by several spellings, such as "w.sdf" and "./w.sdf". Comparing
    // device and inode numbers recognises them as one file, which then appears in messages under
    // the caller's spelling. If either name cannot be looked up, the caller's path is used.
    if (urdf_ || file.empty() || file == path_) return path_;
    struct stat a, b;
    if (stat(file.c_str(), &a) != 0 || stat(path_.c_str(), &b) != 0) return path_;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? path_ : file;
}

// The first error wins and later calls change nothing. It returns false in both cases, so callers
// can write `return fail(...)`. The file name is copied from file_ here, before readModel puts the
// outer file's name back on its way out.
bool Reader::fail(int line, const std::string& element, const std::string& message) {
    if (failed_) return false;
    failed_ = true;
    out_.error.where = Source{file_, line, element};
    out_.error.message = message;
    return false;
}

void Reader::note(int line, const std::string& text) {
    std::string where = file_;
    if (line > 0) where += ":" + std::to_string(line);
    out_.notes.push_back(where + ": " + text);
}

int Reader::urdfLine(const std::string& tag, const std::string& name, const std::string& childTag,
                     int index) {
    // Returns 0, meaning no line, for SDF files, where an element without a line of its own has
    // none to be found this way.
    if (!urdf_) return 0;
    if (!urdfLines_) urdfLines_ = std::make_unique<XmlLines>(path_);
    return urdfLines_->find(tag, name, childTag, index);
}

void Reader::noteIgnored(const sdf::ElementPtr& e) {
    const auto& table = usedChildren();
    const auto used = table.find(e->GetName());
    for (sdf::ElementPtr c = e->GetFirstElement(); c; c = c->GetNextElement()) {
        // The DOM can also hold elements that libsdformat filled in with defaults. Asking for both
        // the explicit flag and a line number keeps the notes to things the user wrote.
        const bool inFile = c->GetExplicitlySetInFile() && c->LineNumber().has_value();
        const bool isUsed = used != table.end() && std::find(used->second.begin(), used->second.end(),
                                                             c->GetName()) != used->second.end();
        if (!isUsed) {
            if (inFile) {
                std::string what = "<" + c->GetName() + ">";
                if (c->HasAttribute("name")) what += " " + quoted(c->GetAttribute("name")->GetAsString());
                note(lineOf(c), what + " in <" + e->GetName() + "> ignored");
            }
        } else if (table.count(c->GetName()) && c->GetName() != "model" && c->GetName() != "link") {
            noteIgnored(c);
        }
    }
}

bool Reader::readWorld(const sdf::World& world) {
    Scene& s = out_.scene;
    const Vector3d g = world.Gravity();
    const double most = std::max({std::fabs(g.X()), std::fabs(g.Y()), std::fabs(g.Z())});
    if (!(most <= MAX_GRAVITY))
        return fail(lineOf(child(world.Element(), "gravity")), "gravity",
                    "gravity " + numbers({g.X(), g.Y(), g.Z()}) +
                        ": each component must be finite and at most " + numbers({MAX_GRAVITY}) +
                        " m/s^2 in size");
    s.gravity[0] = g.X(), s.gravity[1] = g.Y(), s.gravity[2] = g.Z();
    if (const sdf::Physics* physics = world.PhysicsDefault()) {
        const sdf::ElementPtr e = physics->Element();
        s.step = physics->MaxStepSize();
        if (!(s.step >= 1e-6 && s.step <= 1e9))
            return fail(lineOf(child(e, "max_step_size")), "max_step_size",
                        "step " + numbers({s.step}) + " s out of range (1e-06 to 1e+09 s)");
        s.realTimeFactor = physics->RealTimeFactor();
        if (!positive(s.realTimeFactor))
            return fail(lineOf(child(e, "real_time_factor")), "real_time_factor",
                        "real-time factor " + numbers({s.realTimeFactor}) + " must be positive");
        if (world.PhysicsCount() > 1) note(lineOf(e), "only the default <physics> is used");
        if (!readSolver(e)) return false;
    }
    noteIgnored(world.Element());
    for (uint64_t i = 0; i < world.ModelCount(); ++i)
        if (!readModel(*world.ModelByIndex(i), Pose{}, "", false)) return false;
    return true;
}

namespace {

// The child `name` of `e` when the file writes it (libsdformat adds the
// others with their defaults), or null.
sdf::ElementPtr written(const sdf::ElementPtr& e, const char* name) {
    if (!e || !e->HasElement(name)) return nullptr;
    sdf::ElementPtr c = e->GetElementImpl(name);
    return c && c->GetExplicitlySetInFile() ? c : nullptr;
}

}  // namespace

// Reads what <physics><ode> gives of the solver into the scene: <solver>
// <type> quick or world, <iters> from 1 to 100000, <constraints> <erp> from 0
// to 1 and <cfm> 0 or more. Fails on any other value, naming its line; sets
// nothing the file does not write.
bool Reader::readSolver(const sdf::ElementPtr& physics) {
    Scene& s = out_.scene;
    const sdf::ElementPtr ode = written(physics, "ode");
    const sdf::ElementPtr solver = written(ode, "solver");
    if (const sdf::ElementPtr type = written(solver, "type")) {
        const std::string kind = type->Get<std::string>();
        if (kind == "quick")
            s.solver = Scene::SolverKind::Iterative;
        else if (kind == "world")
            s.solver = Scene::SolverKind::Exact;
        else
            return fail(lineOf(type), "type", "solver " + quoted(kind) + " is not quick or world");
    }
    if (const sdf::ElementPtr iters = written(solver, "iters")) {
        const double n = iters->Get<double>();
        if (!(n >= 1 && n <= 100000) || n != std::floor(n))
            return fail(lineOf(iters), "iters",
                        "iterations " + numbers({n}) + " are not a whole number from 1 to 100000");
        s.iterations = static_cast<int>(n);
    }
    const sdf::ElementPtr constraints = written(ode, "constraints");
    if (const sdf::ElementPtr erp = written(constraints, "erp")) {
        s.errorReduction = erp->Get<double>();
        if (!(s.errorReduction >= 0 && s.errorReduction <= 1))
            return fail(lineOf(erp), "erp",
                        "error reduction " + numbers({s.errorReduction}) + " is not from 0 to 1");
    }
    if (const sdf::ElementPtr cfm = written(constraints, "cfm")) {
        s.constraintMixing = cfm->Get<double>();
        if (!(s.constraintMixing >= 0 && std::isfinite(s.constraintMixing)))
            return fail(
                lineOf(cfm), "cfm",
                "constraint force mixing " + numbers({s.constraintMixing}) + " is not finite and 0 or more");
    }
    return true;
}

bool Reader::readLoneModel(const sdf::Model& model) {
    Plane ground;
    ground.source = Source{path_, 0, "ground plane"};
    out_.scene.planes.push_back(ground);
    note(0, "a lone model: placed in a world with the ground plane z = 0, gravity 9.8 along -z");
    return readModel(model, Pose{}, "", false);
}

bool Reader::readModel(const sdf::Model& model, const Pose& parentWorld, const std::string& scope,
                       bool parentStatic) {
    const std::string name = scope.empty() ? model.Name() : scope + "::" + model.Name();
    const std::string element = "model " + quoted(name);
    // A model included from another file is told of by that file's name.
    struct FileOfModel {
        std::string& file;
        const std::string outer;
        ~FileOfModel() { file = outer; }
    } restore{file_, file_};
    if (model.Element()) file_ = fileOf(model.Element()->FilePath());
    Pose3d raw;
    const sdf::Errors errors = model.SemanticPose().Resolve(raw);
    if (!errors.empty()) return fail(lineOf(model.Element()), element, errors[0].Message());
    const Pose world = compose(parentWorld, toPose(raw));
    const bool fixed = parentStatic || model.Static();
    noteIgnored(model.Element());
    // The links of a model collide with each other only when it asks
    // (<self_collide>; a URDF robot never does), as robot simulators have it.
    struct GroupOfModel {
        std::uint32_t& group;
        const std::uint32_t outer;
        ~GroupOfModel() { group = outer; }
    } restoreGroup{group_, group_};
    group_ = urdf_ || !model.SelfCollide() ? ++groups_ : 0;
    for (uint64_t i = 0; i < model.LinkCount(); ++i) {
        const sdf::Link& link = *model.LinkByIndex(i);
        if (!readLink(link, world, name + "::" + link.Name(), fixed)) return false;
    }
    for (uint64_t i = 0; i < model.ModelCount(); ++i)
        if (!readModel(*model.ModelByIndex(i), world, name, fixed)) return false;
    for (uint64_t i = 0; i < model.JointCount(); ++i)
        if (!readJoint(*model.JointByIndex(i), world, name)) return false;
    if (fixedBase_ && !fixed) {
        // The model's canonical link (a robot's root) fixed to the world.
        const sdf::Link* canonical = model.CanonicalLink();
        const auto entry = canonical ? links_.find(name + "::" + canonical->Name()) : links_.end();
        if (entry != links_.end() && entry->second.body != WORLD) {
            Joint j;
            j.name = name + "::fixed base";
            j.type = JointType::Fixe;
            j.parent = WORLD;
            j.child = entry->second.body;
            j.source = Source{file_, lineOf(model.Element()), element};
            out_.scene.joints.push_back(j);
            note(lineOf(model.Element()), element + ": link " + quoted(entry->first) + " fixed to the world");
        }
    }
    return true;
}

bool Reader::readLink(const sdf::Link& link, const Pose& modelWorld, const std::string& name, bool fixed) {
    const std::string element = "link " + quoted(name);
    const int linkLine = line(link.Element(), "link", link.Name());
    Pose3d raw;
    const sdf::Errors errors = link.SemanticPose().Resolve(raw);
    if (!errors.empty()) return fail(linkLine, element, errors[0].Message());
    const Pose linkWorld = compose(modelWorld, toPose(raw));
    noteIgnored(link.Element());
    // A link without collisions is a body only when it says its mass.
    if (link.CollisionCount() == 0 && (link.VisualCount() == 0 || !child(link.Element(), "inertial")))
        return fail(linkLine, element,
                    "no collision geometry: each link needs at least one <collision> (" +
                        std::string(SUPPORTED_GEOMETRY) + ")");
    std::vector<Shape> shapes;  // in the link's frame
    std::vector<Plane> planes;  // in the world
    for (uint64_t i = 0; i < link.CollisionCount(); ++i) {
        const sdf::Collision& collision = *link.CollisionByIndex(i);
        Shape shape;
        Plane plane;
        bool isPlane = false;
        if (!readShape(collision, static_cast<int>(i), name, shape, isPlane, plane)) return false;
        if (isPlane && !fixed)
            return fail(shape.source.line, shape.source.element,
                        "a plane must belong to a static model (it cannot move)");
        if (isPlane) {
            double n[3];
            rotate(linkWorld.rotation, plane.normal, n);
            for (int k = 0; k < 3; ++k) plane.normal[k] = n[k];
            plane.d =
                n[0] * linkWorld.position[0] + n[1] * linkWorld.position[1] + n[2] * linkWorld.position[2];
            double along[3];
            rotate(linkWorld.rotation, shape.pose.position, along);
            plane.d += n[0] * along[0] + n[1] * along[1] + n[2] * along[2];
            planes.push_back(plane);
        } else {
            shapes.push_back(shape);
        }
    }
    Color colour;
    std::vector<Shape> visuals;
    readColour(link, name, shapes, colour, &visuals);
    if (failed_) return false;
    if (drawCollisions_ && !shapes.empty()) visuals.clear();
    if (fixed && !visuals.empty()) {
        FixedLink fixedLink;
        for (Shape& s : shapes) {
            s.pose = compose(linkWorld, s.pose);
            fixedLink.shapes.push_back(s);
        }
        for (Shape& v : visuals) {
            v.pose = compose(linkWorld, v.pose);
            fixedLink.visuals.push_back(v);
        }
        fixedLink.color = colour;
        out_.scene.fixedLinks.push_back(std::move(fixedLink));
        for (Plane& p : planes) {
            p.color = colour;
            out_.scene.planes.push_back(p);
        }
        links_[name] = LinkEntry{WORLD, &link};
        return true;
    }
    if (fixed) {
        for (Shape& s : shapes) {
            s.pose = compose(linkWorld, s.pose);
            s.color = colour;
            out_.scene.fixedShapes.push_back(s);
        }
        for (Plane& p : planes) {
            p.color = colour;
            out_.scene.planes.push_back(p);
        }
        links_[name] = LinkEntry{WORLD, &link};
        return true;
    }
    Body body;
    body.name = name;
    body.source = Source{file_, linkLine, element};
    body.color = colour;
    body.collisionGroup = group_;
    if (shapes.empty() && planes.empty()) {
        // A link of visuals alone collides with nothing: its mass is
        // reckoned from them, and they are drawn.
        if (!readMass(link, name, linkWorld, visuals, body)) return false;
        body.visuals = std::move(body.shapes);
        body.shapes.clear();
        links_[name] = LinkEntry{static_cast<int>(out_.scene.bodies.size()), &link};
        out_.scene.bodies.push_back(std::move(body));
        return true;
    }
    if (!readMass(link, name, linkWorld, shapes, body)) return false;
    if (!visuals.empty() && !body.shapes.empty()) {
        // In the body's frame, whose origin readMass() moved to the centre of mass.
        for (Shape& v : visuals)
            for (int k = 0; k < 3; ++k)
                v.pose.position[k] -= shapes[0].pose.position[k] - body.shapes[0].pose.position[k];
        body.visuals = std::move(visuals);
    }
    links_[name] = LinkEntry{static_cast<int>(out_.scene.bodies.size()), &link};
    out_.scene.bodies.push_back(std::move(body));
    return true;
}

// The name of the shape a collision's <geometry> holds as written (one
// this libsdformat may not know, as <cone>), "" when it holds none.
std::string geometryWritten(const sdf::ElementPtr& collision) {
    const sdf::ElementPtr geometry = child(collision, "geometry");
    for (sdf::ElementPtr c = geometry ? geometry->GetFirstElement() : nullptr; c; c = c->GetNextElement())
        if (c->GetExplicitlySetInFile() || c->LineNumber().has_value()) return c->GetName();
    return "";
}

bool Reader::readMesh(const sdf::Geometry& g, int at, const std::string& element,
                      const std::string& /*linkName*/, Shape& shape) {
    const sdf::Mesh* m = g.MeshShape();
    const std::string uri = m ? m->Uri() : "";
    if (uri.empty()) return fail(at, element, "a <mesh> without a <uri>");
    const std::string from = m->FilePath().empty() ? path_ : m->FilePath();
    const std::size_t slash = from.rfind('/');
    const std::string base = slash == std::string::npos ? "." : from.substr(0, slash);
    std::string file;
    const quorel::Status found = paths_.resolve(uri, base, file);
    if (!found.ok()) return fail(at, element, found.message());
    const Vector3d scale = m->Scale();
    const double sc[3] = {scale.X(), scale.Y(), scale.Z()};
    for (double v : sc)
        if (!std::isfinite(v) || v == 0 || std::fabs(v) > MAX_SIZE)
            return fail(at, element,
                        "mesh scale " + numbers({sc[0], sc[1], sc[2]}) +
                            ": each factor must be finite, not zero and at most " + numbers({MAX_SIZE}));
    const double unit[3] = {1, 1, 1};
    std::shared_ptr<const quorel::meshes::Mesh> mesh;
    const quorel::Status loaded = cache_.get(file, unit, mesh);
    if (!loaded.ok()) return fail(at, element, loaded.message());
    if (mesh->vertexCount() == 0) return fail(at, element, "mesh \"" + file + "\" has no vertices");
    shape.type = ShapeType::Mesh;
    shape.mesh = mesh;
    for (int k = 0; k < 3; ++k) {
        shape.scale[k] = sc[k];
        shape.size[k] = std::max((mesh->boxMax[k] - mesh->boxMin[k]) * std::fabs(sc[k]), 1e-6);
    }
    return true;
}

bool Reader::readShape(const sdf::Collision& collision, int index, const std::string& linkName, Shape& shape,
                       bool& isPlane, Plane& plane) {
    const std::string element = "collision " + quoted(collision.Name()) + " of link " + quoted(linkName);
    const sdf::ElementPtr e = collision.Element();
    const int at = line(e, "link", linkName.substr(linkName.rfind("::") + 2), "collision", index);
    shape.source = Source{file_, at, element};
    Pose3d raw;
    const sdf::Errors errors = collision.SemanticPose().Resolve(raw);
    if (!errors.empty()) return fail(at, element, errors[0].Message());
    shape.pose = toPose(raw);
    if (!readSurface(e, element, shape.surface)) return false;
    const sdf::Geometry* g = collision.Geom();
    auto sizeError = [&](const std::string& what, std::initializer_list<double> v) {
        return fail(at, element,
                    what + " " + numbers(v) + ": every size must be from " + numbers({MIN_SIZE}) + " to " +
                        numbers({MAX_SIZE}) + " m");
    };
    switch (g ? g->Type() : sdf::GeometryType::EMPTY) {
        case sdf::GeometryType::BOX: {
            const Vector3d size = g->BoxShape()->Size();
            if (!sizeOk(size.X()) || !sizeOk(size.Y()) || !sizeOk(size.Z()))
                return sizeError("box size", {size.X(), size.Y(), size.Z()});
            shape.type = ShapeType::Box;
            shape.size[0] = size.X(), shape.size[1] = size.Y(), shape.size[2] = size.Z();
            return true;
        }
        case sdf::GeometryType::SPHERE:
            shape.type = ShapeType::Sphere;
            shape.size[0] = g->SphereShape()->Radius();
            if (!sizeOk(shape.size[0])) return sizeError("sphere radius", {shape.size[0]});
            return true;
        case sdf::GeometryType::CYLINDER:
        case sdf::GeometryType::CAPSULE: {
            const bool cylinder = g->Type() == sdf::GeometryType::CYLINDER;
            shape.type = cylinder ? ShapeType::Cylinder : ShapeType::Capsule;
            shape.size[0] = cylinder ? g->CylinderShape()->Radius() : g->CapsuleShape()->Radius();
            shape.size[1] = cylinder ? g->CylinderShape()->Length() : g->CapsuleShape()->Length();
            if (!sizeOk(shape.size[0]) || !sizeOk(shape.size[1]))
                return sizeError(cylinder ? "cylinder radius and length" : "capsule radius and length",
                                 {shape.size[0], shape.size[1]});
            return true;
        }
        case sdf::GeometryType::PLANE: {
            const Vector3d n = g->PlaneShape()->Normal();
            const double length = std::sqrt(n.X() * n.X() + n.Y() * n.Y() + n.Z() * n.Z());
            if (!positive(length))
                return fail(at, element,
                            "plane normal " + numbers({n.X(), n.Y(), n.Z()}) + " must not be zero");
            isPlane = true;
            double local[3] = {n.X() / length, n.Y() / length, n.Z() / length};
            rotate(shape.pose.rotation, local, plane.normal);
            plane.surface = shape.surface;
            plane.source = shape.source;
            return true;
        }
        case sdf::GeometryType::MESH:
            return readMesh(*g, at, element, linkName, shape);
        case sdf::GeometryType::HEIGHTMAP:
            return fail(
                at, element,
                "geometry <heightmap> cannot be simulated here (" + std::string(SUPPORTED_GEOMETRY) + ")");
        case sdf::GeometryType::ELLIPSOID:
            return fail(
                at, element,
                "geometry <ellipsoid> cannot be simulated here (" + std::string(SUPPORTED_GEOMETRY) + ")");
        default:
            break;
    }
    const std::string written = geometryWritten(e);
    if (!written.empty())
        return fail(
            at, element,
            "geometry <" + written + "> cannot be simulated here (" + std::string(SUPPORTED_GEOMETRY) + ")");
    return fail(at, element,
                "no geometry this program can simulate (" + std::string(SUPPORTED_GEOMETRY) + ")");
}

bool Reader::readSurface(const sdf::ElementPtr& collision, const std::string& element, Surface& surface) {
    const sdf::ElementPtr s = child(collision, "surface");
    const sdf::ElementPtr ode = child(child(s, "friction"), "ode");
    // hasFriction records that the file gave a value, which tells an explicit mu of 0 from one
    // that is absent. The value is written before it is checked, which does no harm because a
    // failed load throws the scene away.
    if (childValue(ode, "mu", surface.friction)) {
        surface.hasFriction = true;
        if (!(std::isfinite(surface.friction) && surface.friction >= 0))
            return fail(lineOf(child(ode, "mu")), element,
                        "friction mu " + numbers({surface.friction}) + " must be zero or more");
    }
    const sdf::ElementPtr bounce = child(s, "bounce");
    if (childValue(bounce, "restitution_coefficient", surface.bounce)) {
        surface.hasBounce = true;
        // Both ends are allowed, 0 and 1. The negated form refuses NaN as well.
        if (!(surface.bounce >= 0 && surface.bounce <= 1))
            return fail(lineOf(child(bounce, "restitution_coefficient")), element,
                        "restitution_coefficient " + numbers({surface.bounce}) + " must be between 0 and 1");
    }
    return true;
}

bool Reader::readMass(const sdf::Link& link, const std::string& name, const Pose& linkWorld,
                      std::vector<Shape>& shapes, Body& body) {
    const sdf::ElementPtr inertial = child(link.Element(), "inertial");
    const ignition::math::Inertiald& given = link.Inertial();
    const double mass = given.MassMatrix().Mass();
    const int at = inertial ? lineOf(inertial) : body.source.line;
    const std::string badMass = massFault(mass);
    if (!badMass.empty()) return fail(at, body.source.element, badMass);
    if (shapes.empty())
        return fail(body.source.line, body.source.element,
                    "a moving link needs a solid geometry, not only planes");
    double centre[3];
    if (inertial && inertial->HasElement("inertia")) {
        const Vector3d c = given.Pose().Pos();
        centre[0] = c.X(), centre[1] = c.Y(), centre[2] = c.Z();
        const auto moi = given.Moi();  // in the link's axes
        const double t[6] = {moi(0, 0), moi(1, 1), moi(2, 2), moi(0, 1), moi(0, 2), moi(1, 2)};
        const std::string badMoment = momentFault(t);
        if (!badMoment.empty())
            return fail(lineOf(child(inertial, "inertia")), body.source.element, badMoment);
        for (int i = 0; i < 6; ++i) body.inertia[i] = t[i];
    } else {
        const MassProperties m = massOfShapes(shapes, mass);
        for (int i = 0; i < 3; ++i) centre[i] = m.centre[i];
        for (int i = 0; i < 6; ++i) body.inertia[i] = m.inertia[i];
        note(at, "link " + quoted(name) + ": " + (inertial ? "no <inertia>" : "no <inertial>, mass 1 kg") +
                     "; inertia and centre of mass computed from its collision geometry");
    }
    body.mass = mass;
    Pose centreInLink;
    for (int i = 0; i < 3; ++i) centreInLink.position[i] = centre[i];
    body.pose = compose(linkWorld, centreInLink);
    for (Shape& s : shapes) {
        for (int i = 0; i < 3; ++i) s.pose.position[i] -= centre[i];
        body.shapes.push_back(s);
    }
    return true;
}

void Reader::readColour(const sdf::Link& link, const std::string& name, const std::vector<Shape>& shapes,
                        Color& colour, std::vector<Shape>* drawn) {
    std::vector<Shape> visuals;
    bool apart = false;  // a visual is not a collision's twin: the link is drawn from its visuals
    // libsdformat's URDF reader brightens colours (0.5 becomes 0.625): a
    // robot's colours are read from the file as written.
    double urdfRgb[3];
    if (urdf_) {
        if (!urdfLines_) urdfLines_ = std::make_unique<XmlLines>(path_);
        if (urdfLines_->urdfColour(link.Name(), urdfRgb)) {
            for (int k = 0; k < 3; ++k)
                colour.rgb[k] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(urdfRgb[k], 0.0, 1.0) * 255));
            colour.given = true;
        }
    }
    for (uint64_t i = 0; i < link.VisualCount(); ++i) {
        const sdf::Visual& visual = *link.VisualByIndex(i);
        const sdf::Material* m = visual.Material();
        if (!colour.given && !urdf_ && m && m->Element()) {
            const bool diffuse = m->Element()->HasElement("diffuse");
            if (diffuse || m->Element()->HasElement("ambient")) {
                const ignition::math::Color c = diffuse ? m->Diffuse() : m->Ambient();
                const float rgb[3] = {c.R(), c.G(), c.B()};
                for (int k = 0; k < 3; ++k)
                    colour.rgb[k] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(rgb[k], 0.0f, 1.0f) * 255));
                colour.given = true;
            }
        }
        // A link whose every visual has a collision twin (the same geometry
        // at the same place) is drawn from its collisions; otherwise from
        // its visuals.
        bool twin = false;
        Pose3d raw;
        const sdf::Geometry* g = visual.Geom();
        if (g && visual.SemanticPose().Resolve(raw).empty()) {
            const Pose p = toPose(raw);
            for (const Shape& s : shapes) {
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::fabs(s.pose.position[k] - p.position[k]) < 1e-9;
                for (int k = 0; k < 4; ++k)
                    same = same && std::fabs(s.pose.rotation[k] - p.rotation[k]) < 1e-9;
                double size[3] = {0, 0, 0};
                ShapeType type;
                switch (g->Type()) {
                    case sdf::GeometryType::BOX:
                        type = ShapeType::Box;
                        size[0] = g->BoxShape()->Size().X(), size[1] = g->BoxShape()->Size().Y();
                        size[2] = g->BoxShape()->Size().Z();
                        break;
                    case sdf::GeometryType::SPHERE:
                        type = ShapeType::Sphere, size[0] = g->SphereShape()->Radius();
                        break;
                    case sdf::GeometryType::CYLINDER:
                        type = ShapeType::Cylinder, size[0] = g->CylinderShape()->Radius();
                        size[1] = g->CylinderShape()->Length();
                        break;
                    case sdf::GeometryType::CAPSULE:
                        type = ShapeType::Capsule, size[0] = g->CapsuleShape()->Radius();
                        size[1] = g->CapsuleShape()->Length();
                        break;
                    default:
                        same = false;
                        type = ShapeType::Box;
                        break;
                }
                same = same && type == s.type;
                for (int k = 0; k < 3; ++k) same = same && std::fabs(s.size[k] - size[k]) < 1e-9;
                twin = twin || same;
            }
        }
        apart = apart || !twin;
        const int at =
            line(visual.Element(), "link", name.substr(name.rfind("::") + 2), "visual", static_cast<int>(i));
        const std::string element = "visual " + quoted(visual.Name()) + " of link " + quoted(name);
        Shape v;
        v.source = Source{file_, at, element};
        if (g && !visual.SemanticPose().Resolve(raw).empty()) g = nullptr;
        if (g) v.pose = toPose(raw);
        bool drawable = g != nullptr;
        switch (g ? g->Type() : sdf::GeometryType::EMPTY) {
            case sdf::GeometryType::BOX:
                v.type = ShapeType::Box;
                v.size[0] = g->BoxShape()->Size().X(), v.size[1] = g->BoxShape()->Size().Y();
                v.size[2] = g->BoxShape()->Size().Z();
                break;
            case sdf::GeometryType::SPHERE:
                v.type = ShapeType::Sphere, v.size[0] = g->SphereShape()->Radius();
                break;
            case sdf::GeometryType::CYLINDER:
                v.type = ShapeType::Cylinder, v.size[0] = g->CylinderShape()->Radius();
                v.size[1] = g->CylinderShape()->Length();
                break;
            case sdf::GeometryType::CAPSULE:
                v.type = ShapeType::Capsule, v.size[0] = g->CapsuleShape()->Radius();
                v.size[1] = g->CapsuleShape()->Length();
                break;
            case sdf::GeometryType::MESH:
                if (!drawn) break;
                if (!readMesh(*g, at, element, name, v)) return;
                break;
            default:
                drawable = false;
                break;
        }
        if (!drawable) {
            note(at, element + " has a geometry that is not drawn");
            continue;
        }
        if (m && m->Element() &&
            (m->Element()->HasElement("diffuse") || m->Element()->HasElement("ambient"))) {
            const ignition::math::Color c = m->Element()->HasElement("diffuse") ? m->Diffuse() : m->Ambient();
            const float rgb[3] = {c.R(), c.G(), c.B()};
            for (int k = 0; k < 3; ++k)
                v.color.rgb[k] = static_cast<std::uint8_t>(std::lround(std::clamp(rgb[k], 0.0f, 1.0f) * 255));
            v.color.given = true;
        }
        visuals.push_back(std::move(v));
    }
    if (drawn && apart) *drawn = std::move(visuals);
}

bool Reader::readAxis(const sdf::JointAxis* axis, const sdf::ElementPtr& axisElement, const Pose& modelWorld,
                      bool limited, int at, const std::string& element, double world[3], AxisDynamics& out) {
    Vector3d xyz(0, 0, 1);
    if (axis) {
        const sdf::Errors errors = axis->ResolveXyz(xyz, "__model__");
        if (!errors.empty()) return fail(at, element, errors[0].Message());
    }
    const double local[3] = {xyz.X(), xyz.Y(), xyz.Z()};
    // As written: what ResolveXyz gives is normalised, 0 0 0 for an axis too
    // long.
    double written[3] = {0, 0, 1};
    const sdf::ElementPtr xyzElement = child(axisElement, "xyz");
    if (xyzElement && xyzElement->GetValue()) {
        std::istringstream text(xyzElement->GetValue()->GetAsString());
        text >> written[0] >> written[1] >> written[2];
    }
    const int axisAt = lineOf(xyzElement) > 0 ? lineOf(xyzElement) : at;
    for (const double* v : {static_cast<const double*>(written), local}) {
        const std::string bad = axisFault(v);
        if (!bad.empty()) return fail(axisAt, element, "axis " + numbers({v[0], v[1], v[2]}) + ": " + bad);
    }
    rotate(modelWorld.rotation, local, world);
    double most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::fabs(world[k]));
    for (int k = 0; k < 3; ++k) world[k] /= most;
    const double length = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
    for (int k = 0; k < 3; ++k) world[k] /= length;
    if (!axis) return true;
    if (limited) {
        const double lower = axis->Lower(), upper = axis->Upper();
        if (std::isnan(lower) || std::isnan(upper) || lower > upper)
            return fail(at, element, "limits " + numbers({lower, upper}) + ": lower must not exceed upper");
        out.lower = lower > -UNSET_LIMIT ? lower : -std::numeric_limits<double>::infinity();
        out.upper = upper < UNSET_LIMIT ? upper : std::numeric_limits<double>::infinity();
        out.limited = std::isfinite(out.lower) || std::isfinite(out.upper);
    }
    const double nonNegative[] = {axis->Damping(), axis->Friction(), axis->SpringStiffness()};
    const char* const names[] = {"damping", "friction", "spring_stiffness"};
    for (int k = 0; k < 3; ++k)
        if (!(std::isfinite(nonNegative[k]) && nonNegative[k] >= 0))
            return fail(at, element,
                        std::string(names[k]) + " " + numbers({nonNegative[k]}) + " must be zero or more");
    out.damping = axis->Damping();
    out.friction = axis->Friction();
    out.stiffness = axis->SpringStiffness();
    out.springReference = axis->SpringReference();
    if (!std::isfinite(out.springReference))
        return fail(at, element, "spring_reference " + numbers({out.springReference}) + " must be finite");
    // libsdformat's -1 (and a URDF's 0) is no limit: a drive capped at zero
    // could not move the joint.
    const double effort = axis->Effort(), velocity = axis->MaxVelocity();
    out.effort = positive(effort) && effort < UNSET_LIMIT ? effort : std::numeric_limits<double>::infinity();
    out.velocity =
        positive(velocity) && velocity < UNSET_LIMIT ? velocity : std::numeric_limits<double>::infinity();
    return true;
}

void Reader::noteUrdfJoint(const std::string& joint, int at, const std::string& element) {
    if (!urdf_) return;
    if (!urdfLines_) urdfLines_ = std::make_unique<XmlLines>(path_);
    if (int l = urdfLines_->childLine("joint", joint, "safety_controller"))
        note(l, "<safety_controller> of " + element + " ignored");
    if (int l = urdfLines_->childLine("joint", joint, "mimic"))
        note(l, "<mimic> of " + element + " ignored: the joint moves on its own");
    (void)at;
}

bool Reader::readJoint(const sdf::Joint& joint, const Pose& modelWorld, const std::string& scope) {
    const std::string name = scope + "::" + joint.Name();
    const std::string element = "joint " + quoted(name);
    const int at = line(joint.Element(), "joint", joint.Name());
    Joint j;
    j.name = name;
    j.source = Source{file_, at, element};
    switch (joint.Type()) {
        case sdf::JointType::REVOLUTE:
        case sdf::JointType::CONTINUOUS:
            j.type = JointType::Hinge;
            break;
        case sdf::JointType::FIXED:
            j.type = JointType::Fixe;
            break;
        case sdf::JointType::BALL:
            j.type = JointType::Ball;
            break;
        case sdf::JointType::PRISMATIC:
            j.type = JointType::Prismatic;
            break;
        case sdf::JointType::UNIVERSAL:
            j.type = JointType::Universal;
            break;
        case sdf::JointType::REVOLUTE2:
            j.type = JointType::Revolute2;
            break;
        default: {
            const sdf::ElementPtr e = joint.Element();
            const std::string type =
                e && e->HasAttribute("type") ? e->GetAttribute("type")->GetAsString() : "?";
            return fail(at, element,
                        "joint type " + quoted(type) + " is not supported (" + SUPPORTED_JOINTS + ")");
        }
    }
    // Each end: a link of this model (maybe nested), or the world.
    int ends[2] = {WORLD, WORLD};
    const std::string* names[2] = {&joint.ParentLinkName(), &joint.ChildLinkName()};
    for (int k = 0; k < 2; ++k) {
        std::string resolved;
        const sdf::Errors errors =
            k == 0 ? joint.ResolveParentLink(resolved) : joint.ResolveChildLink(resolved);
        if (!errors.empty()) resolved = *names[k];
        if (k == 0 && resolved == "world") continue;
        const auto found = links_.find(scope + "::" + resolved);
        if (found == links_.end())
            return fail(at, element,
                        std::string(k == 0 ? "parent" : "child") + " " + quoted(*names[k]) +
                            " is not a link of model " + quoted(scope) + (k == 0 ? " nor the world" : ""));
        ends[k] = found->second.body;
    }
    if (ends[1] == WORLD && ends[0] == WORLD) {
        note(at, element + " joins two fixed links: ignored");
        return true;
    }
    // A joint to a fixed link is a joint to the world, its moving end the child.
    j.parent = ends[1] == WORLD ? WORLD : ends[0];
    j.child = ends[1] == WORLD ? ends[0] : ends[1];
    if (j.parent == j.child) return fail(at, element, "parent and child are the same link");
    if (j.type == JointType::Revolute2 && j.parent == WORLD)
        return fail(at, element,
                    "a revolute2 joint to the world or a fixed link is not supported: ODE's hinge2 carries "
                    "its first axis on a moving parent");
    Pose3d raw;
    sdf::Errors errors = joint.SemanticPose().Resolve(raw, "__model__");
    if (!errors.empty()) return fail(at, element, errors[0].Message());
    const Pose pose = compose(modelWorld, toPose(raw));
    for (int k = 0; k < 3; ++k) j.anchor[k] = pose.position[k];
    if (j.type != JointType::Fixe && j.type != JointType::Ball) {
        // A continuous joint has no stops, whatever its file says.
        const bool limited = joint.Type() != sdf::JointType::CONTINUOUS;
        if (!readAxis(joint.Axis(0), child(joint.Element(), "axis"), modelWorld, limited, at, element, j.axis,
                      j.first))
            return false;
        j.limited = j.first.limited;
        j.lower = j.first.lower;
        j.upper = j.first.upper;
        j.damping = j.first.damping;
    }
    if (j.type == JointType::Universal || j.type == JointType::Revolute2) {
        if (!joint.Axis(1))
            return fail(at, element,
                        "a " + std::string(j.type == JointType::Universal ? "universal" : "revolute2") +
                            " joint needs its <axis2>");
        if (!readAxis(joint.Axis(1), child(joint.Element(), "axis2"), modelWorld, true, at, element, j.axis2,
                      j.second))
            return false;
        const double* a = j.axis;
        const double* b = j.axis2;
        const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        if (!(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) > 1e-6))
            return fail(at, element, "<axis> and <axis2> must not be parallel");
        if (j.type == JointType::Revolute2 && j.second.limited) {
            note(at, element +
                         ": the limits of <axis2> are ignored: ODE's hinge2 has no stops on its second axis");
            j.second.limited = false;
        }
    }
    noteUrdfJoint(joint.Name(), at, element);
    out_.scene.joints.push_back(j);
    return true;
}

void Reader::failWith(const sdf::Error& error) {
    std::string element;
    if (error.Code() == sdf::ErrorCode::URI_LOOKUP) element = "include";
    std::string message = error.Message();
    if (error.Code() == sdf::ErrorCode::URI_LOOKUP) message += std::string(" (") + INCLUDE_SEARCH + ")";
    // fail() takes the file name from file_, so this has to be set first for an error inside an
    // included file to name that file.
    if (error.FilePath()) file_ = fileOf(*error.FilePath());
    fail(error.LineNumber().value_or(0), element, message);
}

// The parser's settings for `path`: an include's model://NAME is the folder
// NAME beside the file, else in a folder of SDF_PATH (which libsdformat reads
// itself), and a relative path is taken from the file's folder, before the
// working directory; nothing is downloaded.
sdf::ParserConfig includesBeside(const std::string& path) {
    sdf::ParserConfig config = sdf::ParserConfig::GlobalConfig();
    const std::size_t slash = path.rfind('/');
    // Three cases: "w.sdf" has no slash and gives ".", "/w.sdf" gives "/" where cutting at the
    // slash would leave an empty name, and "worlds/w.sdf" gives "worlds".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    config.AddURIPath("model://", folder);
    // Paths of the empty scheme are tried first for every include, whatever
    // its scheme: a relative path is found there.
    config.AddURIPath("", folder);
    return config;
}

// The name of the root element of the XML file `path`, found in its first
// 64 KiB past the declaration, comments and doctype; "" when not found.
std::string rootTag(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string head(64 * 1024, '\0');
    // Cut to the number of bytes read, so that the search does not run into the zero bytes of the
    // buffer when the file is shorter than 64 KiB.
    head.resize(std::fread(&head[0], 1, head.size(), f));
    std::fclose(f);
    for (std::size_t at = head.find('<'); at != std::string::npos; at = head.find('<', at + 1)) {
        if (at + 1 >= head.size()) break;
        const char next = head[at + 1];
        if (next == '?' || next == '!') continue;
        std::size_t end = at + 1;
        while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) ||
                                     head[end] == '_' || head[end] == ':' || head[end] == '-'))
            ++end;
        return head.substr(at + 1, end - at - 1);
    }
    return "";
}

// Explains a file libsdformat could not read as a world or a model.
LoadError unreadable(const std::string& path, const std::string& sdfFault, const std::string& urdfFault) {
    LoadError e;
    e.where.file = path;
    // The file is read again, apart from libsdformat, and the causes are tried from the most basic
    // up: XML that does not parse, then a wrong root element, then a robot or an SDF file whose
    // contents were refused. Asking for the root's name makes sense only once the XML is known to
    // be well formed.
    XmlLines xml(path);
    if (!xml.wellFormed()) {
        e.where.line = xml.errorLine();
        e.message = "not well-formed XML (" + xml.errorName() + ")";
    } else if (xml.rootName() != "sdf" && xml.rootName() != "robot") {
        e.where.line = xml.rootLine();
        e.message = "root element <" + xml.rootName() + "> is neither <sdf> (SDF) nor <robot> (URDF)";
    } else if (xml.rootName() == "robot") {
        e.where.line = xml.rootLine();
        e.where.element = "robot";
        e.message = "not a URDF robot that can be read" + (urdfFault.empty() ? "" : ": " + urdfFault);
    } else {
        e.where.line = xml.rootLine();
        e.where.element = "sdf";
        // An empty sdfFault means libsdformat gave no error to quote: the file was read, but there
        // was nothing in it to simulate.
        e.message = sdfFault.empty() ? "holds neither a <world> nor a <model>"
                                     : "not an SDF file that can be read: " + sdfFault;
    }
    return e;
}

// The number `text` as a whole ("" and "1 kg" are not numbers); false when
// it is not one.
bool wholeNumber(const char* text, double& out) {
    if (!text) return false;
    char* end = nullptr;
    out = std::strtod(text, &end);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return end != text && end && *end == '\0';
}

// The URDF elements a robot's reading uses, under each element that is
// read; what else the file holds is noted as ignored.
const std::map<std::string, std::vector<std::string>>& urdfUsed() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"robot", {"link", "joint", "material"}},
        {"link", {"inertial", "collision", "visual"}},
        {"inertial", {"mass", "inertia", "origin"}},
        {"collision", {"origin", "geometry"}},
        {"visual", {"origin", "geometry", "material"}},
        {"geometry", {"box", "sphere", "cylinder", "capsule", "mesh"}},
        {"material", {"color", "texture"}},
        {"joint", {"parent", "child", "origin", "axis", "limit", "dynamics"}},
    };
    return table;
}

// Notes each element of the robot `e` that is not read, with its line:
// "<mimic> in <joint> "j" ignored".
void noteUrdfIgnored(const std::string& path, const tinyxml2::XMLElement& e,
                     std::vector<std::string>& notes) {
    const auto& table = urdfUsed();
    const auto used = table.find(e.Name());
    if (used == table.end()) return;
    for (const tinyxml2::XMLElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (std::find(used->second.begin(), used->second.end(), c->Name()) != used->second.end()) {
            noteUrdfIgnored(path, *c, notes);
            continue;
        }
        std::string where = "<" + std::string(e.Name()) + ">";
        if (e.Attribute("name")) where += " " + quoted(e.Attribute("name"));
        notes.push_back(path + ":" + std::to_string(c->GetLineNum()) + ": <" + c->Name() + "> in " + where +
                        " ignored");
    }
}

// Whether the joints of `robot` make a tree: a link that is its own
// ancestor (a cycle of joints) is refused before the URDF reader sees it
// (it leaks the links of a cycle). `fail(element, name, message)` reports.
template <class Fail>
bool urdfJointsMakeATree(const tinyxml2::XMLElement& robot, Fail& fail) {
    std::map<std::string, std::string> parentOf;
    for (const tinyxml2::XMLElement* joint = robot.FirstChildElement("joint"); joint;
         joint = joint->NextSiblingElement("joint")) {
        const tinyxml2::XMLElement* p = joint->FirstChildElement("parent");
        const tinyxml2::XMLElement* c = joint->FirstChildElement("child");
        const char* parent = p ? p->Attribute("link") : nullptr;
        const char* childLink = c ? c->Attribute("link") : nullptr;
        if (!parent || !childLink) continue;
        // Up from the parent: reaching the child closes a cycle.
        std::string up = parent;
        for (std::size_t n = 0; n <= parentOf.size(); ++n) {
            if (up == childLink) {
                const std::string name = joint->Attribute("name") ? joint->Attribute("name") : "";
                return fail(joint, "joint " + quoted(name),
                            "its child " + quoted(childLink) + " is its parent " + quoted(parent) +
                                " or above it: the joints make a cycle (a URDF robot's joints make a tree)");
            }
            const auto found = parentOf.find(up);
            if (found == parentOf.end()) break;
            up = found->second;
        }
        parentOf.emplace(childLink, parent);
    }
    return true;
}

// What libsdformat's URDF reader would leave out, or take wrong, without a
// line of its own: a link's mass that is not a number (text, NaN, inf) or
// not one a moving link can have, and an axis that gives no direction; and,
// when no link has an <inertial> (the reader leaves such links out), the
// first link. Checked on the file as written; false with the error.
bool urdfAsWritten(const std::string& path, LoadError& error, std::vector<std::string>& notes) {
    tinyxml2::XMLDocument xml;
    if (xml.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !xml.RootElement()) return true;
    const tinyxml2::XMLElement* robot = xml.RootElement();
    noteUrdfIgnored(path, *robot, notes);
    auto fail = [&](const tinyxml2::XMLElement* at, const std::string& element, const std::string& message) {
        error.where = Source{path, at->GetLineNum(), element};
        error.message = message;
        return false;
    };
    const tinyxml2::XMLElement* first = nullptr;
    bool anyInertial = false;
    for (const tinyxml2::XMLElement* link = robot->FirstChildElement("link"); link;
         link = link->NextSiblingElement("link")) {
        const std::string element = "link " + quoted(link->Attribute("name") ? link->Attribute("name") : "");
        if (!first) first = link;
        const tinyxml2::XMLElement* inertial = link->FirstChildElement("inertial");
        if (!inertial) continue;
        anyInertial = true;
        const tinyxml2::XMLElement* massElement = inertial->FirstChildElement("mass");
        if (!massElement) continue;
        const char* written = massElement->Attribute("value");
        double mass = 0;
        if (!wholeNumber(written, mass))
            return fail(massElement, element,
                        "mass value " + quoted(written ? written : "") + " is not a number");
        const std::string fault = massFault(mass);
        if (!fault.empty())
            return fail(massElement, element,
                        "mass value " + quoted(written) + fault.substr(("mass " + numbers({mass})).size()));
    }
    if (first && !anyInertial)
        return fail(first, "link " + quoted(first->Attribute("name") ? first->Attribute("name") : ""),
                    "no <inertial>: the robot's links without one are left out, and no link has one (give "
                    "each moving link an <inertial> with a positive <mass>)");
    for (const tinyxml2::XMLElement* joint = robot->FirstChildElement("joint"); joint;
         joint = joint->NextSiblingElement("joint")) {
        const tinyxml2::XMLElement* axis = joint->FirstChildElement("axis");
        const char* written = axis ? axis->Attribute("xyz") : nullptr;
        if (!written) continue;
        double v[3];
        char* end = nullptr;
        const char* at = written;
        bool read = true;
        for (int k = 0; k < 3 && read; ++k) {
            v[k] = std::strtod(at, &end);
            read = end != at;
            at = end;
        }
        while (read && std::isspace(static_cast<unsigned char>(*at))) ++at;
        const std::string element =
            "joint " + quoted(joint->Attribute("name") ? joint->Attribute("name") : "");
        if (!read || *at != '\0')
            return fail(axis, element, "axis " + quoted(written) + " is not three numbers");
        const std::string fault = axisFault(v);
        if (!fault.empty()) return fail(axis, element, "axis " + quoted(written) + ": " + fault);
    }
    return urdfJointsMakeATree(*robot, fail);
}

// The file's own checks before it is parsed: it must be a regular file
// (opened without blocking, so that a FIFO cannot hold the load) of at most
// maxBytes. Returns false with the error in `out`.
bool fileFitsForLoading(const std::string& path, const LoadOptions& options, LoadResult& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    const int error = errno;
    // A socket cannot be opened: stat says what it is.
    if (fd < 0 ? stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) : fstat(fd, &st) != 0) {
        out.error.message = std::string("cannot be read: ") + std::strerror(fd < 0 ? error : errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (fd >= 0) ::close(fd);
    if (!S_ISREG(st.st_mode)) {
        out.error.message = describeNonRegular(st.st_mode) + ", not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > options.maxBytes) {
        out.error.message = std::to_string(st.st_size) + " bytes, more than the limit of " +
                            std::to_string(options.maxBytes) + " bytes";
        return false;
    }
    return true;
}

// Whether `links` links fit in the memory a load may take, as libsdformat
// holds them; false with the error, in figures.
bool memoryFits(std::uint64_t links, const LoadOptions& options, LoadError& error) {
    const std::uint64_t bound = options.maxMemory ? options.maxMemory : defaultMaxLoadMemory();
    const std::uint64_t need =
        links > UINT64_MAX / PARSED_LINK_BYTES ? UINT64_MAX : links * PARSED_LINK_BYTES;
    if (need <= bound) return true;
    const auto mib = [](std::uint64_t b) { return std::to_string(b >> 20) + " MiB"; };
    error.message = std::to_string(links) +
                    " links (includes counted as often as they are included), each taking "
                    "about " +
                    std::to_string(PARSED_LINK_BYTES >> 10) + " KiB" + " as parsed: about " + mib(need) +
                    ", more than the " + mib(bound) + " a load may take";
    return false;
}

// loadScene once the file passed its checks; the parsers may throw.
void parseAndRead(const std::string& path, const LoadOptions& options, LoadResult& out) {
    sdf::Console::Instance()->SetQuiet(!parserMessages);
    UrdfLog urdfLog;
    console_bridge::useOutputHandler(&urdfLog);
    struct RestoreLog {
        ~RestoreLog() { console_bridge::restorePreviousOutputHandler(); }
    } restoreLog;
    console_bridge::setLogLevel(console_bridge::CONSOLE_BRIDGE_LOG_WARN);
    const sdf::ParserConfig config = includesBeside(path);
    IncludeFault fault;
    const FindInclude find = [&config](const std::string& uri) {
        return sdf::findFile(uri, true, false, config);
    };
    std::uint64_t links = 0;
    if (!followIncludes(path, find, options.maxBytes, fault, &links)) {
        out.error.where = Source{fault.file, fault.line, fault.element};
        out.error.message = fault.message;
        return;
    }
    if (!memoryFits(links, options, out.error)) return;
    // libsdformat reads what an included file includes with its global
    // settings, not with those the load is given: they are the global ones
    // for the time of the load.
    struct GlobalSettings {
        const sdf::ParserConfig saved = sdf::ParserConfig::GlobalConfig();
        explicit GlobalSettings(const sdf::ParserConfig& c) { sdf::ParserConfig::GlobalConfig() = c; }
        ~GlobalSettings() { sdf::ParserConfig::GlobalConfig() = saved; }
    } settings(config);
    const bool urdf = rootTag(path) == "robot";
    if (urdf && !urdfAsWritten(path, out.error, out.notes)) return;
    sdf::Root root;
    const sdf::Errors errors = root.Load(path, config);

    Reader reader(path, urdf, options, out);
    if (root.WorldCount() == 0 && !root.Model()) {
        out.error = unreadable(path, errors.empty() ? "" : errors[0].Message(), urdfLog.first);
        return;
    }
    if (root.WorldCount() > 0) {
        reader.readWorld(*root.WorldByIndex(0));
        if (root.WorldCount() > 1) out.notes.push_back(path + ": only the first <world> is simulated");
    } else {
        reader.readLoneModel(*root.Model());
    }
    if (!reader.failed() && !errors.empty()) reader.failWith(errors[0]);
    out.ok = !reader.failed();
}

}  // namespace

std::string describe(const LoadError& error) {
    // Gives "file:line: element: message", leaving out the parts that are not known: w.sdf:12:
    // link "arm::palm": followed by the message, or just w.sdf: and the message when line and
    // element are missing.
    std::string out = error.where.file;
    if (error.where.line > 0) out += ":" + std::to_string(error.where.line);
    out += ": ";
    if (!error.where.element.empty()) out += error.where.element + ": ";
    return out + error.message;
}

std::uint64_t defaultMaxLoadMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 2;
}

void setParserMessages(bool on) {
    // Waits for a load in progress, so the setting cannot change halfway through one.
    std::lock_guard<std::mutex> hold(parserLock);
    parserMessages = on;
}

LoadResult loadScene(const std::string& path, const LoadOptions& options) {
    LoadResult out;
    out.error.where.file = path;
    if (!fileFitsForLoading(path, options, out)) return out;
    if (rootTag(path) == "robot") {
        // libsdformat's URDF reader drops a joint of a type it does not
        // convert, and then fails on the link it leaves loose: the joint is
        // named here instead.
        std::string name, type;
        int line = 0;
        if (XmlLines(path).urdfJointOutside({"revolute", "continuous", "prismatic", "fixed"}, name, type,
                                            line)) {
            out.error.where = Source{path, line, "joint \"" + name + "\""};
            out.error.message = "joint type \"" + type + "\" is not supported (" + SUPPORTED_JOINTS + ")";
            return out;
        }
    }
    std::lock_guard<std::mutex> hold(parserLock);
    // No exception of the parsers leaves the load: each is a load error.
    std::string thrown;
    try {
        parseAndRead(path, options, out);
    } catch (const std::bad_alloc&) {
        thrown = "not enough memory to load it";
    } catch (const std::exception& e) {
        thrown = std::string("the scene parser failed: ") + e.what();
    } catch (...) {
        thrown = "the scene parser failed";
    }
    if (!thrown.empty()) {
        out = LoadResult{};
        out.error.where.file = path;
        out.error.message = thrown;
    }
    if (!out.ok) out.scene = Scene{};
    return out;
}

}  // namespace scene
