# SPDX-License-Identifier: MIT
# interface_names HEADER...: the names a library's interface headers declare for export (the
# functions marked KERN_API, FAX_API or FLT_API), sorted, one a line. Sourced by the exports checks.
interface_names() {
  grep -hE '^[[:space:]]*(KERN|FAX|FLT)_API[[:space:]]' "$@" |
    sed -E 's/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' | sort -u
}

# compare_exports LIBRARY_NAME EXPORTED_NAMES HEADER...: says what the library exports beyond its
# headers and what it lacks of them; fails on either.
compare_exports() {
  local library=$1 exported=$2 expected extra lacking
  shift 2
  expected=$(interface_names "$@")
  extra=$(comm -23 <(sort -u <<<"$exported" | sed '/^$/d') <(printf '%s\n' "$expected"))
  lacking=$(comm -13 <(sort -u <<<"$exported" | sed '/^$/d') <(printf '%s\n' "$expected"))
  if [ -n "$extra" ] || [ -n "$lacking" ]; then
    [ -z "$extra" ] || echo "$library exports what its headers ($*) do not declare: $(echo $extra)" >&2
    [ -z "$lacking" ] || echo "$library lacks what its headers ($*) declare: $(echo $lacking)" >&2
    return 1
  fi
  echo "$library exports its $(wc -l <<<"$expected") interface names and nothing else"
}
