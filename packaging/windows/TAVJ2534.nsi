; The Windows installer of TAV J2534: the 32-bit and 64-bit TAVJPS32.dll, the tools, the
; settings folder, the registration that J2534 applications read, and the update's trust.
; makensis -DRELEASE=YY.MM.DD.NN -DRELEASE_NUMBERS=YY.MM.DD.N -DVERSION_DAT=20YYMMDDN
;          -DSTAGE=<folder> -DOUTFILE=<exe> -DICON=<ico> -DLICENSE=<txt>
;          -DPRODUCT_VERSION=1.0.101.01 -DPRODUCT_NUMBERS=1.0.101.1 -DSIGNERS_NSH=<file>
;          -DUNINSTALLER=<exe> [-DUPDATE_SERVER=host] TAVJ2534.nsi
; With -DINNER (and -DOUTFILE, -DRELEASE..., -DICON) it makes the program that, run once at build
; time, writes uninstall.exe beside itself: the uninstaller then carries its own version resource
; and can be signed before the installer packs it as UNINSTALLER.
; STAGE holds x86\ (the 32-bit programs and DLL) and x64\TAVJPS32.dll. SIGNERS_NSH has one
; "!insertmacro AddSigner <thumbprint>" line per signer the build trusts.
; Switches: /S silent; /ALLOWDOWNGRADE installs a release older than the installed one.
; Exit codes: 0 done; 3010 done, the files in use are replaced at the next restart; 2 cancelled
; or stopped; 4 an older release than the installed one (without /ALLOWDOWNGRADE).

Unicode true
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include StrFunc.nsh
!include x64.nsh
!ifndef INNER
${StrStr}
!endif

!ifndef UPDATE_SERVER
!define UPDATE_SERVER ""
!endif

!define DEVICE_KEY "SOFTWARE\PassThruSupport.04.04\Velmo TAV J2534"
!define PASSTHRU_KEY "SOFTWARE\PassThruSupport.04.04"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo TAV J2534"
!define TRUST_KEY "SOFTWARE\Velmo\TAV J2534\Update"
!define SETTINGS_DIR "C:\DEDERIZAVOD"
!define SHORTCUT "$SMPROGRAMS\TAV J2534 settings.lnk"
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010
!define EXIT_OLDER_RELEASE 4
!define MOVEFILE_REPLACE_EXISTING 1
!define MOVEFILE_DELAY_UNTIL_REBOOT 4

!ifdef INNER
Name "TAV J2534 ${RELEASE} uninstaller"
!else
Name "TAV J2534 ${RELEASE}"
!endif
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\Velmo\TAV J2534"
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true
XPStyle on
SetCompressor /SOLID lzma
ShowInstDetails show
; The file version is the release; the product version stays the library's.
VIProductVersion "${PRODUCT_NUMBERS}"
VIFileVersion "${RELEASE_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "TAV J2534"
VIAddVersionKey /LANG=1033 "CompanyName" "Velmo"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 Velmo"
VIAddVersionKey /LANG=1033 "FileVersion" "${RELEASE}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
!ifdef INNER
UninstallCaption "TAV J2534 ${RELEASE}: uninstall"
VIAddVersionKey /LANG=1033 "FileDescription" "TAV J2534 uninstaller"
VIAddVersionKey /LANG=1033 "Comments" "Removes TAV J2534"
!else
VIAddVersionKey /LANG=1033 "FileDescription" "TAV J2534 installer"
VIAddVersionKey /LANG=1033 "Comments" "Installs TAV J2534"
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!ifdef INNER
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!endif
!insertmacro MUI_LANGUAGE "English"

!ifndef INNER
Var Later      ; 1: files are in use, everything is replaced at the next restart
Var InUse      ; names of the files in use, for the message
!endif

; Every file the package installs: the macro named by DO is called with (folder in the install,
; folder in the stage, name).
!macro ForEachProgramFile DO
    !insertmacro ${DO} "" "x86" "TAVJPS32.dll"
    !insertmacro ${DO} "" "x86" "VelmoJ2534LogMode.exe"
    !insertmacro ${DO} "" "x86" "vcisim.exe"
    !insertmacro ${DO} "" "x86" "j2534.exe"
    !insertmacro ${DO} "" "x86" "tav_logdecode.exe"
    ${If} ${RunningX64}
        !insertmacro ${DO} "x64\" "x64" "TAVJPS32.dll"
    ${EndIf}
!macroend

; A file is in use when it cannot be opened for writing without sharing (a loaded DLL, a running
; program): replacing it now would leave the old one beside new ones.
!macro ProbeInUse DIR FROM NAME
    ${If} ${FileExists} "$INSTDIR\${DIR}${NAME}"
        System::Call 'kernel32::CreateFileW(w "$INSTDIR\${DIR}${NAME}", i 0xC0000000, i 0, p 0, i 3, i 0x80, p 0) p .r0'
        ${If} $0 = -1
            StrCpy $InUse "$InUse$\n    ${DIR}${NAME}"
        ${Else}
            System::Call 'kernel32::CloseHandle(p r0)'
        ${EndIf}
    ${EndIf}
!macroend

!macro CopyNow DIR FROM NAME
    SetOutPath "$INSTDIR\${DIR}"
    File "${STAGE}\${FROM}\${NAME}"
!macroend

; Written beside the file and renamed over it when Windows next starts, all files together.
!macro CopyAtRestart DIR FROM NAME
    SetOutPath "$INSTDIR\${DIR}"
    File "/oname=${NAME}.new" "${STAGE}\${FROM}\${NAME}"
    !insertmacro ReplaceAtRestart "$INSTDIR\${DIR}${NAME}"
!macroend

!macro ReplaceAtRestart TARGET
    System::Call 'kernel32::MoveFileExW(w "${TARGET}.new", w "${TARGET}", i ${MOVEFILE_REPLACE_EXISTING}|${MOVEFILE_DELAY_UNTIL_REBOOT}) i .r0'
    ${If} $0 = 0
        DetailPrint "Cannot schedule the replacement of ${TARGET}"
        SetErrorLevel 2
        Abort "Cannot schedule the replacement of ${TARGET}."
    ${EndIf}
!macroend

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

; SIGNERS keeps what an administrator or an earlier release trusted and gains the build's: the
; union, so that a new signing certificate can be brought in before the old one retires.
!macro AddSigner THUMBPRINT
    ReadRegStr $1 HKLM "${TRUST_KEY}" "SIGNERS"
    ${StrStr} $2 "$1" "${THUMBPRINT}"
    ${If} $2 == ""
        ${If} $1 == ""
            StrCpy $1 "${THUMBPRINT}"
        ${Else}
            StrCpy $1 "$1,${THUMBPRINT}"
        ${EndIf}
    ${EndIf}
    WriteRegStr HKLM "${TRUST_KEY}" "SIGNERS" "$1"
!macroend

!ifdef INNER
; Only writes the uninstaller; NSIS gives it this script's version resource.
Function .onInit
    WriteUninstaller "$EXEDIR\uninstall.exe"
    SetErrorLevel 0
    Quit
FunctionEnd
Section
SectionEnd
!else
Function .onInit
    SetRegView 32
    ; A reinstall or an upgrade goes where the installed release is.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
    ; YY.MM.DD.NN compares as dotted numbers; an older release is refused unless forced.
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/ALLOWDOWNGRADE" $R1
    ${If} ${Errors}
    ${AndIf} $1 != ""
        ${VersionCompare} "${RELEASE}" "$1" $2
        ${If} $2 = 2
            MessageBox MB_OK|MB_ICONSTOP "TAV J2534 $1 is installed, which is newer than this \
                installer's release ${RELEASE}.$\n$\nNothing was changed. To install the older \
                release anyway, start this installer with /ALLOWDOWNGRADE." /SD IDOK
            SetErrorLevel ${EXIT_OLDER_RELEASE}
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Function .onInstSuccess
    ${If} ${RebootFlag}
        SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
    ${EndIf}
FunctionEnd

Section "TAV J2534"
    SetShellVarContext all
    StrCpy $Later 0
probe:
    StrCpy $InUse ""
    !insertmacro ForEachProgramFile ProbeInUse
    ${If} $InUse != ""
        ; Silently the files are replaced at the next restart (/REBOOTOK's way), never in part.
        MessageBox MB_ABORTRETRYIGNORE|MB_ICONEXCLAMATION "These files of TAV J2534 are in \
            use:$InUse$\n$\nClose the programs that use them (J2534 applications, vcisim) and \
            choose Retry, or choose Ignore to replace them when Windows next starts." \
            /SD IDIGNORE IDRETRY probe IDIGNORE later
        SetErrorLevel 2
        Abort "Nothing was changed: files of TAV J2534 are in use."
later:
        StrCpy $Later 1
    ${EndIf}

    CreateDirectory "$INSTDIR"
    CreateDirectory "${SETTINGS_DIR}"
    ; The user's settings are kept; a first install writes the defaults. The update's server
    ; and signers are not among them: every user can write this file.
    ${IfNot} ${FileExists} "${SETTINGS_DIR}\RERUDU32.ini"
        WriteINIStr "${SETTINGS_DIR}\RERUDU32.ini" "LOG" "SET" "0"
    ${EndIf}

    ${If} $Later = 1
        !insertmacro ForEachProgramFile CopyAtRestart
        SetOutPath "$INSTDIR"
        File "/oname=uninstall.exe.new" "${UNINSTALLER}"
        !insertmacro ReplaceAtRestart "$INSTDIR\uninstall.exe"
        ; The registry and DownloadedVersion.dat keep the installed release until the files
        ; are in place: after the restart this installer, kept in the install folder, runs
        ; once more and finishes.
        CopyFiles /SILENT "$EXEPATH" "$INSTDIR\finish-setup.exe"
        WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\RunOnce" \
            "TAV J2534 setup" '"$INSTDIR\finish-setup.exe" /S'
        SetRebootFlag true
        DetailPrint "The files in use are replaced when Windows next starts."
        Return
    ${EndIf}

    !insertmacro ForEachProgramFile CopyNow
    SetOutPath "$INSTDIR"
    File "/oname=uninstall.exe" "${UNINSTALLER}"
    ; A finishing run (after a restart) has its own copy removed at the next one: a running
    ; program cannot delete itself.
    ${If} $EXEPATH == "$INSTDIR\finish-setup.exe"
        Delete /REBOOTOK "$INSTDIR\finish-setup.exe"
        SetRebootFlag false
    ${EndIf}

    ; The update tool reads the installed version from here: written once the files are in.
    FileOpen $0 "${SETTINGS_DIR}\DownloadedVersion.dat" w
    FileWrite $0 "${VERSION_DAT}"
    FileClose $0

    CreateShortcut "${SHORTCUT}" "$INSTDIR\VelmoJ2534LogMode.exe" "" \
        "$INSTDIR\VelmoJ2534LogMode.exe" 0 SW_SHOWNORMAL "" "TAV J2534 log mode and update"

    SetRegView 32
    !insertmacro WriteDeviceKey "$INSTDIR\TAVJPS32.dll"
    ${If} ${RunningX64}
        SetRegView 64
        !insertmacro WriteDeviceKey "$INSTDIR\x64\TAVJPS32.dll"
    ${EndIf}
    SetRegView 32

    ; What the update trusts, where only an administrator can write it (the 32-bit view, which
    ; the 32-bit tool reads). A server already set is kept.
    ReadRegStr $0 HKLM "${TRUST_KEY}" "SERVER"
    ${If} $0 == ""
        WriteRegStr HKLM "${TRUST_KEY}" "SERVER" "${UPDATE_SERVER}"
    ${EndIf}
    ReadRegStr $0 HKLM "${TRUST_KEY}" "SIGNERS"
    WriteRegStr HKLM "${TRUST_KEY}" "SIGNERS" "$0"
    !include "${SIGNERS_NSH}"

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TAV J2534"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${RELEASE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\VelmoJ2534LogMode.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velmo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Comments" "J2534 pass-thru library and tools for the TAV J2534 interface"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd
!endif

!ifdef INNER
; Removes the programs and exactly our keys; the logs and settings in C:\DEDERIZAVOD stay.
Section "Uninstall"
    SetShellVarContext all
    Delete "${SHORTCUT}"
    Delete "$INSTDIR\TAVJPS32.dll"
    Delete "$INSTDIR\VelmoJ2534LogMode.exe"
    Delete "$INSTDIR\vcisim.exe"
    Delete "$INSTDIR\j2534.exe"
    Delete "$INSTDIR\tav_logdecode.exe"
    Delete "$INSTDIR\x64\TAVJPS32.dll"
    RMDir "$INSTDIR\x64"
    Delete "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\finish-setup.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."

    SetRegView 32
    !insertmacro RemoveDeviceKey
    ${If} ${RunningX64}
        SetRegView 64
        !insertmacro RemoveDeviceKey
    ${EndIf}
    SetRegView 32
    DeleteRegKey HKLM "SOFTWARE\Velmo\TAV J2534"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Velmo"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
!endif
