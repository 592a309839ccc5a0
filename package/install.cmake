# Install locations and the rule for installing a program. Included by the
# top-level CMakeLists.txt before the folders that install something.
#
# Every install() rule names one of these components, each of which becomes
# a Debian package of its own (package/cpack.cmake):
#   runtime      the shared libraries libquorel and libquorel_web (libquorel0.3)
#   development  their headers, .so links, CMake package and pkg-config files
#                (libquorel-dev)
#   programs     the programs, their manual pages, the README, the examples
#                and the HTML reference (quorel)
#   python       the Python module, when the tree has one (python3-quorel)
# `cmake --install BUILD` installs them all; `--component NAME` one of them.
include(GNUInstallDirs)
# The packages' names: the runtime's after the libraries' soname (0.3).
set(QUOREL_PACKAGE_runtime libquorel${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(QUOREL_PACKAGE_development libquorel-dev)
set(QUOREL_PACKAGE_programs quorel)
set(QUOREL_PACKAGE_python python3-quorel)

# Installed programs find the installed libquorel through a run path relative
# to their own folder ($ORIGIN/../lib), so that a prefix can be moved or
# chosen at install time (cmake --install --prefix P). When the library
# folder is one the system searches anyway (a /usr prefix, as the Debian
# package has), no run path is set.
file(RELATIVE_PATH QUOREL_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(QUOREL_PROGRAM_RPATH "")
else()
  set(QUOREL_PROGRAM_RPATH "$ORIGIN/${QUOREL_BIN_TO_LIB}")
endif()

# quorel_install_program(target [installed-name]): installs the program
# `target` into the prefix's bin folder with the run path above, named
# `installed-name` there when given (the build tree keeps the target's own
# name, which scripts and tests use), and its manual page when the tree has
# one (docs/man/NAME.1.scd, NAME the installed name; see docs/man/). Does
# nothing when the install rules are off (QUOREL_INSTALL). Component programs.
function(quorel_install_program target)
  if(NOT QUOREL_INSTALL)
    return()
  endif()
  set(name ${target})
  if(ARGC GREATER 1)
    set(name ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QUOREL_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  if(NOT name STREQUAL target)
    # install(TARGETS) has no renaming: the file it installed (stripped, its
    # run path set) is moved to its installed name.
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(RENAME \"\${bin}/$<TARGET_FILE_NAME:${target}>\" \"\${bin}/${name}\")
    " COMPONENT programs)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUOREL_INSTALLED_PROGRAMS ${name})
endfunction()
