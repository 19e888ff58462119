# SPDX-License-Identifier: MIT
# One cache variable selects the sanitizer build; every target of the project gets it.
if(CALS_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CALS_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT CALS_SANITIZER STREQUAL "")
  message(FATAL_ERROR "CALS_SANITIZER must be empty, address or thread (got '${CALS_SANITIZER}')")
endif()
