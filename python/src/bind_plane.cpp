// quorel.Plane.
#include <cmath>

#include "handles.h"

namespace pyquorel {

// Binds an infinite fixed plane that bodies collide with. The constructor checks its arguments,
// makes the plane inside the world's use() and leaves its ownership with the world, while Python
// receives a handle. The property accessors go back through that handle's holder for each read or
// write.
void bindPlane(py::module_& m) {
    using H = Handle<quorel::Plane>;
    py::class_<H> c(m, "Plane", "A fixed infinite plane (a ground): bodies collide with it, it never moves.");
    c.def(
        py::init([](std::shared_ptr<Holder> world, py::object normal, double d) {
            const quorel::Vec3 n = toVec3(normal, "Plane(normal=...)");
            // An exact test: only a normal of three zeros stops here, and other bad values are
            // left to the plane's own ok().
            if (n.x == 0 && n.y == 0 && n.z == 0)
                throw py::value_error("Plane(normal=(0, 0, 0)): the normal is zero");
            if (!std::isfinite(d)) throw py::value_error("Plane(d=...): not finite");
            // If the plane reports an error, the throw leaves the lambda and the shared pointer
            // destroys it before the world has been given it.
            auto p = world->use("Plane()", [&] {
                auto made = std::make_shared<quorel::Plane>(world->world(), n.x, n.y, n.z, d);
                if (!made->ok()) throw py::value_error(made->error());
                return made;
            });
            // The handle holds a bare pointer, so the shared pointer given to keep() is what must
            // hold the plane alive after this constructor returns.
            world->keep(p);
            return H{world, p.get(), ""};
        }),
        py::arg("world"), py::arg("normal") = py::make_tuple(0.0, 0.0, 1.0), py::arg("d") = 0.0,
        "The plane normal . x = d in `world` (metres; d is the distance from the origin for a unit normal); "
        "bodies stay on the side the normal points to.");
    c.def_property(
        "friction",
        [](H& p) { return p.holder->use("Plane.friction", [&] { return p.object->friction(); }); },
        [](H& p, double f) {
            check(p.holder->use("Plane.friction", [&] { return p.object->setFriction(f); }));
        },
        "Friction coefficient of the plane's surface (>= 0).");
    c.def_property(
        "bounce", [](H& p) { return p.holder->use("Plane.bounce", [&] { return p.object->bounce(); }); },
        [](H& p, double e) { check(p.holder->use("Plane.bounce", [&] { return p.object->setBounce(e); })); },
        "Bounce of the plane's surface (0 to 1).");
    c.def_property(
        "color",
        [](H& p) {
            const element_s r = p.holder->use("Plane.color", [&] { return p.object->record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](H& p, py::object value) {
            std::uint8_t rgb[3];
            // The colour is converted before use(), so a bad value is refused with the plane
            // unchanged.
            toColor(value, rgb);
            p.holder->use("Plane.color", [&] { p.object->setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "Its colour as (red, green, blue), 0 to 255 each.");
}

}  // namespace pyquorel
