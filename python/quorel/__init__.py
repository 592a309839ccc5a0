"""quorel: rigid-body worlds on ODE, watched live in the viewer or a browser,
recorded to MCAP and replayed.

    import quorel
    world = quorel.World(gravity=(0, 0, -9.81), time_step=0.01)
    quorel.Plane(world)
    box = quorel.Box(world, size=(0.4, 0.4, 0.4), mass=1.0, position=(0, 0, 2))
    world.step(100)
    print(box.position)

Units are SI throughout; quaternions are in the order (w, x, y, z).
help(quorel.World) and the others are the reference.
"""

from ._quorel import (  # noqa: F401
    DEFAULT_BOUNCE,
    DEFAULT_FRICTION,
    DEFAULT_PORT,
    BallJoint,
    Body,
    Box,
    Capsule,
    ClosedError,
    CompoundBody,
    Contact,
    Cylinder,
    FixedJoint,
    Hinge,
    JointControl,
    Joints,
    Plane,
    PrismaticJoint,
    RayHit,
    Recorder,
    Replay,
    Revolute2Joint,
    SavedState,
    Server,
    Shape,
    Sphere,
    StaticShape,
    Statistics,
    UniversalJoint,
    WebServer,
    World,
    set_log_level,
)
from ._quorel import load as _load

__all__ = [
    "BallJoint", "Body", "Box", "Capsule", "ClosedError", "CompoundBody", "Contact", "Cylinder", "FixedJoint", "Hinge",
    "JointControl", "Joints", "Plane", "PrismaticJoint", "RayHit", "Recorder", "Replay", "Revolute2Joint",
    "SavedState", "Server",
    "Shape", "Sphere", "StaticShape", "Statistics", "UniversalJoint", "WebServer", "World", "load", "set_log_level", "DEFAULT_PORT", "DEFAULT_FRICTION", "DEFAULT_BOUNCE",
]

def load(path, package_path=()):
    """Loads an SDF world or a URDF robot into a new World (stopped, with the
    file's gravity and step).

    Its bodies are in world.bodies as 'model::link', its joints (hinges,
    prismatic, ball, universal, revolute2 and fixed joints) in world.joints
    as 'model::joint' (or by the joint's own name when only one model has
    it). Raises ValueError naming the file, the line and the element
    when the file does not load. package_path: folders to resolve package://
    URIs in; this version's loader takes none (ValueError when given)."""
    return _load(path, list(package_path))

# The classes are shown as quorel's (help(), repr of types), where users
# find them.
for _name in __all__:
    _obj = globals()[_name]
    if isinstance(_obj, type):
        _obj.__module__ = "quorel"
del _name, _obj
