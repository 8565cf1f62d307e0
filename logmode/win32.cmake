# The Windows half of the tool: the WinINet, bcrypt and signature backends, the dialogs and
# the GUI program VelmoJ2534LogMode.exe.

add_library(logmode_platform STATIC
    ${CMAKE_CURRENT_LIST_DIR}/win32/http_wininet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/sha1_bcrypt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/signature_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/installer_start.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/update_trust_registry.cpp)
target_link_libraries(logmode_platform PRIVATE tav_warnings
    PUBLIC wininet bcrypt wintrust crypt32 shell32)

# The dialogs apart from WinMain, so that tests can link them.
add_library(logmode_win32_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/win32/about_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/main_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/update_dialog.cpp)
target_link_libraries(logmode_win32_ui PRIVATE tav_warnings
    PUBLIC logmode_core logmode_platform tav_os comctl32 user32 gdi32)

add_executable(VelmoJ2534LogMode WIN32
    ${CMAKE_CURRENT_LIST_DIR}/win32/app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/win32/VelmoJ2534LogMode.rc)
tav_program_resources(VelmoJ2534LogMode "Velmo J2534 log mode and update")
target_link_libraries(VelmoJ2534LogMode PRIVATE logmode_win32_ui tav_warnings)
target_link_options(VelmoJ2534LogMode PRIVATE -mwindows -static)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/win32/VelmoJ2534LogMode.rc PROPERTIES
    OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/win32/VelmoJ2534LogMode.ico;${CMAKE_CURRENT_LIST_DIR}/win32/resource.h")
