# tav_program_resources(<target> "<description>"): the version resource and the manifest of a
# Windows program (asInvoker, common controls 6, DPI-aware, the supported systems).
function(tav_program_resources target description)
    if(NOT WIN32)
        return()
    endif()
    set(TAV_RC_NAME ${target})
    set(TAV_RC_FILE ${target}.exe)
    set(TAV_RC_DESCRIPTION "${description}")
    file(STRINGS ${PROJECT_SOURCE_DIR}/core/version.h numbers_line
         REGEX "#define TAV_DLL_VERSION_NUMBERS ")
    string(REGEX REPLACE ".*NUMBERS ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+).*" "\\1.\\2.\\3.\\4"
           TAV_RC_NUMBERS_DOTTED "${numbers_line}")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    set(TAV_RC_MANIFEST ${dir}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${TAV_RC_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${TAV_RC_MANIFEST};${PROJECT_SOURCE_DIR}/core/version.h")
endfunction()
