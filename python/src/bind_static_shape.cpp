// quorel.StaticShape.
#include "handles.h"

namespace pyquorel {

// Exposes a shape fixed in a world as a Python handle made of the world's Holder and a bare
// pointer to the shape. The constructor builds the shape inside use() and gives shared ownership
// of it to the world. The properties then reach it through the handle's Holder, again inside
// use().
void bindStaticShape(py::module_& m) {
    using H = Handle<quorel::StaticShape>;
    py::class_<H> c(m, "StaticShape",
                    "A shape fixed in the world, part of the scenery: bodies collide with it.");
    c.def(py::init([](std::shared_ptr<Holder> world, const quorel::Shape& shape) {
              auto s = world->use("StaticShape()", [&] {
                  auto made = std::make_shared<quorel::StaticShape>(world->world(), shape);
                  // The throw drops the only shared_ptr to the refused shape, so it is destroyed
                  // while still inside use() and never reaches keep().
                  if (!made->ok()) throw py::value_error(made->error());
                  return made;
              });
              // The handle stores just s.get(), so the world has to hold this shared_ptr for the
              // pointer to stay valid once s goes out of scope.
              world->keep(s);
              return H{world, s.get(), ""};
          }),
          py::arg("world"), py::arg("shape"),
          "The quorel.Shape `shape` fixed in `world`, its pose in the world.");
    // The null getter makes the property write-only: reading it from Python raises AttributeError.
    c.def_property(
        "friction", nullptr,
        [](H& s, double f) {
            check(s.holder->use("StaticShape.friction", [&] { return s.object->setFriction(f); }));
        },
        "Friction coefficient of its surface (>= 0), as Body.friction.");
    c.def_property(
        "bounce", nullptr,
        [](H& s, double e) {
            check(s.holder->use("StaticShape.bounce", [&] { return s.object->setBounce(e); }));
        },
        "Bounce of its surface (0 to 1), as Body.bounce.");
    c.def_property(
        "color",
        [](H& s) {
            const element_s r = s.holder->use("StaticShape.color", [&] { return s.object->record(); });
            return py::make_tuple(r.couleur[0], r.couleur[1], r.couleur[2]);
        },
        [](H& s, py::object value) {
            std::uint8_t rgb[3];
            toColor(value, rgb);
            s.holder->use("StaticShape.color", [&] { s.object->setColor(rgb[0], rgb[1], rgb[2]); });
        },
        "Its colour as (red, green, blue), 0 to 255 each.");
}

}  // namespace pyquorel
