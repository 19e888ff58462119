# SPDX-License-Identifier: MIT
# The optional parts of the build, each built when what it needs is there, and one line at the end
# of the configure that names them all: "built: ...; left out: ... (missing X)". A part that is
# left out silently would surprise whoever installs the build later.

# cals_part(NAME BUILT WHY_NOT): BUILT is a condition's value; WHY_NOT says what was missing.
function(cals_part name built why_not)
  if(built)
    set_property(GLOBAL APPEND PROPERTY CALS_PARTS_BUILT "${name}")
  else()
    set_property(GLOBAL APPEND PROPERTY CALS_PARTS_LEFT_OUT "${name} (${why_not})")
  endif()
endfunction()

function(cals_parts_summary)
  get_property(built GLOBAL PROPERTY CALS_PARTS_BUILT)
  get_property(left_out GLOBAL PROPERTY CALS_PARTS_LEFT_OUT)
  list(JOIN built ", " built)
  list(JOIN left_out ", " left_out)
  if(built STREQUAL "")
    set(built "none")
  endif()
  if(left_out STREQUAL "")
    set(left_out "none")
  endif()
  # On standard error, so that it is seen where the configure's other output is not (make demo).
  file(RELATIVE_PATH tree "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  message(NOTICE "calsfilter ${PROJECT_VERSION} in ${tree}: built: ${built}; left out: ${left_out}")
endfunction()
