# Shared build settings: warnings, sanitizers, the test helper.

option(TAV_WERROR "Treat warnings as errors" ON)
set(TAV_SANITIZE "" CACHE STRING "Native sanitizer set: empty, 'address' (ASan+UBSan) or 'thread'")

add_library(tav_warnings INTERFACE)
target_compile_options(tav_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wno-unused-parameter
    $<$<BOOL:${TAV_WERROR}>:-Werror>)

if(WIN32)
    set(TAV_WIN32 ON)
    # Win32 A functions, no min/max macros, XP-era APIs are not enough (CancelIoEx).
    add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
else()
    set(TAV_WIN32 OFF)
    # Position-independent code otherwise keeps every call between our own functions a real
    # call (another library might replace the callee). The library exports only its J2534
    # functions, so nothing can: let the compiler inline the small steps of the hot paths.
    add_compile_options(-fno-semantic-interposition)
endif()

if(TAV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TAV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TAV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAV_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The repository root is the include root: #include "os/thread.h".
include_directories(${PROJECT_SOURCE_DIR})

# GoogleTest: Debian's sources, compiled for whichever target we build.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

enable_testing()
include(GoogleTest)

# tav_add_gtest(<target> [SERIAL] [LIBRARY] [LABELS l...])
# SERIAL: the tests share machine-wide state (the Wine prefix's C:\, a fixed port) and
# must not run beside other SERIAL tests.
# LIBRARY: the tests load TAVJPS32. Under Wine every load reads the machine-wide settings file
# and may write the machine-wide daily log, so on Windows they never run beside a SERIAL test
# (which may switch the log on or read it), but they may run beside each other: each holds one
# of the TAV_DAILY_LOG_SLOTS slots of the "daily_log" resource, a SERIAL test holds them all
# (scripts/run-tests.sh hands ctest the resource file).
set(TAV_DAILY_LOG_SLOTS 64)
function(tav_add_gtest target)
    cmake_parse_arguments(ARG "SERIAL;LIBRARY" "" "LABELS" ${ARGN})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main tav_warnings)
    set(props TIMEOUT 300)
    if(ARG_SERIAL)
        list(APPEND props RESOURCE_LOCK machine_state)
        if(WIN32)
            list(APPEND props RESOURCE_GROUPS "daily_log:${TAV_DAILY_LOG_SLOTS}")
        endif()
    elseif(ARG_LIBRARY AND WIN32)
        list(APPEND props RESOURCE_GROUPS "daily_log:1")
    endif()
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES ${props})
endfunction()
