# Install rules: the libraries with their links, the headers, the pkg-config files,
# the CMake package, the command and the manual pages. The destinations are
# the relative GNUInstallDirs paths, so the installed tree works wherever
# `cmake --install <build> --prefix <dir>` puts it. Components: Runtime (the
# shared object, the command, pages 1 and 5) and Development (the link, the
# headers, the package files, section 3).
include(CMakePackageConfigHelpers)

set(QUILLET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillet)

install(TARGETS Quillet QuilletExtra quillet_cxx EXPORT QuilletTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime
    NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/quillet.h
              ${PROJECT_SOURCE_DIR}/include/quillet_extra.h
              ${PROJECT_SOURCE_DIR}/include/quillet.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)
# quillet.hpp's headers by subject, which a program may include one at a time.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quillet
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT QuilletTargets
  NAMESPACE Quillet::
  DESTINATION ${QUILLET_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/QuilletConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuilletConfig.cmake
  INSTALL_DESTINATION ${QUILLET_CMAKE_DIR})
# The SONAME's number is the major version: within it the ABI guard keeps
# every change compatible for callers.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/QuilletConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/QuilletConfig.cmake
    ${PROJECT_BINARY_DIR}/QuilletConfigVersion.cmake
  DESTINATION ${QUILLET_CMAKE_DIR}
  COMPONENT Development)

# pkg-config files hold an absolute prefix, and the one that counts is known
# only when installing (`--prefix` may override the configured one), so the
# file is made then. Relative directories hang below ${prefix}.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUILLET_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUILLET_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(pc quillet quillet-extra)
  install(CODE "
    set(QUILLET_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(QUILLET_PC_LIBDIR [[${QUILLET_PC_LIBDIR}]])
    set(QUILLET_PC_INCLUDEDIR [[${QUILLET_PC_INCLUDEDIR}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    configure_file([[${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in]]
                   [[${PROJECT_BINARY_DIR}/${pc}.pc]] @ONLY)
    " COMPONENT Development)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
endforeach()

if(TARGET quillet_command)
  # The command carries the library's core itself: it needs no RPATH.
  install(TARGETS quillet_command
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT Runtime)
endif()

# docs/ lists the pages it builds, by section.
foreach(section 1 3 5)
  if(QUILLET_MAN${section})
    set(component Runtime)
    if(section EQUAL 3)
      set(component Development)
    endif()
    install(FILES ${QUILLET_MAN${section}}
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${component})
  endif()
endforeach()
