#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports_windows.sh OBJDUMP CALSFILTER_DLL CALSKERNEL_DLL CALSFAX_DLL SOURCE_DIR [hooks]
# The 64-bit filter DLL exports fltInfo, fltLoad and fltSave, undecorated; the kernel and codec
# DLLs export exactly the names of their interface headers (with "hooks", also those of their test
# interfaces); and none of the three DLLs needs a DLL beyond the system's and each other: the
# compiler's runtime (libgcc, libstdc++, winpthread) is linked into each of them.
set -euo pipefail
source "$(dirname "$0")/interface_names.sh"
objdump=$1
filter=$2
kernel=$3
fax=$4
source_dir=$5
hooks=${6:-}
status=0

fail() {
  echo "$*" >&2
  status=1
}

# The names in the export name table, sorted, on one line.
exported_names() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' '
}

imported_dlls() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p'
}

is_system_dll() {
  case "${1,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | advapi32.dll | user32.dll | shell32.dll | \
      bcrypt.dll | api-ms-win-*.dll) return 0 ;;
  esac
  return 1
}

# check_imports DLL ALLOWED...: every import is a system DLL or one of ALLOWED.
check_imports() {
  local dll=$1 name allowed ok
  shift
  while read -r name; do
    [ -n "$name" ] || continue
    is_system_dll "$name" && continue
    ok=0
    for allowed in "$@"; do
      [ "${name,,}" = "${allowed,,}" ] && ok=1
    done
    [ $ok -eq 1 ] || fail "$(basename "$dll") needs $name, which is neither a system DLL nor a host library"
  done < <(imported_dlls "$dll")
}

for dll in "$filter" "$kernel" "$fax"; do
  [[ $("$objdump" -f "$dll") == *"file format pei-x86-64"* ]] || fail "$(basename "$dll") is not a 64-bit Windows DLL"
done

exports=$(exported_names "$filter")
if [ "$exports" != "fltInfo fltLoad fltSave " ]; then
  fail "unexpected exports of $(basename "$filter"): $exports"
fi
grep -q '^Name[[:space:]].*[[:space:]]calsfilter\.dll$' <<<"$("$objdump" -p "$filter")" ||
  fail "the export table of $(basename "$filter") does not name calsfilter.dll"

kernel_headers=("$source_dir/host/kernel.h")
fax_headers=("$source_dir/host/fax.h")
if [ "$hooks" = hooks ]; then
  kernel_headers+=("$source_dir/platform/kernel/kernel_testing.h")
  fax_headers+=("$source_dir/platform/fax/fax_testing.h")
fi
names_of() { exported_names "$1" | tr ' ' '\n'; }
compare_exports "$(basename "$filter")" "$(names_of "$filter")" "$source_dir/filter/calsfilter.h" || status=1
compare_exports "$(basename "$kernel")" "$(names_of "$kernel")" "${kernel_headers[@]}" || status=1
compare_exports "$(basename "$fax")" "$(names_of "$fax")" "${fax_headers[@]}" || status=1

check_imports "$filter" calskernel.dll calsfax.dll
check_imports "$kernel"
check_imports "$fax" calskernel.dll

echo "exports of $(basename "$filter"): $exports"
for dll in "$filter" "$kernel" "$fax"; do
  echo "imports of $(basename "$dll"): $(imported_dlls "$dll" | tr '\n' ' ')"
done
exit $status
