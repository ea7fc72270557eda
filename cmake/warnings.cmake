# One warning set for every target of the project.
add_library(lh_warnings INTERFACE)
target_compile_options(lh_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
if(LHPATCH_WERROR)
    target_compile_options(lh_warnings INTERFACE -Werror)
endif()
