# qv_add_resource_table(<target> DIRS <folder>... [FILES <file>...] [DEPENDS <target>...])
#
# The page files as the framework's binary-data table (namespace BinaryData,
# header BinaryData.h). Every file directly in the folders is a page file,
# except dot files and CMakeLists.txt; FILES adds generated ones (absolute
# paths) and DEPENDS the targets that make them. File names carry no folder,
# so they must be unique. The table is sorted by file name, byte-wise. With no
# files at all the table is empty but has the same interface.
function(qv_add_resource_table target)
    cmake_parse_arguments(A "" "" "DIRS;FILES;DEPENDS" ${ARGN})

    set(files)
    foreach(dir IN LISTS A_DIRS)
        file(GLOB found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
        foreach(path IN LISTS found)
            get_filename_component(name "${path}" NAME)
            if(NOT name MATCHES "^\\." AND NOT name STREQUAL "CMakeLists.txt")
                list(APPEND files "${path}")
            endif()
        endforeach()
    endforeach()
    list(APPEND files ${A_FILES})

    set(names)
    foreach(path IN LISTS files)
        get_filename_component(name "${path}" NAME)
        if(name IN_LIST names)
            message(FATAL_ERROR "page file name ${name} is used twice (${path_${name}} and ${path})")
        endif()
        list(APPEND names "${name}")
        set("path_${name}" "${path}")
    endforeach()
    list(SORT names COMPARE STRING CASE SENSITIVE ORDER ASCENDING)

    set(sorted)
    foreach(name IN LISTS names)
        list(APPEND sorted "${path_${name}}")
    endforeach()

    if(sorted)
        juce_add_binary_data(${target} NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${sorted})
    else()
        # The framework's generator wants at least one file.
        set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty")
        file(WRITE "${dir}/BinaryData.h" [=[
#pragma once

namespace BinaryData
{
    const int namedResourceListSize = 0;
    extern const char* namedResourceList[];
    extern const char* originalFilenames[];
    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
}
]=])
        file(WRITE "${dir}/BinaryData.cpp" [=[
#include "BinaryData.h"

namespace BinaryData
{
    const char* namedResourceList[] = { nullptr };
    const char* originalFilenames[] = { nullptr };

    const char* getNamedResource (const char*, int& dataSizeInBytes)
    {
        dataSizeInBytes = 0;
        return nullptr;
    }

    const char* getNamedResourceOriginalFilename (const char*)
    {
        return nullptr;
    }
}
]=])
        add_library(${target} STATIC "${dir}/BinaryData.cpp" "${dir}/BinaryData.h")
        target_include_directories(${target} INTERFACE "${dir}")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
    endif()

    foreach(t IN LISTS A_DEPENDS)
        add_dependencies(${target} ${t})
    endforeach()
endfunction()
