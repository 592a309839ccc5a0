// quorel.load: a world from an SDF or URDF file.
#include <pybind11/stl.h>

#include "build.h"
#include "handles.h"
#include "load.h"

namespace pyquorel {

// Registers a module function that turns a scene file's path and a list of folders into a new
// world. The folders are joined into one search string, loadScene() parses the file with the
// interpreter lock released, and scene::build() fills a fresh default world under the holder's
// use(). Bodies and joints are then registered by name, and the built scene is handed to the
// holder. A failed parse or build raises ValueError, and the unfinished world is not returned.
void bindLoad(py::module_& m) {
    m.def(
        "load",
        [](py::object pathObject, std::vector<std::string> packagePath) {
            // str() of the argument lets a pathlib.Path pass as well as a string.
            const std::string path = py::str(pathObject);
            scene::LoadOptions options;
            for (const std::string& folder : packagePath) {
                // The folders travel as one ':'-separated string, so a name holding ':' would read
                // as two folders.
                if (folder.empty() || folder.find(':') != std::string::npos)
                    throw py::value_error("load(package_path=...): folder '" + folder +
                                          "' is empty or holds a ':'");
                // No separator before the first folder: '/a' and '/b' give '/a:/b'.
                if (!options.packagePath.empty()) options.packagePath += ':';
                options.packagePath += folder;
            }
            scene::LoadResult result;
            {
                // The parse touches only C++ values here, so other Python threads can run. The
                // lock is back at the end of the block, before an exception is raised.
                py::gil_scoped_release release;
                result = scene::loadScene(path, options);
            }
            if (!result.ok) throw py::value_error(scene::describe(result.error));
            auto holder = makeWorld(quorel::WorldDef{});
            std::string error;
            // A failed build is a null pointer with the reason in error.
            std::unique_ptr<scene::BuiltScene> built =
                holder->use("load()", [&] { return scene::build(result.scene, holder->world(), error); });
            if (!built) throw py::value_error(path + ": " + error);
            // Built bodies and parsed bodies are paired by index, so both lists must keep the same
            // order; the joints below rely on this too.
            for (std::size_t i = 0; i < result.scene.bodies.size(); ++i)
                holder->addBody(&built->body(i), result.scene.bodies[i].name);
            for (std::size_t i = 0; i < result.scene.joints.size(); ++i) {
                const scene::BuiltScene::MadeJoint& j = built->joint(i);
                const std::string& name = result.scene.joints[i].name;
                // A made joint has one pointer for each kind; those that are set are registered
                // under the same name.
                if (j.hinge) holder->addJoint(j.hinge, name);
                if (j.fixed) holder->addJoint(j.fixed, name);
                if (j.ball) holder->addJoint(j.ball, name);
                if (j.prismatic) holder->addJoint(j.prismatic, name);
                if (j.universal) holder->addJoint(j.universal, name);
                if (j.revolute2) holder->addJoint(j.revolute2, name);
            }
            // Moving the unique_ptr leaves the BuiltScene where it is, so the pointers registered
            // above stay valid.
            holder->setScene(std::move(built));
            return holder;
        },
        py::arg("path"), py::arg("package_path") = std::vector<std::string>(), R"doc(
Loads an SDF world or a URDF robot into a new World (stopped, with the file's
gravity and step). package_path lists folders searched for package://NAME
meshes (a folder holding a package.xml named NAME, or called NAME), before
those of ROS_PACKAGE_PATH. Its bodies are in world.bodies as 'model::link', its
joints of every kind (Hinge, PrismaticJoint, BallJoint, UniversalJoint,
Revolute2Joint, FixedJoint) in world.joints as 'model::joint', with the
file's limits, damping, friction, springs and effort and velocity caps. Raises ValueError naming the
file, the line and the element when the file does not load.)doc");
}

}  // namespace pyquorel
