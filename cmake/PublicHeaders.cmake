# wendlethorn_public_headers(target folder...)
#
# Gives a library the folders whose headers it owns, and nothing else: its public include folder
# is a staging folder of its own in the build tree, ${CMAKE_BINARY_DIR}/include/<target>/,
# holding for each folder a link of the same relative path to the source folder
# (include/wendlethorn_host_core/host/core -> <source>/host/core). Every
# `#include "host/core/File.h"` keeps its path, and a target sees a header only when it links
# the library that owns it; an include that CMake does not declare fails to build. An
# INTERFACE library (headers only) gets the folder as its interface include folder.
function(wendlethorn_public_headers target)
    set(_root ${CMAKE_BINARY_DIR}/include/${target})
    foreach(_folder ${ARGN})
        if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${_folder})
            message(FATAL_ERROR "wendlethorn_public_headers: ${_folder} is not a source folder")
        endif()
        get_filename_component(_parent ${_root}/${_folder} DIRECTORY)
        file(MAKE_DIRECTORY ${_parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_folder} ${_root}/${_folder} SYMBOLIC)
    endforeach()
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${_root})
    else()
        target_include_directories(${target} PUBLIC ${_root})
    endif()
endfunction()
