# SPDX-License-Identifier: MIT
# What a shared library exports: its interface and nothing else. On Linux a linker version script
# keeps the names it lists and makes every other symbol local, the C++ runtime's template
# instances among them; a Windows DLL exports only what is marked for export, so it needs none.
function(cals_export_only target version_script)
  if(WIN32 OR APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script} -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
endfunction()
