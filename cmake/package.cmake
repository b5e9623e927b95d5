# The installed package: the two shared libraries, the public headers, a CMake package
# (find_package(vendor.pelk.hardware.transport-V1-ndk CONFIG REQUIRED) with the imported
# targets pelk::binder_ndk, pelk::ndk_framework and pelk::transport), a pkg-config file
# for each library, and transportctl's bash completion and manual page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELK_PACKAGE ${PROJECT_NAME})
set(PELK_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PELK_PACKAGE})

install(TARGETS binder_ndk_host ndk_framework vendor.pelk.hardware.transport-V1-ndk
  EXPORT pelk-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# binder/ gathers the platform's C operations and the framework's headers, as on a
# device; binder_host/ the host-only operations; aidl/ the package's classes.
install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/platform/include/
    ${PROJECT_SOURCE_DIR}/framework/include/
    ${PROJECT_SOURCE_DIR}/transport/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT pelk-targets
  NAMESPACE pelk::
  FILE ${PELK_PACKAGE}-targets.cmake
  DESTINATION ${PELK_PACKAGE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package-config.cmake.in
  ${PROJECT_BINARY_DIR}/${PELK_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${PELK_PACKAGE_CMAKE_DIR})
# One major version is one ABI.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${PELK_PACKAGE}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/${PELK_PACKAGE}Config.cmake
    ${PROJECT_BINARY_DIR}/${PELK_PACKAGE}ConfigVersion.cmake
  DESTINATION ${PELK_PACKAGE_CMAKE_DIR})

# pkg-config: the prefix is found from the file's own place, so that the files stay
# right under whatever prefix `cmake --install --prefix` is given.
file(RELATIVE_PATH PELK_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
foreach(pc binder_ndk_host ${PELK_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# transportctl's bash completion, printed by the tool itself from its command table (run
# through the emulator of a cross build; a cross build without one goes without it), and
# its manual page when the tree has one.
if(TARGET transportctl AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(PELK_COMPLETION ${PROJECT_BINARY_DIR}/completion/transportctl)
  add_custom_command(OUTPUT ${PELK_COMPLETION}
    COMMAND ${CMAKE_COMMAND}
            "-DPROGRAM=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:transportctl>"
            "-DARGS=completion;bash"
            -DOUTPUT=${PELK_COMPLETION} -P ${CMAKE_CURRENT_LIST_DIR}/run_to_file.cmake
    DEPENDS transportctl ${CMAKE_CURRENT_LIST_DIR}/run_to_file.cmake
    COMMENT "transportctl completion bash"
    VERBATIM)
  add_custom_target(transportctl_completion ALL DEPENDS ${PELK_COMPLETION})
  install(FILES ${PELK_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
if(TARGET transportctl AND EXISTS ${PROJECT_SOURCE_DIR}/docs/transportctl.1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/transportctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
