#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine-run.sh PREFIX WINE PROGRAM [ARGUMENT...]
# Runs a Windows program of the cross build under Wine, quietly and without a display, in the
# Wine prefix PREFIX, which is made on first use (once, under a lock, when tests start in
# parallel). The program's exit status is the script's; a start that Wine fails before the
# program runs is made again. Carriage returns that the Windows C runtime puts on standard output
# are dropped, so CTest and the GoogleTest discovery read plain lines.
set -uo pipefail
prefix=$1
wine=$2
shift 2

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no menu entries: the first run must not wait for anyone.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.cals-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.cals-ready" ]; then
      # The registry files are written when the Wine server stops: wait for that.
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
      server=$(dirname "$wine")/wineserver
      [ -x "$server" ] || server=wineserver
      "$server" -w || true
      if [ -e "$prefix/system.reg" ]; then
        touch "$prefix/.cals-ready"
      else
        echo "wine-run.sh: could not make the Wine prefix $prefix" >&2
        exit 1
      fi
    fi
  ) 9>"$prefix.lock" || exit 1
fi

# About one start in several thousand, under many parallel starts, Wine exits with status 1
# before the program runs, printing nothing at all. A program of this build always prints
# something on standard output first (GoogleTest its banner or its list), so a failure with
# nothing printed is that start, not the program: start it again, at most twice.
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT
for attempt in 1 2 3; do
  "$wine" "$@" | tr -d '\r' | tee "$printed"
  status=${PIPESTATUS[0]}
  if [ "$status" = 0 ] || [ -s "$printed" ] || [ "$attempt" = 3 ]; then
    break
  fi
  echo "wine-run.sh: Wine exited with status $status before $1 printed anything; starting it again" >&2
done
exit "$status"
