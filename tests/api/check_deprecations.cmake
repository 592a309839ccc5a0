# Compiles deprecated_names.cpp (warnings on, not as errors) and checks that
# it builds and that each 0.2 name it uses is reported with what it became.
# -D COMPILER=... -D SOURCE=... -D INCLUDES="dir;dir" (a CMake list)
set(args -std=c++17 -fsyntax-only -Wall -Wdeprecated-declarations)
foreach(dir IN LISTS INCLUDES)
  list(APPEND args -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} ${args} ${SOURCE} RESULT_VARIABLE status ERROR_VARIABLE out OUTPUT_VARIABLE out2)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a 0.2 program no longer builds:\n${out}")
endif()
foreach(expected
    "use setColor" "use quorel::Sphere" "use quorel::Cylinder" "use quorel::FixedJoint" "use quorel::Inertia"
    "use step\\(n\\)" "use setTimeStep" "use onStep" "use setMass" "use ok")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "no deprecation saying '${expected}':\n${out}")
  endif()
endforeach()
