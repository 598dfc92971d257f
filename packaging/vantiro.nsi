; The Windows setup of Vantiro: a per-user install without administrator
; rights, built on Linux by scripts/package.sh with makensis, which passes
;   VERSION  MAJOR.MINOR.PATCH of the build
;   EXE      the vantiro.exe to install
;   COM      its console twin vantiro.com, which consoles find for "vantiro"
;   ICON     the program's .ico
;   OUTFILE  the setup to write
;
; The agent keeps its data beside its executable (config.json, cert.pem,
; key.pem, qano.log), so it is installed into the user's own, writable
; %LOCALAPPDATA%\Programs\Vantiro. An install over an earlier one ends the
; running tray, replaces the program files and keeps that data, so the pair
; code and the certificate stay. /S works for both setup and uninstall.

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

!define PRODUCT "Vantiro"
!define PUBLISHER "Vantiro"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantiro"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The tray's hidden window and the message it answers by exiting as its Exit
; item does (src/tray/notify_icon.hpp).
!define TRAY_CLASS "VantiroTrayWindow"
!define TRAY_EXIT_MESSAGE "VantiroTrayExit"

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
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for you alone; no administrator rights are needed.$\r$\n$\r$\n${PRODUCT} runs in the notification area of the taskbar. Its menu shows the pair code to enter in the phone app.$\r$\n$\r$\nA running ${PRODUCT} is closed first. Your settings, pair code and certificate are kept.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantiro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} is closed and its program files, Start-menu entry and start with Windows are removed. Tick the box below to remove your settings, pair code, certificate and log as well."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends the tray agent of this session the way its Exit item does, so it
; stops its listener and sensor helpers and removes its icon, and waits up to
; 20 s for its process to end before files are replaced or removed.
!macro EndAgent UN
Function ${UN}endAgent
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  System::Call 'user32::RegisterWindowMessageW(w "${TRAY_EXIT_MESSAGE}") i .r1'
  StrCpy $4 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}"
    ; One agent runs per session; three rounds cover one that starts while
    ; the first ends, without waiting forever for one that does not end.
    ${If} $0 = 0
    ${OrIf} $4 >= 3
      ${ExitDo}
    ${EndIf}
    IntOp $4 $4 + 1
    DetailPrint "Closing the running ${PRODUCT}"
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2)'
    ; SYNCHRONIZE, to wait for the process to end.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
    ; SMTO_ABORTIFHUNG
    System::Call 'user32::SendMessageTimeoutW(p r0, i r1, p 0, p 0, i 2, i 5000, *p .r2)'
    ${If} $3 != 0
      System::Call 'kernel32::WaitForSingleObject(p r3, i 20000)'
      System::Call 'kernel32::CloseHandle(p r3)'
    ${Else}
      Sleep 2000
    ${EndIf}
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro EndAgent ""
!insertmacro EndAgent "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call endAgent
  SetOutPath "$INSTDIR"
  ; The sensor payload the agent wrote from the earlier version: the new
  ; executable writes its own at the next start.
  RMDir /r "$INSTDIR\lhm"
  SetOverwrite on
  File "/oname=vantiro.exe" "${EXE}"
  File "/oname=vantiro.com" "${COM}"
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

Section "un.${PRODUCT}" UnProgram
  SectionIn RO
  SetShellVarContext current
  Call un.endAgent
  Delete "$INSTDIR\vantiro.exe"
  Delete "$INSTDIR\vantiro.com"
  RMDir /r "$INSTDIR\lhm"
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

; Off unless ticked, so a silent uninstall keeps the pairing.
Section /o "un.Settings and pair code" UnData
  Delete "$INSTDIR\config.json"
  Delete "$INSTDIR\cert.pem"
  Delete "$INSTDIR\key.pem"
  Delete "$INSTDIR\qano.log"
SectionEnd

Section "-un.Folder"
  ; Only when empty: what the user keeps, or put there, stays.
  RMDir "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnProgram} "The program, its Start-menu entry, start with Windows and the entry under installed apps."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnData} "config.json (port, pair code, language), cert.pem, key.pem and qano.log. The phone app must be paired again after a new install."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd
