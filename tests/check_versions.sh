#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_versions.sh VERSION SOURCE_DIR: every place that states the project's version agrees with
# CMake's project version, the one source: the Python package's __version__, the newest entry of
# CHANGELOG.md, and the web package's package.json where there is one. (debian/changelog is
# written from the project version by scripts/build-debs.sh; a copy in the tree must agree too.)
set -euo pipefail
version=$1
top=$2
status=0
check() {  # what stated
  if [ "$2" != "$version" ]; then
    echo "$1 says version '$2', the project is $version" >&2
    status=1
  fi
}

check "python/calsfilter/__init__.py" \
  "$(sed -n 's/^__version__ = "\([^"]*\)".*/\1/p' "$top/python/calsfilter/__init__.py")"
check "CHANGELOG.md's newest entry" "$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$top/CHANGELOG.md" | head -n 1)"
if [ -f "$top/web/package.json" ]; then
  check "web/package.json" "$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
    "$top/web/package.json" 2>/dev/null || sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$top/web/package.json" | head -n 1)"
fi
if [ -f "$top/debian/changelog" ]; then
  check "debian/changelog" "$(sed -n '1s/^[^ ]* (\([^)-]*\).*/\1/p' "$top/debian/changelog")"
fi
[ $status -eq 0 ] && echo "every stated version is $version"
exit $status
