# Linux: cmake --install puts the library and the programs into the GNU layout, and CPack
# makes a .deb of them (cpack -G DEB in the build folder, or scripts/build.sh deb).
if(WIN32)
    return()
endif()

# Hosts load the library as a plug-in by the full path that its registration gives, which
# must end in .so: the libTAVJPS32.so link goes beside it, in a folder of its own (nothing
# links against it).
install(TARGETS TAVJPS32 LIBRARY DESTINATION ${TAV_LIBRARY_INSTALL_DIR})
install(TARGETS VelmoJ2534LogMode vcisim j2534 tav_logdecode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(tav_package tavj2534)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${tav_package})
# Debian wants the changelog and the man pages compressed with maximum compression and no
# time stamp.
function(tav_gzip source output)
    get_filename_component(dir ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND gzip -n -9 -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()
# A package without a Debian revision (ours) calls it changelog.gz.
set(tav_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
tav_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${tav_changelog})
add_custom_target(tav_changelog ALL DEPENDS ${tav_changelog})
install(FILES ${tav_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${tav_package})
foreach(page VelmoJ2534LogMode vcisim j2534 tav_logdecode)
    set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    tav_gzip(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1 ${gz})
    list(APPEND tav_man_pages ${gz})
endforeach()
add_custom_target(tav_man_pages ALL DEPENDS ${tav_man_pages})
install(FILES ${tav_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${tav_package})
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmo support <support@velmo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "J2534 pass-thru library for the TAV J2534 vehicle interface")
# CPack puts the summary first; this is the text under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TAVJPS32 is a SAE J2534-1 04.04 pass-thru library for the TAV J2534 USB
 vehicle communication interface. The package also holds VelmoJ2534LogMode
 (the daily-log switch, the updater and the registration with J2534 hosts in
 ~/.passthru), vcisim (a simulator of the interface), the j2534 command-line
 client and tav_logdecode (the daily-log decoder).")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files owned by root whatever the builder's user is.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
