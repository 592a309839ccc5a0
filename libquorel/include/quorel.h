// The seed programs' header: the names demo-server was written with, in the
// global namespace, as thin inline wrappers over namespace quorel (nothing
// of their own is exported but `debug`). Univers, UniversSimple, GD_Objet,
// Boite, Charniere, Plan and Serveur keep their calls and their records byte
// for byte; every other name of release 0.2 is here for one more release,
// deprecated, each saying what it became. New programs include
// <quorel/quorel.h> and use namespace quorel.
#pragma once

#include <ode/ode.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

// The library's trace level, 0 at load, as the seed's programs write it: a
// message of level L is written to standard output as "Debug : " + message
// when L <= debug (see quorel::setLogHandler(), which sets it too). Write it
// before start() and before making a Serveur.
extern unsigned char debug;

// A simulation universe (quorel::World).
using Univers = quorel::World;

// The base of simulated bodies (quorel::Body).
using GD_Objet = quorel::Body;

// A universe given its gravity when made.
class UniversSimple : public quorel::World {
  public:
    UniversSimple(double gx, double gy, double gz) : quorel::World(gx, gy, gz) {}

    // Starts the simulation thread; when it cannot be made, the universe
    // stays stopped (traced at level 1).
    void start() { (void)quorel::World::start(); }
};

// A box body whose ODE body is the public member `body`, for raw ODE calls
// before start().
class Boite : public quorel::Box {
  public:
    Boite(Univers& univers, float lx, float ly, float lz, float masse)
        : quorel::Box(univers, lx, ly, lz, masse), body(odeBodyHandle()) {}

    // The box's ODE body; null once the universe is gone.
    dBodyID& body;
};

// A hinge, set with float coordinates.
class Charniere : public quorel::Hinge {
  public:
    Charniere(Univers& univers, GD_Objet& a, GD_Objet& b) : quorel::Hinge(univers, a, b) {}
    Charniere(Univers& univers, GD_Objet& a) : quorel::Hinge(univers, a) {}

    void setAnchor(float x, float y, float z) { (void)quorel::Hinge::setAnchor(x, y, z); }
    void setAxe(float x, float y, float z) { (void)setAxis(x, y, z); }

    [[deprecated("use setColor")]] void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        setColor(r, g, b);
    }
};

// A fixed plane a*x + b*y + c*z = d.
class Plan : public quorel::Plane {
  public:
    Plan(Univers& univers, float a, float b, float c, float d) : quorel::Plane(univers, a, b, c, d) {}

    [[deprecated("use setColor")]] void setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        setColor(r, g, b);
    }
    [[deprecated("use ok")]] bool valid() const { return ok(); }
};

// A TCP server of a universe on every IPv4 interface; the int is kept for
// the calls written when it counted threads and changes nothing.
class Serveur : public quorel::Server {
  public:
    Serveur(Univers& univers, unsigned short port, int) : quorel::Server(univers, everyInterface(port)) {}

    [[deprecated("use ok")]] bool listening() const { return ok(); }

  private:
    static quorel::ServerOptions everyInterface(unsigned short port) {
        quorel::ServerOptions options;
        options.port = port;
        options.bindAddress = "0.0.0.0";
        return options;
    }
};

// The other names of release 0.2.
using Sphere [[deprecated("use quorel::Sphere")]] = quorel::Sphere;
using Cylindre [[deprecated("use quorel::Cylinder")]] = quorel::Cylinder;
using Capsule [[deprecated("use quorel::Capsule")]] = quorel::Capsule;
using Corps [[deprecated("use quorel::CompoundBody")]] = quorel::CompoundBody;
using Forme [[deprecated("use quorel::Shape")]] = quorel::Shape;
using FormeFixe [[deprecated("use quorel::StaticShape")]] = quorel::StaticShape;
using Inertie [[deprecated("use quorel::Inertia")]] = quorel::Inertia;
using Fixation [[deprecated("use quorel::FixedJoint")]] = quorel::FixedJoint;
using ServeurOptions [[deprecated("use quorel::ServerOptions")]] = quorel::ServerOptions;
using UniversStatistics [[deprecated("use quorel::WorldStatistics")]] = quorel::WorldStatistics;
using Recorder [[deprecated("use quorel::Recorder")]] = quorel::Recorder;
using RecorderOptions [[deprecated("use quorel::RecorderOptions")]] = quorel::RecorderOptions;
using Replay [[deprecated("use quorel::Replay")]] = quorel::Replay;
using ReplayOptions [[deprecated("use quorel::ReplayOptions")]] = quorel::ReplayOptions;
using Vec3 [[deprecated("use quorel::Vec3")]] = quorel::Vec3;
using Quaternion [[deprecated("use quorel::Quaternion")]] = quorel::Quaternion;
using Matrix3 [[deprecated("use quorel::Matrix3")]] = quorel::Matrix3;
