# Install locations and the rule for installing a program. Included by the
# top-level CMakeLists.txt before the folders that install something.
include(GNUInstallDirs)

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
# nothing when the install rules are off (QUOREL_INSTALL).
function(quorel_install_program target)
  if(NOT QUOREL_INSTALL)
    return()
  endif()
  set(name ${target})
  if(ARGC GREATER 1)
    set(name ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QUOREL_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT name STREQUAL target)
    # install(TARGETS) has no renaming: the file it installed (stripped, its
    # run path set) is moved to its installed name.
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(RENAME \"\${bin}/$<TARGET_FILE_NAME:${target}>\" \"\${bin}/${name}\")
    ")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUOREL_INSTALLED_PROGRAMS ${name})
endfunction()
