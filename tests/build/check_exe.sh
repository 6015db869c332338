#!/bin/sh
# Checks the built launcher: a 64-bit GUI executable that imports only Windows' own DLLs and
# carries a manifest that asks for no elevation.
exe="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$exe" ] || fail "no $exe"
headers="$("$objdump" -p "$exe")" || fail "objdump couldn't read $exe"
echo "$headers" | grep -q "Magic.*020b" || fail "not a PE32+ (64-bit) executable"
echo "$headers" | grep -q "Subsystem.*(Windows GUI)" || fail "not a GUI-subsystem executable"
dlls="$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')"
[ -n "$dlls" ] || fail "no imports found"
echo "imports: $(echo $dlls)"
allowed="kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 imm32 setupapi version winmm msvcrt uuid comdlg32 shlwapi dwmapi uxtheme"
for dll in $dlls; do
  name="$(echo "$dll" | tr 'A-Z' 'a-z' | sed 's/\.dll$//')"
  case " $allowed " in
    *" $name "*) ;;
    *) fail "imports $dll, which is not part of Windows" ;;
  esac
done
grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "no manifest asking to run as invoker"
echo "ok"
