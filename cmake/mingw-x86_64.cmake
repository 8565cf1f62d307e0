# Cross build of the 64-bit Windows programs (a 64-bit TAVJPS32.dll for 64-bit hosts).
set(TAV_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
