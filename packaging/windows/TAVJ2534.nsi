; The Windows installer of TAV J2534: the 32-bit and 64-bit TAVJPS32.dll, the tools, the
; settings folder, and the registration that J2534 applications read.
; makensis -DRELEASE=YY.MM.DD.NN -DVERSION_DAT=20YYMMDDN -DSTAGE=<folder> -DOUTFILE=<exe>
;          -DPRODUCT_VERSION=1.0.101.01 -DPRODUCT_NUMBERS=1.0.101.1
;          [-DUPDATE_SERVER=host] [-DUPDATE_SIGNERS=list] [-DSIGN_COMMAND="..."] TAVJ2534.nsi
; STAGE holds x86\ (the 32-bit programs and DLL) and x64\TAVJPS32.dll.

Unicode true
!include LogicLib.nsh
!include x64.nsh

!ifndef UPDATE_SERVER
!define UPDATE_SERVER ""
!endif
!ifndef UPDATE_SIGNERS
!define UPDATE_SIGNERS ""
!endif

!define DEVICE_KEY "SOFTWARE\PassThruSupport.04.04\Velmo TAV J2534"
!define PASSTHRU_KEY "SOFTWARE\PassThruSupport.04.04"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo TAV J2534"
!define SETTINGS_DIR "C:\DEDERIZAVOD"

Name "TAV J2534 ${RELEASE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\Velmo\TAV J2534"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${PRODUCT_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "TAV J2534"
VIAddVersionKey /LANG=1033 "CompanyName" "Velmo"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Velmo"
VIAddVersionKey /LANG=1033 "FileDescription" "TAV J2534 installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${RELEASE}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
!ifdef SIGN_COMMAND
; The uninstaller is written inside the installer: signed before it is packed.
!uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The device's values in the registry view chosen before the call.
!macro WriteDeviceKey LIBRARY
    WriteRegStr HKLM "${DEVICE_KEY}" "Name" "TAV J2534"
    WriteRegStr HKLM "${DEVICE_KEY}" "Vendor" "Velmo"
    WriteRegStr HKLM "${DEVICE_KEY}" "FunctionLibrary" "${LIBRARY}"
    WriteRegStr HKLM "${DEVICE_KEY}" "ConfigApplication" "$INSTDIR\VelmoJ2534LogMode.exe"
    WriteRegStr HKLM "${DEVICE_KEY}" "APIVersion" "04.04"
    WriteRegStr HKLM "${DEVICE_KEY}" "ProductVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKLM "${DEVICE_KEY}" "ProtocolsSupported" "CAN,ISO15765,ISO9141,ISO14230"
    WriteRegDWORD HKLM "${DEVICE_KEY}" "CAN" 1
    WriteRegDWORD HKLM "${DEVICE_KEY}" "ISO15765" 1
    WriteRegDWORD HKLM "${DEVICE_KEY}" "ISO9141" 1
    WriteRegDWORD HKLM "${DEVICE_KEY}" "ISO14230" 1
    WriteRegDWORD HKLM "${DEVICE_KEY}" "J1850VPW" 0
    WriteRegDWORD HKLM "${DEVICE_KEY}" "J1850PWM" 0
    WriteRegDWORD HKLM "${DEVICE_KEY}" "SCI_A_ENGINE" 0
    WriteRegDWORD HKLM "${DEVICE_KEY}" "SCI_A_TRANS" 0
    WriteRegDWORD HKLM "${DEVICE_KEY}" "SCI_B_ENGINE" 0
    WriteRegDWORD HKLM "${DEVICE_KEY}" "SCI_B_TRANS" 0
!macroend

; Only our key; the parent goes too when no other vendor's device is left in it.
!macro RemoveDeviceKey
    DeleteRegKey HKLM "${DEVICE_KEY}"
    DeleteRegKey /ifempty HKLM "${PASSTHRU_KEY}"
!macroend

Section "TAV J2534"
    SetOutPath "$INSTDIR"
    File "${STAGE}\x86\TAVJPS32.dll"
    File "${STAGE}\x86\VelmoJ2534LogMode.exe"
    File "${STAGE}\x86\vcisim.exe"
    File "${STAGE}\x86\j2534.exe"
    File "${STAGE}\x86\tav_logdecode.exe"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\x64"
        File "${STAGE}\x64\TAVJPS32.dll"
    ${EndIf}

    ; The library's daily log and the tool's settings and updates live here; the update tool
    ; reads the installed version from DownloadedVersion.dat.
    CreateDirectory "${SETTINGS_DIR}"
    FileOpen $0 "${SETTINGS_DIR}\DownloadedVersion.dat" w
    FileWrite $0 "${VERSION_DAT}"
    FileClose $0
    ; The user's settings are kept; a first install writes the defaults.
    ${IfNot} ${FileExists} "${SETTINGS_DIR}\RERUDU32.ini"
        WriteINIStr "${SETTINGS_DIR}\RERUDU32.ini" "LOG" "SET" "0"
        WriteINIStr "${SETTINGS_DIR}\RERUDU32.ini" "UPDATE" "SERVER" "${UPDATE_SERVER}"
        WriteINIStr "${SETTINGS_DIR}\RERUDU32.ini" "UPDATE" "SIGNERS" "${UPDATE_SIGNERS}"
    ${EndIf}

    SetRegView 32
    !insertmacro WriteDeviceKey "$INSTDIR\TAVJPS32.dll"
    ${If} ${RunningX64}
        SetRegView 64
        !insertmacro WriteDeviceKey "$INSTDIR\x64\TAVJPS32.dll"
    ${EndIf}
    SetRegView 32

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TAV J2534"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${RELEASE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velmo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the programs and exactly our keys; the logs and settings in C:\DEDERIZAVOD stay.
Section "Uninstall"
    Delete "$INSTDIR\TAVJPS32.dll"
    Delete "$INSTDIR\VelmoJ2534LogMode.exe"
    Delete "$INSTDIR\vcisim.exe"
    Delete "$INSTDIR\j2534.exe"
    Delete "$INSTDIR\tav_logdecode.exe"
    Delete "$INSTDIR\x64\TAVJPS32.dll"
    RMDir "$INSTDIR\x64"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."

    SetRegView 32
    !insertmacro RemoveDeviceKey
    ${If} ${RunningX64}
        SetRegView 64
        !insertmacro RemoveDeviceKey
    ${EndIf}
    SetRegView 32
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
