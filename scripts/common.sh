# Shared by scripts/run, scripts/demo and scripts/test: installs what is missing from Debian's
# packages, builds. Sourced, not run.

tolvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages the tool's build needs.
tolvane_packages=(
  cmake g++ make pkgconf
  libncurses-dev libunibreak-dev
)
# What the throwaway systemd container needs (scripts/container.sh): the system tests, and
# scripts/run, scripts/demo where the tool runs inside one.
tolvane_container_packages=(systemd systemd-container util-linux)
# What scripts/test needs on top of the build: GoogleTest, libvterm (the end-to-end tests read
# the screen through it), the container and the benchmarks' library;
# groff and man check the manual pages; the end-to-end tests run the tool under the terminal
# descriptions of ncurses-term, kitty-terminfo and foot-terminfo, and inside tmux and screen.
tolvane_test_packages=(libgtest-dev libvterm-dev libbenchmark-dev groff-base man-db "${tolvane_container_packages[@]}"
  ncurses-base ncurses-term kitty-terminfo foot-terminfo tmux screen)
# The tests over ssh run an sshd inside the container, in a network namespace of its own
# (iproute2's ip netns), and look at its processes with procps' ps (install_missing keeps
# openssh-server from starting or being enabled here). The xterm test drives a real xterm on a
# virtual X display with xdotool and keeps ImageMagick screenshots; the Chinese text needs a
# CJK font beside DejaVu Sans Mono.
tolvane_test_packages+=(openssh-server openssh-client iproute2 procps
  xvfb xterm xdotool imagemagick fonts-dejavu-core fonts-noto-cjk)
# The system tests run again in containers of other Debian releases, whose trees mmdebstrap
# builds from Debian's packages (scripts/tree.sh).
tolvane_test_packages+=(mmdebstrap)
# clang-format checks that the sources keep the project's .clang-format; python3 runs the check of
# the files' and functions' sizes (tests/sizes.py).
tolvane_test_packages+=(clang-format python3)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Whoever owns the checkout owns what is built in it: a script run as root in a user's checkout
# (scripts/demo and scripts/screenshot, which run under sudo, or `sudo scripts/test` by habit)
# builds as that user and hands back what root wrote, so that the user's next run, without
# sudo, can overwrite and delete it. In a checkout owned by root (CI) nothing changes.
tolvane_owner=$(stat -c %u "$tolvane_root")

# as_owner COMMAND...: runs COMMAND as the owner of the checkout.
as_owner() {
  if [ "$(id -u)" -eq 0 ] && [ "$tolvane_owner" -ne 0 ]; then
    runuser -u "$(id -nu "$tolvane_owner")" -- "$@"
  else
    "$@"
  fi
}

# hand_back PATH...: gives what root wrote under PATH (on this file system) to the owner of the
# checkout.
hand_back() {
  [ "$tolvane_owner" -ne 0 ] || return 0
  as_root find "$@" -xdev -user 0 -exec chown -h "$tolvane_owner:$(id -g "$tolvane_owner")" {} +
}

# install_missing [more packages...]: tolvane_packages and the ones named.
install_missing() {
  local missing=() pkg
  for pkg in "${tolvane_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  without_service_starts as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# without_service_starts COMMAND...: runs an apt-get install with every service start refused
# (a policy-rc.d that exits 101, unless the machine has one already), so that a server package
# the tests run inside their container, openssh-server, does not start on this machine; one it
# newly installed is not enabled here either, so it does not start at the next boot.
without_service_starts() {
  local policy=/usr/sbin/policy-rc.d ours='' had_sshd='' status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
    as_root chmod 755 "$policy"
    ours=1
  fi
  dpkg-query -W -f='${Status}' openssh-server 2>/dev/null | grep -q 'install ok installed' \
    && had_sshd=1
  "$@" || status=$?
  if [ -z "$had_sshd" ] && [ -e /lib/systemd/system/ssh.service ]; then
    # Works without a running systemd too: it only takes the links away.
    as_root systemctl disable --quiet ssh.service || status=$?
  fi
  [ -n "$ours" ] && as_root rm -f "$policy"
  return "$status"
}

# configure_and_build DIR TARGETS [cmake options...]: configures DIR and builds the targets
# named in TARGETS (separated by blanks), or everything when TARGETS is empty.
configure_and_build() {
  local dir=$1 target targets=() names=()
  read -ra names <<<"$2"
  shift 2
  for target in ${names[@]+"${names[@]}"}; do targets+=(--target "$target"); done
  as_owner cmake -S "$tolvane_root" -B "$dir" "$@" >/dev/null
  as_owner cmake --build "$dir" -j "$(nproc)" ${targets[@]+"${targets[@]}"}
}

# Where scripts/run and scripts/demo build the tool alone, without its tests (so without the
# test libraries); scripts/test builds everything in build/.
tolvane_tool_build=$tolvane_root/build-tool

# Configures build-tool/ and builds the tool there.
build_tool() {
  as_owner cmake -S "$tolvane_root" -B "$tolvane_tool_build" -DCMAKE_BUILD_TYPE=Debian \
    -DTOLVANE_TESTS=OFF >/dev/null
  as_owner cmake --build "$tolvane_tool_build" --target tolvane -j "$(nproc)"
}
