# The warning set every target of the project is built with.
function(quillet_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
  if(QUILLET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quillet_internal_flags(TARGET): the flags of the project's own C++ code
# (the library's core, the command): the warnings, and neither exceptions nor
# run-time type information, which would pull the C++ runtime into a C
# caller.
function(quillet_internal_flags target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  quillet_warnings(${target})
endfunction()
