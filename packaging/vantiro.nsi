; The Windows setup of Vantiro: a per-user install without administrator
; rights, built on Linux by scripts/package.sh with makensis, which passes
;   VERSION    MAJOR.MINOR.PATCH of the build
;   EXE        the vantiro.exe to install
;   COM        its console twin vantiro.com, which consoles find for "vantiro"
;   ICON       the program's .ico
;   LICENSE    the project's licence (shown on a page, installed as LICENSE.txt)
;   NOTICES    THIRD-PARTY-NOTICES.txt
;   COPYRIGHT  the copyright line of the licence
;   OUTFILE    the setup to write
;
; The agent keeps its data beside its executable (config.json, cert.pem,
; key.pem, qano.log), so it is installed into the user's own, writable
; %LOCALAPPDATA%\Programs\Vantiro. An install over an earlier one ends every
; Vantiro running from that folder (the tray as its Exit item does, anything
; else forcibly), replaces the program files and keeps that data, so the pair
; code and the certificate stay; a file it cannot replace fails the setup.
; /S works for both setup and uninstall; a silent setup refuses to install
; an older version over a newer one unless /ALLOWDOWNGRADE is given.
;
; The Windows service and the elevated sensor task never run from this
; folder (any program the user runs could replace their files): they run
; from a copy under Program Files that the elevated `vantiro install` and
; the sensor restart make. The uninstaller removes them too, through the
; program's own `uninstall` run with administrator rights, asked for once.

; 64-bit, as the agent is (a 32-bit setup would also need WOW64 to start).
Target amd64-unicode
; The download is named as Windows users expect ("...-Setup-..."); it asks
; for no elevation, so Windows' installer detection leaves it alone.
!pragma warning disable 9000
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A window wide enough to hold vantiro.exe whole: vantiro.com, nearly the
; same bytes, then costs the download next to nothing.
SetCompressorDictSize 32
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define PRODUCT "Vantiro"
!define PUBLISHER "Vantiro"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantiro"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The tray's hidden window and the message it answers by exiting as its Exit
; item does (src/tray/notify_icon.hpp).
!define TRAY_CLASS "VantiroTrayWindow"
!define TRAY_EXIT_MESSAGE "VantiroTrayExit"
; One setup or uninstall at a time.
!define SETUP_MUTEX "Local\VantiroSetup"
; The service and the elevated sensor task (src/app/service.hpp,
; src/metrics/cputemp.hpp) and their protected folder (core/program_folder.hpp).
!define SERVICE "Vantiro"
!define SENSOR_TASK "VantiroSensors"
!define PROTECTED_DIR "$PROGRAMFILES64\${PRODUCT}"
; Exit codes of a setup that stops: another one runs, an older version
; refused, Vantiro could not be ended or a file not replaced.
!define EXIT_BUSY 3
!define EXIT_DOWNGRADE 4
!define EXIT_IN_USE 5

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for you alone; no administrator rights are needed.$\r$\n$\r$\n${PRODUCT} runs in the notification area of the taskbar. Its menu shows the pair code to enter in the phone app.$\r$\n$\r$\nA ${PRODUCT} running from its folder is closed first. Your settings, pair code and certificate are kept.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
; The licence asks for nothing to agree to: the page only shows it.
!define MUI_LICENSEPAGE_TEXT_TOP "${PRODUCT} is free software under the MIT License:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The licences of the parts ${PRODUCT} includes (OpenSSL, Boost, JSON for Modern C++, uPlot, tl::expected, the mingw-w64 runtime) are in THIRD-PARTY-NOTICES.txt in the program folder."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantiro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\THIRD-PARTY-NOTICES.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the licences of the included parts"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} is closed and its program files, Start-menu entry and start with Windows are removed, and its service and sensor task if there are any (Windows asks for administrator rights once). Tick the box below to remove your settings, pair code, certificate and logs as well."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var ClosedTray  ; 1 once the setup closed a tray, which a silent setup starts again

; Helpers for setup and uninstaller alike.
!macro Shared UN
; inFolder: Push a path; Pop 1 when it lies in $INSTDIR, else 0. Without
; case, as Windows compares paths.
Function ${UN}inFolder
  Exch $0
  Push $1
  Push $2
  StrLen $1 "$INSTDIR\"
  StrCpy $2 $0 $1
  StrCpy $0 0
  ${If} $2 == "$INSTDIR\"
    StrCpy $0 1
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; imageOf: Push a process handle; Pop its executable's full path, or "".
Function ${UN}imageOf
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::QueryFullProcessImageNameW(p r0, i 0, w .r1, *i ${NSIS_MAX_STRLEN}) i .r2'
  ${If} $2 = 0
    StrCpy $1 ""
  ${EndIf}
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; endAgent: ends every Vantiro that runs from $INSTDIR, and only those: a
; copy elsewhere (the portable one, another account's) is not ours to end.
; First the trays, the way their Exit item does, so each stops its listener
; and sensor helpers and removes its icon (up to 20 s each); then any other
; process whose program lies in the folder (the agent in service mode, a
; helper), forcibly. A service of the service manager running from the
; folder (as earlier versions installed it) can only be stopped with
; administrator rights: serviceInFolder finds it.
Function ${UN}endAgent
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  System::Call 'user32::RegisterWindowMessageW(w "${TRAY_EXIT_MESSAGE}") i .r1'
  StrCpy $0 0
  StrCpy $5 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}" "" 0 $0
    ; Each window once, and a bound for trays that start while others end.
    ${If} $0 = 0
    ${OrIf} $5 >= 8
      ${ExitDo}
    ${EndIf}
    IntOp $5 $5 + 1
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2)'
    ; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE
    System::Call 'kernel32::OpenProcess(i 0x00101000, i 0, i r2) p .r3'
    ${If} $3 = 0
      ${Continue}
    ${EndIf}
    Push $3
    Call ${UN}imageOf
    Call ${UN}inFolder
    Pop $4
    ${If} $4 = 1
      DetailPrint "Closing the running ${PRODUCT}"
      ; SMTO_ABORTIFHUNG
      System::Call 'user32::SendMessageTimeoutW(p r0, i r1, p 0, p 0, i 2, i 5000, *p .r2)'
      System::Call 'kernel32::WaitForSingleObject(p r3, i 20000)'
      StrCpy $ClosedTray 1
      ; The window list changed: look again from the start.
      StrCpy $0 0
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r3)'
  ${Loop}

  ; Every other process from the folder. 4096 process IDs are plenty.
  System::Alloc 16384
  Pop $6
  System::Call 'psapi::EnumProcesses(p r6, i 16384, *i .r1) i .r2'
  ${If} $2 = 0
    StrCpy $1 0
  ${EndIf}
  IntOp $1 $1 / 4
  System::Call 'kernel32::GetCurrentProcessId() i .r7'
  StrCpy $5 0
  ${While} $5 < $1
    IntOp $2 $5 * 4
    IntPtrOp $2 $6 + $2
    System::Call '*$2(i .r2)'
    IntOp $5 $5 + 1
    ${If} $2 = 0
    ${OrIf} $2 = $7
      ${Continue}
    ${EndIf}
    ; PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE
    System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r2) p .r3'
    ${If} $3 = 0
      ${Continue}
    ${EndIf}
    Push $3
    Call ${UN}imageOf
    Pop $0
    Push $0
    Call ${UN}inFolder
    Pop $4
    ${If} $4 = 1
      DetailPrint "Ending $0 (process $2)"
      System::Call 'kernel32::TerminateProcess(p r3, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r3, i 15000)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r3)'
  ${EndWhile}
  System::Free $6
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; serviceProgram: Pop the program the service "Vantiro" runs ("" when there
; is no such service). Needs no administrator rights.
Function ${UN}serviceProgram
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 ""
  ; SC_MANAGER_CONNECT; SERVICE_QUERY_CONFIG
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r0'
  ${If} $0 <> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 1) p .r1'
    ${If} $1 <> 0
      System::Alloc 8192
      Pop $2
      System::Call 'advapi32::QueryServiceConfigW(p r1, p r2, i 8192, *i .r3) i .r3'
      ${If} $3 <> 0
        ; QUERY_SERVICE_CONFIGW: three DWORDs, padding, then lpBinaryPathName.
        System::Call '*$2(i, i, i, i, p .r3)'
        System::Call '*$3(&w${NSIS_MAX_STRLEN} .r4)'
        ; "C:\...\vantiro.exe" service: the program without its quotes.
        StrCpy $3 $4 1
        ${If} $3 == '"'
          StrCpy $4 $4 "" 1
        ${EndIf}
      ${Else}
        StrCpy $4 "?"  ; there, but unreadable
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; oneAtATime: stops when another setup or uninstall of Vantiro runs. The
; mutex is held until this process ends.
Function ${UN}oneAtATime
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $1 = 183  ; ERROR_ALREADY_EXISTS
    MessageBox MB_ICONSTOP "Another ${PRODUCT} setup or uninstall is running. Let it finish first." /SD IDOK
    SetErrorLevel ${EXIT_BUSY}
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro Shared ""
!insertmacro Shared "un."

; A service that an earlier version registered to run from this folder:
; stopped and removed with administrator rights (any program the user runs
; could replace its file and so run as SYSTEM), by this version's own
; uninstall verb, run from the setup's temporary folder.
Function removeServiceInFolder
  Call serviceProgram
  Call inFolder
  Pop $0
  ${If} $0 = 0
    Return
  ${EndIf}
  DetailPrint "The ${SERVICE} service runs from $INSTDIR"
  ${IfNot} ${Silent}
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "An earlier ${PRODUCT} set up its Windows service to run from $INSTDIR, a folder any program you run can change.$\r$\n$\r$\nThe setup now stops and removes that service (Windows asks for administrator rights). To have the service again afterwards, run as administrator:$\r$\n$\"$INSTDIR\vantiro.exe$\" install$\r$\nwhich runs it from a protected folder." IDCANCEL failed
    InitPluginsDir
    File "/oname=$PLUGINSDIR\vantiro.exe" "${EXE}"
    ExecShellWait "runas" "$PLUGINSDIR\vantiro.exe" "uninstall" SW_HIDE
  ${EndIf}
  Call serviceProgram
  Call inFolder
  Pop $0
  ${If} $0 = 0
    Return
  ${EndIf}
failed:
  MessageBox MB_ICONSTOP "The ${SERVICE} service still runs from $INSTDIR, so its files cannot be replaced. Remove it first: in a command prompt run as administrator,$\r$\n$\"$INSTDIR\vantiro.exe$\" uninstall$\r$\nthen run this setup again." /SD IDOK
  DetailPrint "Stopped: the ${SERVICE} service runs from $INSTDIR"
  SetErrorLevel ${EXIT_IN_USE}
  Abort
FunctionEnd

; RemoveOrFail: removes the file (or, with "/r", the folder) PATH, trying
; again for up to 10 s while a program that just ended still holds it, and
; stops the setup (or uninstall) when it stays, instead of going on around an
; old file.
!macro RemoveOrFail WHAT FLAG PATH CHECK
  StrCpy $R9 0
  ${Do}
    !if "${FLAG}" == "/r"
      RMDir /r "${PATH}"
    !else
      Delete "${PATH}"
    !endif
    ${IfNot} ${FileExists} "${CHECK}"
    ${OrIf} $R9 >= 20
      ${ExitDo}
    ${EndIf}
    IntOp $R9 $R9 + 1
    Sleep 500
  ${Loop}
  ${If} ${FileExists} "${CHECK}"
    MessageBox MB_ICONSTOP "${PATH} is in use and cannot be removed. Close the program that uses it (a ${PRODUCT} started from this folder) and run the ${WHAT} again." /SD IDOK
    DetailPrint "Stopped: ${PATH} is in use"
    SetErrorLevel ${EXIT_IN_USE}
    Abort
  ${EndIf}
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call removeServiceInFolder
  Call endAgent
  ; Removed before anything is written, so a file some program still holds
  ; stops the setup here, with nothing half-replaced. The sensor payload the
  ; earlier version wrote goes too: the new executable writes its own.
  !insertmacro RemoveOrFail "setup" "" "$INSTDIR\vantiro.exe" "$INSTDIR\vantiro.exe"
  !insertmacro RemoveOrFail "setup" "" "$INSTDIR\vantiro.com" "$INSTDIR\vantiro.com"
  !insertmacro RemoveOrFail "setup" "/r" "$INSTDIR\lhm" "$INSTDIR\lhm\*.*"
  ; An installed copy is no portable one.
  Delete "$INSTDIR\portable.txt"
  SetOutPath "$INSTDIR"
  SetOverwrite on
  AllowSkipFiles off
  File "/oname=vantiro.exe" "${EXE}"
  File "/oname=vantiro.com" "${COM}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vantiro.exe" "" "$INSTDIR\vantiro.exe" 0 SW_SHOWNORMAL "" "${PRODUCT} on the phone: pair code, port and sensors"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\vantiro.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; The service, the elevated sensor task and their protected folder, when any
; is there: removed by the program's uninstall verb run with administrator
; rights (one consent prompt), or else named with the commands that do it.
Function un.removeServiceAndTask
  Call un.serviceProgram
  Pop $0
  nsExec::Exec 'schtasks /Query /TN "${SENSOR_TASK}"'
  Pop $1
  ${If} $0 == ""
  ${AndIf} $1 != 0
  ${AndIfNot} ${FileExists} "${PROTECTED_DIR}\*.*"
    Return
  ${EndIf}
  DetailPrint "Removing the ${SERVICE} service, the ${SENSOR_TASK} task and ${PROTECTED_DIR}"
  ExecShellWait "runas" "$INSTDIR\vantiro.exe" "uninstall" SW_HIDE
  Call un.serviceProgram
  Pop $0
  nsExec::Exec 'schtasks /Query /TN "${SENSOR_TASK}"'
  Pop $1
  StrCpy $2 ""
  ${If} $0 != ""
    StrCpy $2 "$2$\r$\n  sc stop ${SERVICE}$\r$\n  sc delete ${SERVICE}"
  ${EndIf}
  ${If} $1 == 0
    StrCpy $2 "$2$\r$\n  schtasks /Delete /TN ${SENSOR_TASK} /F"
  ${EndIf}
  ${If} ${FileExists} "${PROTECTED_DIR}\*.*"
    StrCpy $2 "$2$\r$\n  rmdir /s /q $\"${PROTECTED_DIR}$\""
  ${EndIf}
  ${If} $2 != ""
    DetailPrint "Left behind; in a command prompt run as administrator:$2"
    MessageBox MB_ICONEXCLAMATION "${PRODUCT}'s service or sensor task could not be removed without administrator rights. To remove them, run in a command prompt as administrator:$2" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" UnProgram
  SectionIn RO
  SetShellVarContext current
  Call un.endAgent
  Call un.removeServiceAndTask
  !insertmacro RemoveOrFail "uninstall" "" "$INSTDIR\vantiro.exe" "$INSTDIR\vantiro.exe"
  !insertmacro RemoveOrFail "uninstall" "" "$INSTDIR\vantiro.com" "$INSTDIR\vantiro.com"
  RMDir /r "$INSTDIR\lhm"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ; Start with Windows, as the tray wrote it for this install; one pointing
  ; at another copy of the program is that copy's.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\vantiro.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

!macro RemoveWithTemporaries PATH
  Delete "${PATH}"
  Delete "${PATH}.tmp-*"
!macroend

; Off unless ticked, so a silent uninstall keeps the pairing. Every file the
; agent writes beside itself: the settings, certificate and key with the
; temporaries of a write that was cut short, and the log with its previous file.
Section /o "un.Settings and pair code" UnData
  !insertmacro RemoveWithTemporaries "$INSTDIR\config.json"
  !insertmacro RemoveWithTemporaries "$INSTDIR\cert.pem"
  !insertmacro RemoveWithTemporaries "$INSTDIR\key.pem"
  Delete "$INSTDIR\qano.log"
  Delete "$INSTDIR\qano.log.1"
SectionEnd

Section "-un.Folder"
  ; Only when empty: what the user keeps, or put there, stays.
  RMDir "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnProgram} "The program, its Start-menu entry, start with Windows and the entry under installed apps."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnData} "config.json (port, pair code, language), cert.pem, key.pem and the logs qano.log and qano.log.1. The phone app must be paired again after a new install."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
  Call un.oneAtATime
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call oneAtATime
  StrCpy $ClosedTray 0
  ; An older version over a newer one only when asked for.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 = 1
      ${GetParameters} $2
      ClearErrors
      ${GetOptions} $2 "/ALLOWDOWNGRADE" $3
      ${If} ${Errors}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT} $0 is installed, a newer version than this setup's ${VERSION}.$\r$\n$\r$\nInstall the older ${VERSION} over it? Your settings are kept." /SD IDNO IDYES downgrade
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
downgrade:
FunctionEnd

; A silent upgrade leaves the user's tray as it found it.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $ClosedTray = 1
    Exec '"$INSTDIR\vantiro.exe"'
  ${EndIf}
FunctionEnd
