# tav_logdecode: turns a scrambled daily log back into its text, for support.
add_library(tav_logdecode_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/logdecode/log_decode.cpp)
target_link_libraries(tav_logdecode_lib PUBLIC tav_logs PRIVATE tav_warnings)

add_executable(tav_logdecode ${CMAKE_CURRENT_LIST_DIR}/logdecode/main.cpp)
tav_program_resources(tav_logdecode "TAV J2534 daily log decoder")
target_link_libraries(tav_logdecode PRIVATE tav_logdecode_lib tav_warnings)
