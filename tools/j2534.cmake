# j2534: the command-line client. Its loader and the reader of the registered devices are the
# only platform code (one file per OS).
if(WIN32)
    set(j2534_platform ${CMAKE_CURRENT_LIST_DIR}/j2534_client/library_loader_win32.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/arguments_win32.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/terminal_win32.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/device_registry_win32.cpp)
else()
    find_package(nlohmann_json 3 REQUIRED)
    set(j2534_platform ${CMAKE_CURRENT_LIST_DIR}/j2534_client/library_loader_posix.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/arguments_posix.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/terminal_posix.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/device_registry_posix.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/j2534_client/device_json.cpp)
endif()
add_library(j2534_client_lib STATIC
    ${j2534_platform}
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/list_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/passthru_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/status_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/info_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/vehicle_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/vehicle_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/option_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/uds_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/j2534_client/diag_commands.cpp)
# The simulator's security algorithm, checksum and response-code names; its capture files.
target_link_libraries(j2534_client_lib PUBLIC vcisim_diag vcisim_capture PRIVATE tav_warnings)
if(WIN32)
    target_link_libraries(j2534_client_lib PUBLIC shell32)
else()
    target_link_libraries(j2534_client_lib PUBLIC ${CMAKE_DL_LIBS} PRIVATE nlohmann_json::nlohmann_json)
endif()

add_executable(j2534 ${CMAKE_CURRENT_LIST_DIR}/j2534_client/main.cpp)
tav_program_resources(j2534 "TAV J2534 command-line client")
target_link_libraries(j2534 PRIVATE j2534_client_lib tav_warnings)
set_target_properties(j2534 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The client loads ours from beside itself by default.
add_dependencies(j2534 TAVJPS32)
