# Hardening as Debian builds its own packages (dpkg-buildflags): checked libc calls where the
# compiler optimises (glibc's _FORTIFY_SOURCE needs optimisation, and the sanitizers check those
# calls themselves), and relocations made read-only and bound when a program or plug-in loads,
# not at its first call. Neither changes a computed sample.
if(NOT WENDLETHORN_SANITIZE)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
