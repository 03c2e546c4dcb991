# Warning flags shared by every target of the project.
add_library(wendlethorn_warnings INTERFACE)
target_compile_options(wendlethorn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                      -Wnon-virtual-dtor -Wcast-align)
if(WENDLETHORN_WERROR)
    target_compile_options(wendlethorn_warnings INTERFACE -Werror)
endif()

# The Qt-free folders also spell out every narrowing or sign-changing conversion and use no
# C-style casts (Qt's own headers would not pass).
add_library(wendlethorn_strict_warnings INTERFACE)
target_compile_options(wendlethorn_strict_warnings INTERFACE -Wconversion -Wsign-conversion
                                                             -Wold-style-cast)
target_link_libraries(wendlethorn_strict_warnings INTERFACE wendlethorn_warnings)
