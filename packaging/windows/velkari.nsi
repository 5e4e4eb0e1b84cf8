; The Windows installer: per user, without administrator rights. It puts the program, the
; WebView2 loader beside it and the agent daemon into %LOCALAPPDATA%\Programs\Velkari, adds a
; Start-menu entry and an uninstaller that the user's Apps list shows, and tells the user where
; to get the WebView2 Runtime when it is missing (it cannot download it itself).
;
; The user's data (%APPDATA%\velkari: sign-in, pairing, the daemon's log; and the web view's
; profile in %LOCALAPPDATA%\Velkari) is never removed unless the user asks: a box on the
; uninstaller's components page, or /REMOVEDATA on its command line. A silent uninstall (/S)
; keeps it.
;
; Built by the velkari-installer target (cmake/windows.cmake) with makensis, which defines
; VERSION, DESKTOP_EXE, DAEMON_EXE, LOADER_DLL, ICON and OUTFILE.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro VELKARI_REQUIRE NAME
  !ifndef ${NAME}
    !error "makensis must be given -D${NAME}=..."
  !endif
!macroend
!insertmacro VELKARI_REQUIRE VERSION
!insertmacro VELKARI_REQUIRE DESKTOP_EXE
!insertmacro VELKARI_REQUIRE DAEMON_EXE
!insertmacro VELKARI_REQUIRE LOADER_DLL
!insertmacro VELKARI_REQUIRE ICON
!insertmacro VELKARI_REQUIRE OUTFILE

!define PRODUCT "Velkari"
!define PUBLISHER "Brannock"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkari"
; The window classes of the program and of the daemon's hidden window, which both end on WM_CLOSE.
!define APP_WINDOW_CLASS "VelkariMainWindow"
!define DAEMON_WINDOW_CLASS "VelkariDaemon"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velkari"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include webview2.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velkari-desktop.exe"
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString RuntimeMissing ${LANG_ENGLISH} "Velkari needs the Microsoft Edge WebView2 Runtime ${WEBVIEW2_MINIMUM} or later, and this computer does not have it."
LangString RuntimeMissing ${LANG_RUSSIAN} "Для работы Velkari нужна среда Microsoft Edge WebView2 Runtime версии ${WEBVIEW2_MINIMUM} или новее, а на этом компьютере её нет."
LangString RuntimeOld ${LANG_ENGLISH} "Velkari needs the Microsoft Edge WebView2 Runtime ${WEBVIEW2_MINIMUM} or later; this computer has the older version $R0."
LangString RuntimeOld ${LANG_RUSSIAN} "Для работы Velkari нужна среда Microsoft Edge WebView2 Runtime версии ${WEBVIEW2_MINIMUM} или новее; на этом компьютере установлена более старая версия $R0."
LangString RuntimeWhere ${LANG_ENGLISH} "This installer cannot download it. Install the Evergreen Runtime from Microsoft's page:$\r$\n${WEBVIEW2_DOWNLOAD_PAGE}$\r$\n$\r$\nOpen that page now?"
LangString RuntimeWhere ${LANG_RUSSIAN} "Этот установщик не может её загрузить. Установите Evergreen Runtime со страницы Microsoft:$\r$\n${WEBVIEW2_DOWNLOAD_PAGE}$\r$\n$\r$\nОткрыть эту страницу сейчас?"
LangString ProgramSection ${LANG_ENGLISH} "Velkari (the program)"
LangString ProgramSection ${LANG_RUSSIAN} "Velkari (программа)"
LangString DataSection ${LANG_ENGLISH} "Also delete my Velkari data (sign-in, pairing, settings, logs)"
LangString DataSection ${LANG_RUSSIAN} "Также удалить мои данные Velkari (вход, привязку компьютера, настройки, журналы)"

; Closes the program's window and every daemon, so that their files can be replaced or removed.
; The daemon gets the same close request the program sends it and, like there, is ended by force
; when it has not gone after about five seconds; its process is found by the pid it publishes
; and is checked to be velkari.exe first, since a stale pid may name an unrelated process.
!macro VELKARI_STOP_FUNCTION PREFIX
Function ${PREFIX}VelkariStop
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  FindWindow $0 "${APP_WINDOW_CLASS}"
  ${If} $0 <> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    StrCpy $1 0
    ${Do}
      Sleep 100
      IntOp $1 $1 + 1
      FindWindow $0 "${APP_WINDOW_CLASS}"
      ${If} $0 = 0
      ${OrIf} $1 >= 50
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}

  ; The daemon's process, opened before it is asked to close so that its end can be waited for.
  StrCpy $3 0
  ClearErrors
  FileOpen $1 "$APPDATA\velkari\watchdog.pid" r
  ${IfNot} ${Errors}
    FileRead $1 $2
    FileClose $1
    ${TrimNewLines} $2 $2
    ${If} $2 != ""
      ; SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i $2) p.r3'
      ${If} $3 != 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i.r1'
        ${GetFileName} $4 $4
        ${If} $1 = 0
        ${OrIf} $4 != "velkari.exe"
          System::Call 'kernel32::CloseHandle(p r3)'
          StrCpy $3 0
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}

  StrCpy $1 0
  ${Do}
    FindWindow $0 "${DAEMON_WINDOW_CLASS}"
    ${If} $0 = 0
      ${ExitDo}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=1000
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopWhile} $1 < 50

  ${If} $3 != 0
    System::Call 'kernel32::WaitForSingleObject(p r3, i 5000) i.r1'
    ${If} $1 <> 0
      System::Call 'kernel32::TerminateProcess(p r3, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r3, i 5000)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r3)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro VELKARI_STOP_FUNCTION ""
!insertmacro VELKARI_STOP_FUNCTION "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "-Velkari"
  SetShellVarContext current
  Call VelkariStop
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=velkari-desktop.exe" "${DESKTOP_EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
  File "/oname=velkari.exe" "${DAEMON_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Velkari.lnk" "$INSTDIR\velkari-desktop.exe" "" "$INSTDIR\velkari-desktop.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkari-desktop.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The program refuses to start without the runtime and says so itself; telling the user now,
  ; with the place to get it, saves a failed first start.
  Call VelkariWebView2Check
  ${If} $R1 != "ok"
    ${If} $R1 == "old"
      StrCpy $0 "$(RuntimeOld)"
    ${Else}
      StrCpy $0 "$(RuntimeMissing)"
    ${EndIf}
    DetailPrint "$0"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$0$\r$\n$\r$\n$(RuntimeWhere)" /SD IDNO IDNO runtime_done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD_PAGE}"
    runtime_done:
  ${EndIf}
SectionEnd

Section "un.$(ProgramSection)" UnProgram
  SectionIn RO
  SetShellVarContext current
  Call un.VelkariStop
  ; Only the files this installer put there: the folder may have been chosen with /D and hold
  ; other things, which stay.
  Delete "$INSTDIR\velkari-desktop.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\velkari.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velkari.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(DataSection)" UnData
  SetShellVarContext current
  RMDir /r "$APPDATA\velkari"
  RMDir /r "$LOCALAPPDATA\Velkari\WebView2"
  RMDir "$LOCALAPPDATA\Velkari"
SectionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnData}
  ${EndIf}
FunctionEnd
