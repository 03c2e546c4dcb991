# Warning flags shared by every target of the project.
add_library(wendlethorn_warnings INTERFACE)
target_compile_options(wendlethorn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                      -Wnon-virtual-dtor -Wcast-align)
if(WENDLETHORN_WERROR)
    target_compile_options(wendlethorn_warnings INTERFACE -Werror)
endif()
