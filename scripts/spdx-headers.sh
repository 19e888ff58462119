#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence identifier in the header of every source, script and build file the project wrote.
#
#   scripts/spdx-headers.sh [FILE...]          adds the MIT licence identifier line to the files
#                                              that lack it (by default git's tracked files, or
#                                              the whole tree when it is no git tree)
#   scripts/spdx-headers.sh --check [FILE...]  changes nothing; lists the files that lack it, carry
#                                              it twice or have no rule, and fails if there are any
#   scripts/spdx-headers.sh --rules            prints the kinds of file and what is left out
#
# The line goes first, as a comment of the file's own syntax, or just after the line that must
# stay first (a #! line, a Python coding line, an XML declaration, an HTML doctype, a man page's
# preprocessor line). A file that already names an SPDX identifier near its top is left as it is,
# so a second run changes nothing. Only regular text files inside the tree are touched; each is
# rewritten in place, keeping its mode and its links. As a pre-commit hook:
#   scripts/spdx-headers.sh --check $(git diff --cached --name-only --diff-filter=ACMR)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
identifier="SPDX-License-Identifier: MIT"
# How far down the header the identifier is looked for.
header_lines=12

# The comment syntax of a file, from its path (relative to the tree): c (/* */), cpp (//), hash
# (#), roff (.\"), sgml (<!-- -->); or "skip: why" for what carries no header of ours.
rule_of() {
  local path=$1 name=${1##*/}
  case "$path" in
    tests/fixtures/* | */fixtures/* | fuzz/corpus/* | fuzz/crashers/*) echo "skip: sample and regression files (data)"; return ;;
    fuzz/*.dict | fuzz/*.options) echo "skip: fuzzer dictionaries and options (data)"; return ;;
    debian/changelog) echo "skip: written from the project's version"; return ;;
    debian/copyright) echo "skip: the licence statement itself"; return ;;
    debian/source/* | debian/*.install | debian/*.symbols | debian/*.links | debian/*.docs)
      echo "skip: debhelper and dpkg lists (data)"; return ;;
  esac
  case "$name" in
    LICENSE | COPYING | *.md) echo "skip: documents"; return ;;
    *.json) echo "skip: JSON has no comments"; return ;;
    .gitignore | .gitattributes) echo "skip: repository settings"; return ;;
    py.typed) echo "skip: a typing marker, empty by its convention"; return ;;
    *.png | *.jpg | *.gif | *.tif | *.tiff | *.pdf | *.pbm | *.cal | *.ct1 | *.ct2 | *.ct4 | *.bin | *.gz | *.zip | *.ico | *.wasm)
      echo "skip: binary data"; return ;;
    *.c | *.h | *.css | *.map) echo c ;;
    *.cpp | *.cc | *.hpp | *.js | *.mjs) echo cpp ;;
    *.sh | *.py | *.cmake | *.cmake.in | *.pc.in | CMakeLists.txt | Makefile | *.mk | *.toml | *.ini | *.cfg | \
      *.bash-completion | *.thumbnailer | *.desktop | *.yml | *.yaml | rules | control | .clang-format | .clang-tidy | \
      .editorconfig) echo hash ;;
    *.[1-8]) echo roff ;;
    *.def) echo semicolon ;;
    *.xml | *.html | *.svg) echo sgml ;;
    *)
      if [ -f "$top/$path" ] && head -c 2 "$top/$path" | grep -q '^#!'; then echo hash; else echo "none"; fi ;;
  esac
}

comment_line() {
  case "$1" in
    c) echo "/* $identifier */" ;;
    cpp) echo "// $identifier" ;;
    hash) echo "# $identifier" ;;
    roff) echo ".\\\" $identifier" ;;
    semicolon) echo "; $identifier" ;;
    sgml) echo "<!-- $identifier -->" ;;
  esac
}

print_rules() {
  cat <<EOF
Files that carry "$identifier" in their first $header_lines lines, by kind:
  /* */  .c .h .css .map (linker version scripts)
  //     .cpp .cc .hpp .js .mjs
  #      .sh .py .cmake .cmake.in .pc.in CMakeLists.txt Makefile .mk .toml .ini .cfg .yml .yaml
         .bash-completion .thumbnailer .desktop debian/rules debian/control, .clang-format, .clang-tidy,
         .editorconfig, and scripts with a #! line
  .\\"    manual pages (.1 to .8)
  <!-- -->  .xml .html .svg
  ;      .def (Windows module-definition files)
Left out:
  tests/fixtures/, fuzz/corpus/, fuzz/crashers/ and fuzz/*.dict, fuzz/*.options: data
  debian/changelog (written from the project's version), debian/copyright (the licence itself),
  debian/source/*, debian/*.install, *.symbols, *.links, *.docs: debhelper and dpkg lists
  LICENSE, COPYING and *.md: documents; *.json: JSON has no comments; .gitignore, .gitattributes
  py.typed: a typing marker, empty by its convention
  images, sample rasters and other binary files
A file of any other kind has no rule: the check fails until one is added here.
EOF
}

# The line after which the identifier goes: 0 (first), or 1 when the first line must stay first
# (2 for a Python coding line under a #! line).
insert_after() {
  local file=$1 kind=$2 first second
  first=$(head -n 1 "$file")
  second=$(sed -n 2p "$file")
  case "$first" in
    '#!'*)
      if [[ $second =~ ^#.*coding[:=] ]]; then echo 2; else echo 1; fi
      return ;;
    '<?xml'* | '<!DOCTYPE'* | '<!doctype'*) [ "$kind" = sgml ] && { echo 1; return; } ;;
    "'\\\""*) [ "$kind" = roff ] && { echo 1; return; } ;;
  esac
  if [[ $first =~ ^#.*coding[:=] ]]; then echo 1; else echo 0; fi
}

has_identifier() { head -n "$header_lines" "$1" | grep -q 'SPDX-License-Identifier:'; }

add_to() {
  local file=$1 kind=$2 after line temp
  after=$(insert_after "$file" "$kind")
  line=$(comment_line "$kind")
  # A file of CRLF lines gets a CRLF line.
  if head -n 1 "$file" | grep -q $'\r$'; then line+=$'\r'; fi
  temp=$(mktemp)
  # The line through the environment: awk -v would take its backslashes for escapes.
  SPDX_LINE="$line" awk -v after="$after" \
    'NR == after + 1 { print ENVIRON["SPDX_LINE"] } { print } END { if (NR <= after) print ENVIRON["SPDX_LINE"] }' \
    "$file" >"$temp"
  # Written back into the same file, so that its mode, owner and hard links stay.
  cat "$temp" >"$file"
  rm -f "$temp"
}

mode=add
case "${1:-}" in
  --check) mode=check; shift ;;
  --rules) print_rules; exit 0 ;;
  --help | -h) sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

files=()
if [ $# -gt 0 ]; then
  for file in "$@"; do
    relative=$(realpath -m --relative-to="$top" "$file")
    case "$relative" in ../* | /*) echo "spdx-headers: $file is outside the tree; left alone" >&2; continue ;; esac
    files+=("$relative")
  done
elif git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' file; do files+=("$file"); done < <(git -C "$top" ls-files -z)
else
  # An unpacked source tarball: every file but the build's outputs.
  while IFS= read -r -d '' file; do files+=("${file#./}"); done < <(cd "$top" &&
    find . \( -path ./build -o -path ./dist -o -path ./demo-out -o -path ./.git \) -prune -o -type f -print0)
fi

missing=() twice=() unruled=() added=0
for path in "${files[@]}"; do
  file="$top/$path"
  # Symbolic links, folders and files deleted in the work tree are not ours to write.
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  kind=$(rule_of "$path")
  case "$kind" in skip:*) continue ;; esac
  # A binary file of a kind that has no rule yet is data, not source.
  if [ -s "$file" ] && ! grep -Iq . "$file"; then continue; fi
  if [ "$kind" = none ]; then
    unruled+=("$path")
    continue
  fi
  count=$(head -n "$header_lines" "$file" | grep -c 'SPDX-License-Identifier:' || true)
  if [ "$mode" = check ]; then
    if [ "$count" -gt 1 ]; then
      twice+=("$path")
    elif ! head -n "$header_lines" "$file" | grep -Eq "$identifier([[:space:]]|$)"; then
      missing+=("$path")
    fi
  elif ! has_identifier "$file"; then
    add_to "$file" "$kind"
    added=$((added + 1))
  fi
done

if [ "$mode" = add ]; then
  echo "spdx-headers: the identifier added to $added file(s)"
  if [ ${#unruled[@]} -gt 0 ]; then
    echo "spdx-headers: no rule for these files, left alone (add one to $0):" >&2
    printf '  %s\n' "${unruled[@]}" >&2
    exit 1
  fi
  exit 0
fi

status=0
report() {
  local what=$1
  shift
  [ $# -gt 0 ] || return 0
  echo "$what:" >&2
  printf '  %s\n' "$@" >&2
  status=1
}
report "files without \"$identifier\" in their first $header_lines lines (scripts/spdx-headers.sh adds it)" "${missing[@]}"
report "files that name an SPDX identifier more than once" "${twice[@]}"
report "files of a kind with no rule in scripts/spdx-headers.sh" "${unruled[@]}"
[ $status -eq 0 ] || print_rules >&2
[ $status -eq 0 ] && echo "spdx-headers: every source, script and build file of ${#files[@]} carries \"$identifier\""
exit $status
