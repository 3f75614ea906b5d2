# The installed CMake package (canlib:: targets), the pkg-config file and the Debian packages.
include(CMakePackageConfigHelpers)

set(CANLIB_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vx_can_transceiver)
set(CANLIB_DATABASE_DIR ${CMAKE_INSTALL_DATADIR}/vx_can_transceiver)

# Installed targets are canlib::<short>, the names of their aliases in the build tree.
foreach(canlib_export IN ITEMS vx_can_channel:channel vx_can_logs:logs vx_can_web:web)
  string(REPLACE ":" ";" canlib_export "${canlib_export}")
  list(GET canlib_export 0 canlib_target)
  list(GET canlib_export 1 canlib_short)
  if(TARGET ${canlib_target})
    set_target_properties(${canlib_target} PROPERTIES EXPORT_NAME ${canlib_short})
  endif()
endforeach()

# Packages that the static companions' users link with (their private dependencies travel with them).
set(CANLIB_FIND_DEPENDENCIES "")
if(TARGET vx_can_logs)
  list(APPEND CANLIB_FIND_DEPENDENCIES fmt Threads)  # Threads: the BLF reader's workers
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfmt-dev")
endif()
if(TARGET vx_can_web)
  list(APPEND CANLIB_FIND_DEPENDENCIES Threads)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfmt-dev, libcpp-httplib-dev")
endif()
list(REMOVE_DUPLICATES CANLIB_FIND_DEPENDENCIES)
if(TARGET vx_can_logs AND CANLIB_LOGS_ZLIB)
  list(APPEND CANLIB_FIND_DEPENDENCIES ZLIB)
  if(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", zlib1g-dev")
  else()
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zlib1g-dev")
  endif()
endif()

install(EXPORT vx_can_transceiver_targets
        NAMESPACE canlib::
        FILE vx_can_transceiver_targets.cmake
        DESTINATION ${CANLIB_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/vx_can_transceiverConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiverConfig.cmake
  INSTALL_DESTINATION ${CANLIB_PACKAGE_DIR}
  PATH_VARS CANLIB_DATABASE_DIR)
# 1.x stays compatible with 1.0: the ABI of the core is frozen.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiverConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiverConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiverConfigVersion.cmake
        DESTINATION ${CANLIB_PACKAGE_DIR}
        COMPONENT development)

# pkg-config: paths relative to the file's own place, so the tree works wherever it is installed or
# unpacked (cmake --install --prefix, dpkg-deb -x); absolute install directories are kept as given.
function(canlib_pkg_config_dir variable install_dir)
  if(IS_ABSOLUTE "${install_dir}")
    set(${variable} "${install_dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${install_dir}" PARENT_SCOPE)
  endif()
endfunction()
set(CANLIB_PKG_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CANLIB_PKG_CONFIG_DIR}")
  set(CANLIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH CANLIB_PC_TO_PREFIX /${CANLIB_PKG_CONFIG_DIR} /)
  set(CANLIB_PC_PREFIX "\${pcfiledir}/${CANLIB_PC_TO_PREFIX}")
endif()
canlib_pkg_config_dir(CANLIB_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
canlib_pkg_config_dir(CANLIB_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/vx_can_transceiver.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiver.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vx_can_transceiver.pc
        DESTINATION ${CANLIB_PKG_CONFIG_DIR}
        COMPONENT development)
if(TARGET vx_can_channel)
  # Only a static link of the channel would name libmnl itself.
  set(CANLIB_CHANNEL_PC_LIBS_PRIVATE "")
  if(CANLIB_RTNETLINK)
    set(CANLIB_CHANNEL_PC_LIBS_PRIVATE "Libs.private: -lmnl")
  endif()
  configure_file(cmake/vx_can_channel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vx_can_channel.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vx_can_channel.pc
          DESTINATION ${CANLIB_PKG_CONFIG_DIR}
          COMPONENT development)
endif()

# Debian packages, one per component: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME vx-can-transceiver)
set(CPACK_PACKAGE_VENDOR "vx racing team")
set(CPACK_PACKAGE_CONTACT "vx racing team electronics <electronics@vx-racing.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (libc6, libstdc++6, ...) come from dpkg-shlibdeps; a component's dependency on
# another of ours becomes an exact-version Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "CAN bus library of the can1 database (shared libraries)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvx-can-transceiver)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "CAN bus library of the can1 database: headers, CMake package, pkg-config file, generator and database")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvx-can-transceiver-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOL_DESCRIPTION "vxbus: command-line tool for the car's CAN bus")
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vxbus)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

set(CPACK_COMPONENT_PYTHON_DESCRIPTION "vxbus: Python module for the car's CAN bus")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vxbus)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
if(TARGET vxbus_native)
  # The extension is built for one interpreter version; NumPy carries its arrays.
  find_package(Python3 COMPONENTS Interpreter)
  math(EXPR canlib_python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${canlib_python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas, python3-can")
endif()

include(CPack)
