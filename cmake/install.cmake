# The CMake package (find_package(KivControl)) and the pkg-config file
# (kivcontrol.pc) of an installed tree.
include(CMakePackageConfigHelpers)
set(KIV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KivControl)
set(KIV_INSTALL_MODULE ${CMAKE_INSTALL_LIBDIR}/kivcontrol/KivControl.so)
set(KIV_INSTALL_KIVHOST ${CMAKE_INSTALL_BINDIR}/kivhost)
install(EXPORT KivControlTargets NAMESPACE KivControl:: DESTINATION ${KIV_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KivControlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KivControlConfig.cmake INSTALL_DESTINATION ${KIV_PACKAGE_DIR}
  PATH_VARS KIV_INSTALL_MODULE KIV_INSTALL_KIVHOST)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KivControlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KivControlConfig.cmake
  ${PROJECT_BINARY_DIR}/KivControlConfigVersion.cmake DESTINATION ${KIV_PACKAGE_DIR})
# The pkg-config file names its prefix from where it lies, so an installed
# tree can be moved (or installed with --prefix elsewhere).
file(RELATIVE_PATH KIV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KIV_PC_TO_PREFIX "${KIV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kivcontrol.pc.in ${PROJECT_BINARY_DIR}/kivcontrol.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivcontrol.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
