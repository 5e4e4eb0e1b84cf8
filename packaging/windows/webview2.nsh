; The WebView2 Runtime check of the installer. The runtime registers its version as the "pv"
; value of its client key: machine-wide under HKLM (in the 32-bit view on 64-bit Windows) or per
; user under HKCU. A missing value, an empty one and "0.0.0.0" all mean "not installed".
;
; Call VelkariWebView2Check: $R0 is the highest version found ("" for none), $R1 is "ok", "old"
; (below the minimum the program needs) or "missing". Needs LogicLib.nsh and WordFunc.nsh.

!define WEBVIEW2_CLIENT_KEY "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The oldest runtime with everything the program relies on (custom schemes, dropped files'
; paths); older ones open a blank page.
!define WEBVIEW2_MINIMUM "113.0.1774.30"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

!macro _VELKARI_WEBVIEW2_READ ROOT VIEW
  SetRegView ${VIEW}
  ReadRegStr $R2 ${ROOT} "SOFTWARE\${WEBVIEW2_CLIENT_KEY}" "pv"
  ${If} $R2 != ""
  ${AndIf} $R2 != "0.0.0.0"
    ${If} $R0 == ""
      StrCpy $R0 $R2
    ${Else}
      ${VersionCompare} $R2 $R0 $R3
      ${If} $R3 == 1
        StrCpy $R0 $R2
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

Function VelkariWebView2Check
  Push $R2
  Push $R3
  StrCpy $R0 ""
  !insertmacro _VELKARI_WEBVIEW2_READ HKLM 32
  !insertmacro _VELKARI_WEBVIEW2_READ HKLM 64
  !insertmacro _VELKARI_WEBVIEW2_READ HKCU 32
  !insertmacro _VELKARI_WEBVIEW2_READ HKCU 64
  SetRegView default
  ${If} $R0 == ""
    StrCpy $R1 "missing"
  ${Else}
    ${VersionCompare} $R0 ${WEBVIEW2_MINIMUM} $R3
    ${If} $R3 == 2
      StrCpy $R1 "old"
    ${Else}
      StrCpy $R1 "ok"
    ${EndIf}
  ${EndIf}
  Pop $R3
  Pop $R2
FunctionEnd
