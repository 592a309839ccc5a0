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

# quorel_install_program(target): installs the program `target` into the
# prefix's bin folder with the run path above. Does nothing when the install
# rules are off (QUOREL_INSTALL).
function(quorel_install_program target)
  if(NOT QUOREL_INSTALL)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QUOREL_PROGRAM_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
