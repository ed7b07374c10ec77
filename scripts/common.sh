# Shared by scripts/run and scripts/test: installs what is missing from Debian's packages.
# Sourced, not run.

tolvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages the build, the tool and its tests need.
tolvane_packages=(
  cmake g++ make pkg-config
  libgtest-dev libbenchmark-dev libncurses-dev libunibreak-dev libvterm-dev
  systemd systemd-container util-linux
  groff-base man-db
)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=() pkg
  for pkg in "${tolvane_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$tolvane_root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
