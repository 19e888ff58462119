#!/usr/bin/env bash
# wine-run.sh PREFIX WINE PROGRAM [ARGUMENT...]
# Runs a Windows program of the cross build under Wine, quietly and without a display, in the
# Wine prefix PREFIX, which is made on first use (once, under a lock, when tests start in
# parallel). The program's exit status is the script's. Carriage returns that the Windows C
# runtime puts on standard output are dropped, so CTest and the GoogleTest discovery read plain
# lines.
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

"$wine" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
