#!/bin/bash
# Builds, once, the root file system of another Debian release for the throwaway systemd
# container (scripts/container.sh boots it when TOLVANE_CONTAINER_TREE names it), and prints its
# path. The tree is made with mmdebstrap from Debian's own packages: minbase, systemd and what
# the system tests run inside (the ssh server and client, ip, ps), and the run-time libraries of
# the binaries named on the command line, which are the ones built on this machine:
#
#   tree.sh RELEASE [BINARY...]     e.g. tree.sh trixie build/tolvane build/tests/system/unit_probe
#   tree.sh --build RELEASE         a tree to build the tool and its package in, with the
#                                   release's compiler and libraries (scripts/release-build)
#
# A library a binary needs comes from the release itself where the release has it under the same
# name (libc, libstdc++, libtinfo); where it does not (libunibreak.so.1 of Debian 12's
# libunibreak1 is libunibreak.so.6 in Debian 13), the package of this machine that holds it is
# fetched with apt-get download and installed into the tree. Every binary is then checked with
# ldd inside the tree.
#
# The trees are kept in ${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/trees (of the user who runs the
# script; TOLVANE_TREE_CACHE names another folder), one per release and package list: a second
# run takes the tree it finds, a changed list builds a new one and removes the old. The folders
# it makes on the way there belong to the owner of the folder each is made in (a user's, in a
# home reached through sudo); the trees themselves are root's. The packages
# come from $TOLVANE_TREE_MIRROR (default: the mirror this machine's apt uses for Debian, else
# deb.debian.org). Exits non-zero with the reason on standard error when the tree cannot be
# had (no mmdebstrap, no network to the packages, a library missing).
set -euo pipefail

usage() {
  echo "usage: $0 RELEASE [BINARY...] | --build RELEASE" >&2
  exit 2
}
[ $# -ge 1 ] || usage
flavour=
if [ "$1" = --build ]; then
  flavour=-build
  shift
  [ $# -eq 1 ] || usage
fi
release=$1
shift
case $release in
'' | */* | .*) usage ;;
esac

# Whatever the release, the tests need these inside the container: systemd as init, D-Bus for
# systemctl, ps and pgrep, ip netns and ss, and an ssh server and client. ncurses-base holds the
# terminal descriptions the tool starts under; libtinfo6 and libstdc++6 are the tool's own.
packages=(systemd systemd-sysv dbus procps iproute2 openssh-server openssh-client ncurses-base
  libtinfo6 libstdc++6)
# The build tree: what scripts/package installs and checks with, the tools of the build, and
# tmux, which the package's autopkgtest runs the installed tool in (the package is installed in
# a container of this tree: it has the release's libunibreak).
if [ -n "$flavour" ]; then
  packages+=(build-essential cmake pkg-config debhelper dpkg-dev fakeroot lintian git
    libncurses-dev libunibreak-dev libgtest-dev tmux)
fi
# Raised when the way a tree is made changes, so that older trees are built again.
recipe=1

if [ "$(id -u)" -ne 0 ]; then
  echo "tree.sh: building a root file system needs root" >&2
  exit 1
fi
command -v mmdebstrap >/dev/null || {
  echo "tree.sh: mmdebstrap is not installed" >&2
  exit 1
}

# The Debian mirror of this machine's apt sources (deb822 or one-line), else deb.debian.org.
default_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ')
  echo "${uri:-http://deb.debian.org/debian}"
}
mirror=${TOLVANE_TREE_MIRROR:-$(default_mirror)}
mirror=${mirror%/}

cache=${TOLVANE_TREE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/trees}
key=$(printf '%s\n' "$recipe" "$release" "$mirror" "${packages[@]}" | sha256sum | cut -c1-16)
name=$release$flavour
tree=$cache/$name-$key

# make_folder DIR: makes DIR and the folders missing above it, each owned as the folder it is
# made in. Run through sudo by a user whose ~/.cache does not exist yet, ~/.cache, tolvane/ and
# trees/ are the user's, as the user's own programs need them; only the trees inside are root's.
make_folder() {
  local parent
  [ -d "$1" ] && return 0
  parent=$(dirname "$1")
  make_folder "$parent"
  mkdir "$1"
  chown --reference="$parent" "$1"
}

if [ ! -e "$tree/.tolvane-complete" ]; then
  make_folder "$cache"
  # The log too is the owner's of the cache.
  : >"$cache/$name.log"
  chown --reference="$cache" "$cache/$name.log"
  # Trees of the same release built from another list are of no more use, nor a tree left
  # half made (kept to its own file system: an interrupted build may leave /proc mounted).
  find "$cache" -mindepth 1 -maxdepth 1 \( -name "$name-????????????????" -o \
    -name "$name-????????????????.partial" \) ! -name "$name-$key" \
    -exec rm -rf --one-file-system {} + 2>/dev/null || true
  rm -rf --one-file-system "$tree" "$tree.partial"
  echo "tree.sh: building the $name tree in $tree" >&2
  # A release's Release file carries a Valid-Until date that Debian renews for the releases
  # in development; a mirror that lags behind still serves a good archive, so the date is not
  # checked for testing and unstable (only for them: for a stable release a stale file means a
  # stale mirror).
  options=
  case $release in
  testing | unstable | sid | forky) options='[check-valid-until=no] ' ;;
  esac
  if ! mmdebstrap --variant=minbase --mode=root --format=directory \
    --include="$(IFS=,; echo "${packages[*]}")" \
    "$release" "$tree.partial" "deb $options$mirror $release main" >"$cache/$name.log" 2>&1
  then
    echo "tree.sh: mmdebstrap could not build the $name tree ($mirror):" \
      "$(grep -E '^E:' "$cache/$name.log" | head -n 2 | tr '\n' ' ')" \
      "(the whole log: $cache/$name.log)" >&2
    rm -rf "$tree.partial"
    exit 1
  fi
  mv "$tree.partial" "$tree"
  touch "$tree/.tolvane-complete"
fi

# The libraries the binaries need that the release does not have: this machine's package that
# holds each, at the version installed here, added to the tree.
for binary in "$@"; do
  [ -f "$binary" ] || {
    echo "tree.sh: no binary $binary" >&2
    exit 1
  }
  while read -r soname path; do
    [ -n "$path" ] || continue
    if [ -z "$(find "$tree/usr/lib" "$tree/usr/lib64" -maxdepth 2 -name "$soname" -print -quit \
      2>/dev/null)" ]; then
      package=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1) || package=
      [ -n "$package" ] || package=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
      if [ -z "$package" ]; then
        echo "tree.sh: $binary needs $soname ($path), which no package of this machine holds" >&2
        exit 1
      fi
      version=$(dpkg-query -W -f='${Version}' "$package")
      echo "tree.sh: $release has no $soname: installing this machine's $package $version" >&2
      mkdir -p "$tree/tmp/tolvane-debs"
      (cd "$tree/tmp/tolvane-debs" && apt-get download -q -o APT::Sandbox::User=root "$package=$version") >&2 || {
        echo "tree.sh: apt-get download $package=$version failed" >&2
        exit 1
      }
      chroot "$tree" sh -c 'dpkg -i /tmp/tolvane-debs/*.deb' >&2 || {
        echo "tree.sh: $package does not install in the $release tree" >&2
        exit 1
      }
      rm -rf "$tree/tmp/tolvane-debs"
    fi
  done < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')
  # Checked where it will run: every library found inside the tree.
  mkdir -p "$tree/tmp/tolvane-check"
  cp "$binary" "$tree/tmp/tolvane-check/"
  missing=$(chroot "$tree" ldd "/tmp/tolvane-check/$(basename "$binary")" | grep 'not found' || true)
  rm -rf "$tree/tmp/tolvane-check"
  if [ -n "$missing" ]; then
    echo "tree.sh: $binary does not load in the $release tree: $missing" >&2
    exit 1
  fi
done

echo "$tree"
