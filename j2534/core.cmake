# The J2534 core and the library TAVJPS32.

# Pure parts (command bytes, date-time text, error texts, trace lines): no link, testable anywhere.
add_library(tav_core_pure STATIC core_commands.cpp last_error_text.cpp trace_lines.cpp
    message_commands.cpp ioctl_records.cpp protocol_info.cpp)
target_link_libraries(tav_core_pure PUBLIC tav_os PRIVATE tav_warnings)

# The rest needs the link object and the OS backend; until they have landed only the pure
# parts are built, so that the rest of the tree still builds.
if(WIN32)
    set(tav_os_backend ${PROJECT_SOURCE_DIR}/os/win32/thread.cpp)
else()
    set(tav_os_backend ${PROJECT_SOURCE_DIR}/os/posix/thread.cpp)
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/link/uart_comm_tav.cpp OR NOT EXISTS ${tav_os_backend})
    return()
endif()

# The application object, the core operations, the frame's helpers.
add_library(tav_core STATIC
    tav_j2534_app.cpp
    comm_exchange.cpp
    comm_open_close.cpp
    comm_connect.cpp
    comm_voltage_version.cpp
    comm_last_error.cpp
    comm_write.cpp
    comm_read.cpp
    comm_filter.cpp
    comm_periodic.cpp
    comm_ioctl.cpp)
target_link_libraries(tav_core PUBLIC tav_core_pure tav_link tav_base tav_os PRIVATE tav_warnings)

# Built programs and the library land in one folder, so the j2534 client finds ours beside it.
set(TAV_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "")

if(WIN32)
    # Undecorated names at ordinals 1-14 from the .def; the runtime is linked statically.
    add_library(TAVJPS32 SHARED exports.cpp dll_entry_win32.cpp TAVJPS32.def)
    set_target_properties(TAVJPS32 PROPERTIES PREFIX "" IMPORT_PREFIX "" )
    target_link_options(TAVJPS32 PRIVATE -static)
else()
    # Exactly the fourteen functions are exported; everything else stays inside.
    add_library(TAVJPS32 SHARED exports.cpp dll_entry_posix.cpp)
    target_link_options(TAVJPS32 PRIVATE
        -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/TAVJPS32.map -Wl,--no-undefined)
    set_property(TARGET TAVJPS32 APPEND PROPERTY LINK_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/TAVJPS32.map)
endif()
set_target_properties(TAVJPS32 PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    RUNTIME_OUTPUT_DIRECTORY ${TAV_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${TAV_BIN_DIR})
target_link_libraries(TAVJPS32 PRIVATE tav_core tav_warnings)
