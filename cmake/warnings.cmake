# The warnings every target of the program is built with, on every
# backend; with VORLASET_WERROR (CI), a warning fails the build.
option(VORLASET_WERROR "Treat warnings as errors" OFF)

function(vorlaset_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    $<$<BOOL:${VORLASET_WERROR}>:-Werror>)
endfunction()
