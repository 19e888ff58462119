# SPDX-License-Identifier: MIT
# Warnings for every target of the project.
function(cals_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
    # The records are packed: a pointer or reference to one of their fields may be misaligned.
    target_compile_options(${target} PRIVATE -Werror=address-of-packed-member)
    if(CALS_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
      # At -O3 GCC 12's flow warnings fire inside libstdc++'s inlined std::string and std::copy
      # (an overlap of an insert, a moved string "may be used uninitialized", a memcpy "out of
      # bounds" of a fixed array): in the Release build they stay warnings.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(flow_warning restrict maybe-uninitialized array-bounds stringop-overflow stringop-overread)
          target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=${flow_warning}>)
        endforeach()
      endif()
    endif()
  endif()
endfunction()
