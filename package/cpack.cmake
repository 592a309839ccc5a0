# The Debian packages, one per install component (see package/install.cmake),
# made by `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package does it and finishes them):
#   libquorel0.3    runtime      the shared libraries, with their shlibs file
#   libquorel-dev   development  headers, .so links, CMake package, .pc files
#   quorel          programs     the programs, manual pages, README, examples,
#                                the HTML reference
#   python3-quorel  python       the Python module, made only when the tree
#                                installs one
# Included at the end of the top-level CMakeLists.txt, when every install
# rule is known. An install rule of any other component (or of none) would
# be in no package: configure stops and says so (when this tree is the
# top-level project; an including project's rules are its own).
get_cmake_property(quorel_components COMPONENTS)
set(quorel_packaged runtime development programs)
if(python IN_LIST quorel_components)
  list(APPEND quorel_packaged python)
  quorel_install_package_docs(python EXCLUDE_FROM_ALL)
endif()
foreach(component IN LISTS quorel_components)
  if(NOT PROJECT_IS_TOP_LEVEL)
    break()
  elseif(component STREQUAL "Unspecified")
    message(FATAL_ERROR "an install() rule names no COMPONENT: each names runtime, development, programs or python"
                        " (package/install.cmake)")
  elseif(NOT component IN_LIST quorel_packaged)
    message(FATAL_ERROR "install component '${component}' belongs to no Debian package (package/cpack.cmake)")
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quorel-view developers <quorel-view@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${quorel_packaged})
set(CPACK_STRIP_FILES ON)
# The prefix is the one configured (/usr for the package), and the .pc files
# are written for it: CPack installs under DESTDIR rather than moving the
# prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package's dependencies on shared libraries are the ones
# dpkg-shlibdeps finds in its programs and modules. It finds this build's
# own libraries in their build folders (PRIVATE_DIRS) and, knowing no
# installed package of theirs, leaves them out: the dependency on
# libquorel0.3 is stated below, as "(= version)", the packages coming from
# one build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(target quorel quorel_web)
  if(TARGET ${target})
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${target} BINARY_DIR)
    endif()
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
  endif()
endforeach()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
foreach(component IN LISTS quorel_packaged)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${QUOREL_PACKAGE_${component}})
  if(NOT component STREQUAL "runtime")
    set(CPACK_COMPONENT_${c}_DEPENDS runtime)
  endif()
endforeach()

# The libraries. Their shlibs file tells dpkg-shlibdeps, when a program of
# one's own is packaged, that libquorel.so.0.3 comes from libquorel0.3 of
# this version or later (0.3.x keep the binary interface); dpkg's ldconfig
# trigger refreshes the library cache.
set(quorel_shlibs "")
foreach(target quorel quorel_web)
  if(TARGET ${target})
    get_target_property(soversion ${target} SOVERSION)
    string(APPEND quorel_shlibs "lib${target} ${soversion} ${QUOREL_PACKAGE_runtime} (>= ${PROJECT_VERSION})\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/package/control/shlibs "${quorel_shlibs}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/package/triggers
                                               ${PROJECT_BINARY_DIR}/package/control/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "rigid-body simulation served over TCP (shared libraries)
libquorel simulates rigid bodies on ODE in double precision and serves the
scene to viewers over TCP, each viewer getting only what its camera sees; it
records to MCAP and replays recordings. libquorel_web serves the same scene
to browsers and Foxglove-protocol viewers over WebSocket.
.
This package holds the shared libraries libquorel and libquorel_web.")

# The development files. The installed headers include ODE's. Up to 0.3.0
# the headers, CMake package and pkg-config file were in the one package
# quorel, which an upgrade replaces here.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libode-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_BREAKS "quorel (<< 0.3.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_REPLACES "quorel (<< 0.3.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "cmake, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "rigid-body simulation served over TCP (development files)
libquorel simulates rigid bodies on ODE in double precision and serves the
scene to viewers over TCP, each viewer getting only what its camera sees.
.
This package holds the headers of libquorel and libquorel_web, the links to
build against them, their CMake package (find_package(quorel)) and their
pkg-config files (quorel, quorel-web).")

# The programs.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "rigid-body simulation served over TCP, with its viewer
quorel-view simulates rigid bodies on ODE and serves the scene to viewers
over TCP, each viewer getting only what its camera sees.
.
This package holds the OpenGL viewer (quorel-viewer), a demonstration server
(quorel-demo-server), quorel-serve, which simulates SDF and URDF scene files,
and quorel-replay, which serves recordings; with their manual pages, the
guide and reference in HTML, and the examples with their scenes.")

# The Python module: built for one Python 3 version (its extension's ABI),
# and passing arrays as NumPy's.
if(python IN_LIST quorel_packaged)
  set(python_executable /usr/bin/python3)
  if(DEFINED Python3_EXECUTABLE)
    set(python_executable ${Python3_EXECUTABLE})
  endif()
  execute_process(COMMAND ${python_executable} -c "import sys; print('%d.%d %d.%d' % (sys.version_info[0], \
sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
                  OUTPUT_VARIABLE python_versions OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_status)
  if(NOT python_status EQUAL 0)
    message(FATAL_ERROR "${python_executable} does not run: the Python package needs its version")
  endif()
  separate_arguments(python_versions)
  list(GET python_versions 0 python_version)
  list(GET python_versions 1 python_next)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${python_version}~), python3 (<< ${python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "rigid-body simulation served over TCP (Python 3 module)
libquorel simulates rigid bodies on ODE in double precision and serves the
scene to viewers over TCP, each viewer getting only what its camera sees.
.
This package holds the Python 3 module quorel: worlds, bodies and joints,
the servers, recording and replay.")
endif()
include(CPack)
