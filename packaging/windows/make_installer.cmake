# Stages the programs (signed when a key is given), makes the uninstaller (a first makensis pass
# whose program, run under Wine, writes it; then signed), runs makensis, signs the installer,
# and writes it under the update server's name with the matching line of the update list.

# 26.12.18.01 -> DownloadedVersion.dat "202612181": 20, YYMMDD, the last digit of NN.
string(REGEX MATCH "^([0-9][0-9])\\.([0-9][0-9])\\.([0-9][0-9])\\.0([1-9])$" ok "${RELEASE}")
if(NOT ok)
    message(FATAL_ERROR "bad release number ${RELEASE}")
endif()
set(version_dat "20${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
# The installer's file version: 26.12.18.01 -> 26.12.18.1.
set(release_numbers "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")

# The library's version, as its resource and PassThruReadVersion give it: the registry's
# ProductVersion.
file(STRINGS ${VERSION_HEADER} version_line REGEX "#define TAV_DLL_VERSION_TEXT ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" product_version "${version_line}")
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+\\.)0*([0-9])" "\\1\\2" product_numbers "${product_version}")

set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/x86 ${stage}/x64)
set(x86_files bin/TAVJPS32.dll logmode/VelmoJ2534LogMode.exe sim/vcisim.exe bin/j2534.exe
              tools/tav_logdecode.exe)
foreach(f ${x86_files})
    if(NOT EXISTS ${WIN32_BUILD}/${f})
        message(FATAL_ERROR "${WIN32_BUILD}/${f} is missing: build win32 first")
    endif()
    file(COPY ${WIN32_BUILD}/${f} DESTINATION ${stage}/x86)
endforeach()
if(NOT EXISTS ${WIN64_BUILD}/bin/TAVJPS32.dll)
    message(FATAL_ERROR "${WIN64_BUILD}/bin/TAVJPS32.dll is missing: build win64 first")
endif()
file(COPY ${WIN64_BUILD}/bin/TAVJPS32.dll DESTINATION ${stage}/x64)

function(sign file)
    execute_process(COMMAND ${SIGN_SCRIPT} ${OSSLSIGNCODE} ${SIGN_KEY} ${SIGN_CERT} ${file}
                            ${TIMESTAMP_URL}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "signing ${file} failed")
    endif()
endfunction()

# The signers the build trusts, one line each for the installer's union with those already set.
set(signers_nsh ${OUT}/signers.nsh)
file(WRITE ${signers_nsh} "")
string(REPLACE "," ";" signers "${UPDATE_SIGNERS}")
foreach(signer ${signers})
    string(STRIP "${signer}" signer)
    if(NOT signer MATCHES "^[0-9A-Fa-f: ]+$")
        message(FATAL_ERROR "TAV_UPDATE_SIGNERS: '${signer}' is not a SHA-1 thumbprint")
    endif()
    file(APPEND ${signers_nsh} "!insertmacro AddSigner \"${signer}\"\n")
endforeach()

set(nsis_args -V2 -DRELEASE=${RELEASE} -DRELEASE_NUMBERS=${release_numbers}
              -DVERSION_DAT=${version_dat} -DSTAGE=${stage}
              -DPRODUCT_VERSION=${product_version} -DPRODUCT_NUMBERS=${product_numbers}
              -DICON=${ICON} -DLICENSE=${LICENSE} -DSIGNERS_NSH=${signers_nsh}
              "-DUPDATE_SERVER=${UPDATE_SERVER}")
if(SIGN_KEY)
    file(GLOB staged ${stage}/x86/* ${stage}/x64/*)
    foreach(f ${staged})
        sign(${f})
    endforeach()
endif()

# The uninstaller carries its own description only when a script of its own writes it: NSIS
# checks its bytes, so it cannot be edited afterwards. A 32-bit Wine prefix, made once.
set(inner ${OUT}/uninstaller)
file(REMOVE_RECURSE ${inner})
file(MAKE_DIRECTORY ${inner})
execute_process(COMMAND ${MAKENSIS} ${nsis_args} -DINNER -DOUTFILE=${inner}/write-uninstaller.exe
                        ${SCRIPT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "makensis failed on the uninstaller")
endif()
set(ENV{WINEPREFIX} ${WINE_PREFIX})
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND ${WINE} ${inner}/write-uninstaller.exe /S RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
set(uninstaller ${inner}/uninstall.exe)
if(NOT status EQUAL 0 OR NOT EXISTS ${uninstaller})
    message(FATAL_ERROR "writing the uninstaller under Wine failed (${status})")
endif()
if(SIGN_KEY)
    sign(${uninstaller})
endif()
list(APPEND nsis_args -DUNINSTALLER=${uninstaller})

set(setup ${OUT}/TAVJ2534-Setup-${RELEASE}.exe)
execute_process(COMMAND ${MAKENSIS} ${nsis_args} -DOUTFILE=${setup} ${SCRIPT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "makensis failed")
endif()
if(SIGN_KEY)
    sign(${setup})
endif()

# The update server's name carries the SHA-1 of the file; the list line gives its size.
file(SHA1 ${setup} digest)
string(TOUPPER ${digest} digest)
file(SIZE ${setup} size)
set(published J2534_${RELEASE}_${digest}.exe)
file(GLOB old ${OUT}/J2534_*.exe)
if(old)
    file(REMOVE ${old})
endif()
file(COPY_FILE ${setup} ${OUT}/${published})
if(UPDATE_LOCATION STREQUAL "")
    set(server "${UPDATE_SERVER}")
    if(NOT server)
        set(server updates.example.com)
    endif()
    set(UPDATE_LOCATION "http://${server}/VELMO_UPDATE/Download/")
endif()
file(WRITE ${OUT}/update-list-line.txt
     "<filelist location=\"${UPDATE_LOCATION}\" name=\"${published}\" size_bytes=\"${size}\" />\n")
message(STATUS "installer: ${setup}")
message(STATUS "published as: ${OUT}/${published}")
