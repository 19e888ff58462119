#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_release_metadata.sh VERSION SOURCE_DIR: every place that states the project's version
# agrees with CMake's project version, the one source: the Python package's __version__, the newest
# entry of CHANGELOG.md, and the web package's package.json where there is one (debian/changelog
# is written from the project version by scripts/build-debs.sh; a copy in the tree must agree
# too). And every package's metadata names the MIT licence of LICENSE.
set -euo pipefail
version=$1
top=$2
status=0
check() {  # what stated [expected]
  local expected=${3:-$version}
  if [ "$2" != "$expected" ]; then
    echo "$1 says '$2', not $expected" >&2
    status=1
  fi
}
# A field of a JSON file, by Debian's Python.
json_field() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$1" "$2"; }

check "python/calsfilter/__init__.py" \
  "$(sed -n 's/^__version__ = "\([^"]*\)".*/\1/p' "$top/python/calsfilter/__init__.py")"
check "CHANGELOG.md's newest entry" "$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$top/CHANGELOG.md" | head -n 1)"
if [ -f "$top/web/package.json" ]; then
  check "web/package.json's version" "$(json_field "$top/web/package.json" version)"
  check "web/package.json's licence" "$(json_field "$top/web/package.json" license)" MIT
fi
check "python/pyproject.toml's licence" "$(sed -n 's/^license = "\([^"]*\)".*/\1/p' "$top/python/pyproject.toml")" MIT
grep -q '^MIT License$' "$top/LICENSE" || { echo "LICENSE is not the MIT licence" >&2; status=1; }
grep -q '^License: MIT$' "$top/debian/copyright" || { echo "debian/copyright names no MIT licence" >&2; status=1; }
if [ -f "$top/debian/changelog" ]; then
  check "debian/changelog" "$(sed -n '1s/^[^ ]* (\([^)-]*\).*/\1/p' "$top/debian/changelog")"
fi
[ $status -eq 0 ] && echo "every stated version is $version, every licence MIT"
exit $status
