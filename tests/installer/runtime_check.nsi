; The installer's WebView2 Runtime check on its own: a silent program that writes the check's
; verdict and the version it found to the file named on its command line, so that the
; installer test can set the registry up in different ways and read what the installer would
; have decided.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include webview2.nsh

Section
  Call VelkariWebView2Check
  ${GetParameters} $0
  FileOpen $1 "$0" w
  FileWrite $1 "$R1 $R0"
  FileClose $1
SectionEnd
