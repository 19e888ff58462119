# SPDX-License-Identifier: MIT
# What a shared library exports: its interface and nothing else. On Linux a linker version script
# keeps the names it lists and makes every other symbol local, the C++ runtime's template
# instances among them; a Windows DLL exports only what is marked for export, so it needs none.
function(cals_export_only target version_script)
  if(WIN32 OR APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  # Every name resolved at link time, except where clang's sanitizers and libFuzzer leave their
  # runtimes to the executable (a shared library of theirs refers to names that only it has).
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (CALS_BUILD_FUZZ OR NOT CALS_SANITIZER STREQUAL "")))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
endfunction()
