#!/bin/bash
# Boots this machine's own /usr (or another release's tree: TOLVANE_CONTAINER_TREE, below) as a
# throwaway systemd container and shuts it down again: for the tests that need a real systemd
# (the ctest fixture in tests/system) and for trying the tool without touching the machine
# (scripts/demo). Nothing of the machine is written: the container's root is a tmpfs with this
# machine's /usr mounted read-only.
#
#   container.sh start STATE_DIR [BIND_DIR...]   boot; BIND_DIRs appear read-only inside. The
#                                                container has a network of its own (loopback
#                                                only): nothing started in it listens on the
#                                                machine's network.
#   container.sh start-overlay STATE_DIR [BIND_DIR...]
#                                                the same, but the tree inside is a tmpfs overlay
#                                                over this machine's root file system (mounted in
#                                                a mount namespace of its own): /usr, /etc and the
#                                                dpkg database can be written and every change
#                                                goes with the container. It has no network, and
#                                                boots to basic.target only, so that the services
#                                                enabled here do not start inside.
#   container.sh stop STATE_DIR                  shut down what start started, and end what is
#                                                left of it if systemd-nspawn was killed
#
# start records in STATE_DIR: nspawn.pid (systemd-nspawn on this side), leader.pid (the
# container's systemd, for nsenter -t), machine (its name) and nspawn.log. When no container
# can be had here it writes the reason to STATE_DIR/unavailable and still exits 0, so that the
# tests that need it report themselves skipped. It exits non-zero only for a wrong call.
# TOLVANE_CONTAINER_NAME (default tolvane-test) begins the machine's name.
# TOLVANE_CONTAINER_TREE names the root file system of another release to boot instead of this
# machine's (scripts/tree.sh builds one, e.g. Debian 13's): its /usr read-only under the tmpfs
# for start, its whole tree under the overlay for start-overlay. Unset, this machine's.
set -u

usage() {
  echo "usage: $0 start|start-overlay STATE_DIR [BIND_DIR...] | stop STATE_DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
state=$2
shift 2

boot_timeout=${TOLVANE_CONTAINER_BOOT_TIMEOUT:-90}
stop_timeout=30

# The pid in FILE if that process is still systemd-nspawn for MACHINE (pids are reused).
nspawn_pid() {
  local file=$1 machine=$2 pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -qxF -- "--machine=$machine" || return 1
  echo "$pid"
}

# The pid in FILE if that process is still the systemd that NSPAWN started.
leader_pid() {
  local file=$1 nspawn=$2 pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ] || return 1
  [ "$(ps -o ppid= -p "$pid" | tr -d ' ')" = "$nspawn" ] || return 1
  echo "$pid"
}

# Each container in a cgroup of its own, made here below the one this script runs in:
# systemd-nspawn --keep-unit puts the container into "payload" below its own cgroup, so two
# containers started from the same cgroup (on a machine without systemd, the root) would share
# their services' cgroups, and systemctl status in one would fail on the processes of the other
# ("Failed to dump process list: Input/output error"). Moves the calling process ($BASHPID);
# records the folders in STATE_DIR/cgroups. Where a cgroup cannot be made, nothing changes.
own_cgroup() {
  local hierarchy path dir cgroups
  # Read at once: the file changes as the process moves.
  cgroups=$(cat /proc/self/cgroup)
  while IFS=: read -r _ hierarchy path; do
    case $hierarchy in
    name=systemd) dir=/sys/fs/cgroup/systemd$path ;;
    '')
      dir=/sys/fs/cgroup$path
      [ -d /sys/fs/cgroup/unified ] && dir=/sys/fs/cgroup/unified$path
      ;;
    *) continue ;;
    esac
    dir=${dir%/}/tolvane-$machine
    if mkdir -p "$dir" 2>/dev/null && echo "$BASHPID" >"$dir/cgroup.procs" 2>/dev/null; then
      echo "$dir" >>"$state/cgroups"
    fi
  done <<<"$cgroups"
}

# The processes still in the cgroups that own_cgroup made (the container's and its supervisor's).
cgroup_processes() {
  local dir
  [ -s "$state/cgroups" ] || return 0
  while read -r dir; do
    [ -d "$dir" ] && find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null
  done <"$state/cgroups"
}

# Once systemd-nspawn is gone: ends what it left of the container (a systemd-nspawn killed
# without a word leaves the container's systemd and its services running, reparented to this
# machine's pid 1), then removes the cgroups that own_cgroup made and the folder that
# systemd-nspawn shares with the container, which it removes itself only when it ends in order.
# Only processes in the container's own cgroups are killed: they are named after its machine.
remove_leftovers() {
  local machine=$1 dir pids i
  for ((i = 0; i < 50; i++)); do
    pids=$(cgroup_processes)
    [ -n "$pids" ] || break
    [ "$i" = 0 ] && echo "container $machine: ending what systemd-nspawn left running" >&2
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null
    sleep 0.2
  done
  if [ -s "$state/cgroups" ]; then
    while read -r dir; do
      [ -d "$dir" ] && find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
    done <"$state/cgroups"
    rm -f "$state/cgroups"
  fi
  rm -rf --one-file-system "/run/systemd/nspawn/propagate/$machine"
  [ -z "$(cgroup_processes)" ]
}

stop_container() {
  local machine nspawn leader i
  machine=$(cat "$state/machine" 2>/dev/null) || return 0
  if ! nspawn=$(nspawn_pid "$state/nspawn.pid" "$machine"); then
    # Stale pids must not lead a later test into an unrelated process.
    rm -f "$state/nspawn.pid" "$state/leader.pid"
    remove_leftovers "$machine"
    return
  fi
  leader=$(leader_pid "$state/leader.pid" "$nspawn") || leader=
  # systemd-nspawn turns SIGTERM into an orderly shutdown of the container.
  kill -TERM "$nspawn" 2>/dev/null
  for ((i = 0; i < stop_timeout * 5; i++)); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$nspawn" 2>/dev/null; then
    echo "container $machine did not shut down in ${stop_timeout}s; killing it" >&2
    [ -n "$leader" ] && kill -KILL "$leader" 2>/dev/null
    kill -KILL "$nspawn" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      kill -0 "$nspawn" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$nspawn" 2>/dev/null; then
      echo "container $machine: systemd-nspawn $nspawn is still there" >&2
      return 1
    fi
  fi
  rm -f "$state/nspawn.pid" "$state/leader.pid"
  remove_leftovers "$machine"
}

unavailable() {
  echo "$*" >"$state/unavailable"
  echo "no systemd container: $*" >&2
  stop_container
  exit 0
}

case $command in
start | start-overlay)
  # A container left from an earlier run of the same build is shut down first.
  [ -d "$state" ] && stop_container
  rm -rf "$state"
  mkdir -p "$state" || usage
  [ "$(id -u)" = 0 ] || unavailable "not running as root"
  command -v systemd-nspawn >/dev/null || unavailable "systemd-nspawn is not installed"
  command -v nsenter >/dev/null || unavailable "nsenter is not installed"
  root=${TOLVANE_CONTAINER_TREE:-/}
  [ -d "$root" ] || unavailable "no tree $root"
  [ -x "$root/usr/lib/systemd/systemd" ] || unavailable "$root/usr/lib/systemd/systemd is missing"
  if [ "$root" != / ]; then
    # systemd 256 and later no longer boot on the legacy cgroup hierarchy, which this machine's
    # systemd-nspawn would give them where the machine mounts cgroup v1 beside v2.
    export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
  fi

  machine=${TOLVANE_CONTAINER_NAME:-tolvane-test}-$$
  echo "$machine" >"$state/machine"
  # Stopped half way (the test runner's time limit, Ctrl-C): leave no container behind.
  trap 'unavailable "interrupted while booting"' TERM INT HUP
  binds=()
  for dir in "$@"; do binds+=("--bind-ro=$dir"); done

  # Its own output goes to a file: the test runner waits for its output pipes to close, and
  # the container outlives this script. systemd-nspawn runs in a session of its own (setsid, which
  # execs: the subshell is no process group leader): the hangup of the caller's terminal, which
  # reaches the terminal's whole process group, would end it and leave the container running
  # without it; it ends when stop asks.
  if [ "$command" = start ]; then
    # /usr is this machine's, read-only; the rest is a tmpfs. The subshell becomes
    # systemd-nspawn (setsid and exec), so $! is its pid. Its empty /etc has the presets enable every
    # service installed here; the container has a network of its own, and the ssh server (which
    # the tests over ssh run themselves, in a namespace of their own) is masked all the same.
    (
      own_cgroup
      exec setsid systemd-nspawn --volatile=yes -D "$root" --register=no --keep-unit --boot --private-network \
        --machine="$machine" "${binds[@]}" systemd.firstboot=off systemd.mask=ssh.service \
        systemd.mask=ssh.socket
    ) </dev/null >"$state/nspawn.log" 2>&1 &
  else
    # systemd-nspawn offers no overlay over /: the overlay is mounted here, in a mount namespace
    # that lives as long as the container (setsid, unshare and sh exec, so $! is systemd-nspawn).
    command -v unshare >/dev/null || unavailable "unshare is not installed"
    mkdir -p "$state/layers" "$state/root"
    # shellcheck disable=SC2016
    (
      own_cgroup
      exec setsid unshare --mount --propagation private -- sh -c '
        state=$1
        lower=$2
        shift 2
        layers=$state/layers
        mount -t tmpfs tolvane-upper "$layers" &&
          mkdir "$layers/upper" "$layers/work" &&
          mount -t overlay tolvane-root \
            -o "lowerdir=$lower,upperdir=$layers/upper,workdir=$layers/work" "$state/root" &&
          exec systemd-nspawn -D "$state/root" "$@"' sh "$state" "$root" \
        --register=no --keep-unit --boot --private-network --machine="$machine" "${binds[@]}" \
        systemd.firstboot=off systemd.unit=basic.target
    ) </dev/null >"$state/nspawn.log" 2>&1 &
  fi
  nspawn=$!
  echo "$nspawn" >"$state/nspawn.pid"

  leader=
  state_now=
  for ((i = 0; i < boot_timeout * 5; i++)); do
    if ! kill -0 "$nspawn" 2>/dev/null; then
      unavailable "systemd-nspawn ended: $(tail -n 5 "$state/nspawn.log" | tr '\n' ' ')"
    fi
    if [ -z "$leader" ]; then
      for child in $(pgrep -P "$nspawn"); do
        if [ "$(readlink "/proc/$child/exe")" = /usr/lib/systemd/systemd ]; then
          leader=$child
          echo "$leader" >"$state/leader.pid"
        fi
      done
    fi
    if [ -n "$leader" ]; then
      state_now=$(nsenter -t "$leader" -a systemctl is-system-running 2>/dev/null)
      case $state_now in
      running | degraded) exit 0 ;;
      esac
    fi
    sleep 0.2
  done
  unavailable "the container did not finish booting in ${boot_timeout}s (state: ${state_now:-unknown})"
  ;;
stop)
  stop_container
  ;;
*)
  usage
  ;;
esac
