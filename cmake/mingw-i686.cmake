# Cross build of the 32-bit Windows programs.
set(TAV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
