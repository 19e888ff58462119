#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The quick start on a bare Debian: debootstrap makes a minimal bookworm (minbase) in
# build/fresh/, only make and git are installed into it, a clean clone of the current commit is
# made there and the README's two commands (make demo, make test) run in it, with the same JOBS.
# Nothing is cached: each run starts from the archive, as a new machine does. It needs root (for
# debootstrap, chroot and the mounts); elsewhere, or without debootstrap, it is skipped with a
# message. The mounts are undone on every way out, and the tree is removed only once none is left.
# Usage: tests/fresh/check_fresh_debian.sh   JOBS=N, FRESH_SUITE (bookworm), FRESH_MIRROR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd -P)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
suite=${FRESH_SUITE:-bookworm}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh Debian check skipped: it needs root (debootstrap, chroot, mounts)"
  exit 0
fi
if ! command -v debootstrap >/dev/null; then
  echo "fresh Debian check skipped: debootstrap is missing (apt-get install debootstrap)"
  exit 0
fi

# The Debian archive that this machine's apt uses, so that the new system is fetched from where
# the machine is allowed and quick to reach.
debian_mirror() {
  local file uri
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]]*$/\1/p' \
                 -e 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' \
                 "$file" | head -n 1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo http://deb.debian.org/debian
}
mirror=${FRESH_MIRROR:-$(debian_mirror)}

commit=$(git -C "$top" rev-parse HEAD)
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "fresh Debian check: the tree has changes that are not committed; the clone has commit $commit only"
fi

work="$top/build/fresh"
root="$work/root"
# The logs outlive the tree.
logs="$top/build/fresh-logs"
mounted=()

# The processes still running inside the new system (a make that an interrupt cut short): those
# whose root is the new system's, and only those.
stop_chroot_processes() {
  local signal process pids
  [ -d "$root" ] || return 0
  for signal in TERM KILL; do
    pids=()
    for process in /proc/[0-9]*; do
      [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && pids+=("${process#/proc/}")
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    kill -s "$signal" "${pids[@]}" 2>/dev/null || true
    sleep 2
  done
}

# Unmounts what was mounted, last first; lazily when a process still holds a mount, so that the
# way out never stops halfway.
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
}

# Nothing under the tree may still be mounted when it is removed: rm would reach into the
# machine's /dev or /proc. --one-file-system is the second guard.
remove_tree() {
  if grep -q " $(printf '%s' "$work" | sed 's/ /\\040/g')/" /proc/mounts; then
    echo "fresh Debian check: $work is still mounted on; left as it is" >&2
    return 1
  fi
  rm -rf --one-file-system "$work"
}

finish() {
  local status=$?
  trap - INT TERM
  stop_chroot_processes
  unmount_all
  remove_tree || status=1
  exit $status
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each mount is private to the chroot: a mount made under it does not reach the machine's own
# /dev through a shared bind.
mount_into() {
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
  mount --make-rprivate "$target"
}

# Run in the background and waited for, so that an interrupt or a TERM reaches the traps at once
# instead of after the command.
in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive JOBS="$jobs" "$@" </dev/null &
  wait $!
}

remove_tree
rm -rf "$logs"
mkdir -p "$work" "$logs"
started=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started ))s"; }

echo "fresh Debian check: debootstrap --variant=minbase $suite from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 || {
  tail -n 30 "$logs/debootstrap.log" >&2
  echo "fresh Debian check: debootstrap failed (log above)" >&2
  exit 1
}
# The suite's updates and security archives, as an installed system has them.
security_mirror=${mirror%/debian}/debian-security
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "fresh Debian check: base system made ($(elapsed))"

mount_into /proc -t proc proc
mount_into /sys -t sysfs sysfs
mount_into /dev --bind /dev
mount_into /dev/pts --bind /dev/pts
mount_into /dev/shm -t tmpfs -o mode=1777 tmpfs
mount_into /tmp -t tmpfs -o mode=1777 tmpfs

in_chroot apt-get -qq update
in_chroot apt-get -qq install -y --no-install-recommends make git >"$logs/make-git.log" 2>&1 || {
  cat "$logs/make-git.log" >&2; exit 1; }

# A clean clone of the commit: the repository is copied into the new system as a bare one and
# cloned there by its own git, so nothing of this tree's build trees or changes goes in.
git clone -q --bare --no-local "$top" "$root/srv/calsfilter.git"
in_chroot git clone -q /srv/calsfilter.git /root/calsfilter
in_chroot git -C /root/calsfilter checkout -q --detach "$commit"
echo "fresh Debian check: make and git installed, commit ${commit:0:12} cloned ($(elapsed))"

for command in demo test; do
  echo "fresh Debian check: make $command"
  if ! in_chroot make -C /root/calsfilter "$command" JOBS="$jobs" >"$logs/make-$command.log" 2>&1; then
    tail -n 80 "$logs/make-$command.log" >&2
    echo "fresh Debian check: make $command failed on a fresh $suite after $(elapsed) (the end of its output above)" >&2
    exit 1
  fi
  echo "fresh Debian check: make $command passed ($(elapsed))"
done
echo "fresh Debian check: the quick start passes on a fresh $suite ($(elapsed)); the logs are in $logs"
