# SPDX-License-Identifier: MIT
# Installation: the three libraries, calstool, the public headers under include/calsfilter/,
# a pkg-config file and a CMake package config.
include(CMakePackageConfigHelpers)

install(TARGETS calskernel calsfax calsfilter EXPORT calsfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The format readers of filter/data_map.h, for hosts that copy the coded data as they are.
install(TARGETS calsfilter_core ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET calstool)
  install(TARGETS calstool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/filter/records.h ${PROJECT_SOURCE_DIR}/filter/calsfilter.h
  ${PROJECT_SOURCE_DIR}/filter/data_map.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/calsfilter/filter)
install(FILES ${PROJECT_SOURCE_DIR}/host/api.h ${PROJECT_SOURCE_DIR}/host/records.h ${PROJECT_SOURCE_DIR}/host/kernel.h
  ${PROJECT_SOURCE_DIR}/host/fax.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/calsfilter/host)

install(EXPORT calsfilterTargets NAMESPACE calsfilter:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calsfilter)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/calsfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/calsfilterConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calsfilter)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/calsfilterConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/calsfilterConfig.cmake ${PROJECT_BINARY_DIR}/calsfilterConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/calsfilter)

file(RELATIVE_PATH CALS_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/calsfilter.pc.in ${PROJECT_BINARY_DIR}/calsfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/calsfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
