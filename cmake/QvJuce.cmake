# JUCE set-up shared by every target.
#
# qv_juce_config: the framework's headers, module switches and our options,
#   without any module source. Our own libraries link only this, so they can
#   be linked into the plug-in (whose shared-code target compiles the modules
#   itself) as well as into tests and tools.
# qv_juce: the modules compiled once into a static library, for the tests and
#   tools.

set(QV_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_dsp juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors
    juce_audio_devices juce_audio_utils)

add_library(qv_juce_config INTERFACE)
target_include_directories(qv_juce_config INTERFACE "${QV_JUCE_DIR}/modules")
target_compile_definitions(qv_juce_config INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
foreach(m IN LISTS QV_JUCE_MODULES)
    target_compile_definitions(qv_juce_config INTERFACE JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

add_library(qv_juce STATIC)
target_link_libraries(qv_juce
    PRIVATE ${QV_JUCE_MODULES}
    PUBLIC qv_juce_config
           juce::juce_recommended_config_flags
           juce::pkgconfig_JUCE_IMG_LINUX_DEPS
           juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS)
# The host test loads our VST3 bundle through the framework's VST3 hosting
# and runs the message loop for given times while it waits for the editor.
target_compile_definitions(qv_juce PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_STANDALONE_APPLICATION=1 JUCE_MODAL_LOOPS_PERMITTED=1)
set_target_properties(qv_juce PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)

# Adds a static library of ours from every .cpp in the calling folder.
function(qv_add_library name)
    cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${name} STATIC ${srcs} ${hdrs})
    if(NOT srcs)
        target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/.." "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC qv_juce_config ${A_LIBS})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    # The plug-in exports only its entry points, not our classes.
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
endfunction()
