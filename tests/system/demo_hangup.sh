#!/bin/bash
# scripts/demo whose terminal goes away: the demo runs in a tmux window (a pseudo-terminal of its
# own) until the tool shows its list, then the window is killed, as when an ssh connection drops:
# tmux hangs up the terminal, SIGHUP reaches its whole process group (the demo, the tool, and
# whatever the demo started without a session of its own). Afterwards nothing of the demo's
# container may be left: no systemd-nspawn, no process in the container's PID namespace or in
# its cgroups, no folder of it in /run/systemd/nspawn/propagate/, and neither the demo's own
# processes nor its work folder.
#
#   demo_hangup.sh SOURCE_DIR TOOL        TOOL: the built tool that the demo runs
#
# Exits 77 (skipped) when the demo cannot boot a container here (not root, no systemd-nspawn).
set -u
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR TOOL" >&2; exit 2; }
source_dir=$1
tool_binary=$(realpath -e "$2") || exit 2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the demo's container needs root"
  exit 77
fi
command -v systemd-nspawn >/dev/null || { echo "SKIPPED: systemd-nspawn is not installed"; exit 77; }
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed"; exit 1; }

work=$(mktemp -d)
socket=tolvane-demo-hangup-$$
status=0
nspawn=
leader=
namespace=
machine=
state=
cgroup=
cgroup_top=
hung_up=

fail() {
  echo "FAIL: $*"
  status=1
}

# The start time of a process, in clock ticks since boot (field 22 of /proc/PID/stat, whose
# second field, the name in parentheses, may hold blanks).
start_ticks() {
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}
# Whether PID is a process that was there before the hang-up (pids and namespace numbers are
# reused: what starts later, another test's container, is none of the demo's).
from_before() {
  local ticks
  ticks=$(start_ticks "$1") && [ -n "$ticks" ] && [ "$ticks" -le "$hung_up" ]
}

cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null
  # Whatever the demo left is shut down here, so that a failure leaves no container behind.
  if [ -n "$state" ] && [ -d "$state" ]; then
    bash "$source_dir/scripts/container.sh" stop "$state" >/dev/null 2>&1
  elif [ -n "$machine" ]; then
    # The demo's record is gone, its container is not: container.sh stop ends what is in the
    # container's cgroups (those it made, named after the machine) and removes them.
    mkdir -p "$work/state"
    echo "$machine" >"$work/state/machine"
    for dir in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd /sys/fs/cgroup; do
      [ "${cgroup_top##*/}" = "tolvane-$machine" ] && [ -d "$dir$cgroup_top" ] &&
        echo "$dir$cgroup_top" >>"$work/state/cgroups"
    done
    bash "$source_dir/scripts/container.sh" stop "$work/state" >/dev/null 2>&1
  fi
  if [ -n "$leader" ] && [ -n "$hung_up" ] && from_before "$leader" &&
    [ "$(readlink "/proc/$leader/ns/pid")" = "$namespace" ]; then
    kill -KILL "$leader"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# descendants PID: every process below PID.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# The processes in the container's PID namespace, and in its cgroup or below, by their pids.
in_namespace() {
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/pid' -printf '%l %h\n' 2>/dev/null |
    awk -v ns="$namespace" '$1 == ns {sub("/proc/", "", $2); sub("/ns", "", $2); print $2}'
}
in_cgroup() {
  [ -n "$cgroup" ] || return 0
  grep -lxE "0::$cgroup(/.*)?" /proc/[0-9]*/cgroup 2>/dev/null | cut -d/ -f3
}
screen() { tmux -L "$socket" capture-pane -p -t demo 2>/dev/null; }

# The demo below a shell, as typed at a prompt: the shell leads the terminal's session and the
# demo's process group is the terminal's foreground group. A hangup signals the session's
# leader, whose end the kernel passes on to the whole foreground group (a login shell passes
# it on to its jobs itself).
printf 'set -g default-terminal tmux-256color\nset -g remain-on-exit on\n' >"$work/tmux.conf"
# shellcheck disable=SC2016
tmux -L "$socket" -f "$work/tmux.conf" new-session -d -s demo -x 100 -y 30 \
  "bash -c 'TOLVANE_DEMO_TOOL=\"\$1\" \"\$0\"; echo \"scripts/demo: exit status \$?\"' \
    '$source_dir/scripts/demo' '$tool_binary'"
pane=$(tmux -L "$socket" display-message -p -t demo '#{pane_pid}')

echo "scripts/demo in a tmux window, until the tool shows its list"
for ((i = 0; i < 900; i++)); do
  screen | grep -qF "服务列表" && break
  if [ "$(tmux -L "$socket" display-message -p -t demo '#{pane_dead}')" = 1 ]; then
    if screen | grep -qF "No systemd container can be booted here"; then
      echo "SKIPPED: $(screen | grep -F "No systemd container can be booted here")"
      exit 77
    fi
    echo "FAIL: the demo ended before the tool showed its list; the window:"
    screen
    exit 1
  fi
  sleep 0.2
done
screen | grep -qF "服务列表" || { echo "FAIL: no list in 3 minutes; the window:"; screen; exit 1; }

# The container, as found from the tool that runs in it: the PID namespace, its pid 1 (the
# container's systemd), the systemd-nspawn above it, the machine's name and the cgroup.
tool=
for pid in $(descendants "$pane"); do
  [ "$(readlink "/proc/$pid/exe")" = "$tool_binary" ] && tool=$pid
done
[ -n "$tool" ] || { echo "FAIL: no tool below the window's process $pane"; exit 1; }
namespace=$(readlink "/proc/$tool/ns/pid")
for pid in $(in_namespace); do
  if awk '$1 == "NSpid:" && $NF == 1 {found = 1} END {exit !found}' "/proc/$pid/status"; then
    leader=$pid
  fi
done
[ -n "$leader" ] || { echo "FAIL: no pid 1 in the tool's namespace $namespace"; exit 1; }
nspawn=$(ps -o ppid= -p "$leader" | tr -d ' ')
machine=$(tr '\0' '\n' <"/proc/$nspawn/cmdline" | sed -n 's/^--machine=//p')
[ -n "$machine" ] || { echo "FAIL: the container's pid 1 ($leader) is not below systemd-nspawn"; exit 1; }
state=$(dirname "$(readlink "/proc/$nspawn/fd/1")")
demo_work=$(dirname "$state")
# Every process of the container is below the cgroup of its systemd's own (init.scope).
cgroup=$(sed -n 's/^0:://p' "/proc/$leader/cgroup")
cgroup=${cgroup%/*}
# Above it, the one that container.sh made for the container and its systemd-nspawn.
cgroup_top=${cgroup%/*}
echo "the container: $machine, systemd-nspawn $nspawn, its systemd $leader ($namespace)," \
  "cgroup $cgroup, the demo's work folder $demo_work"
[ -d "/run/systemd/nspawn/propagate/$machine" ] ||
  echo "(no /run/systemd/nspawn/propagate/$machine while it runs)"

echo "the window killed"
# Now, in the same clock: the start time of the awk that reads it.
hung_up=$(awk '{print $22}' /proc/self/stat)
demo_processes="$pane $(descendants "$pane")"
tmux -L "$socket" kill-window -t demo

# What the demo left: printed, one line each; nothing when all is gone.
leftovers() {
  local dir pid
  if from_before "$nspawn" && tr '\0' '\n' 2>/dev/null <"/proc/$nspawn/cmdline" |
    grep -qxF -- "--machine=$machine"; then
    echo "systemd-nspawn $nspawn"
  fi
  for pid in $(in_namespace); do
    from_before "$pid" && echo "in the container's PID namespace: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
  for pid in $(in_cgroup); do
    from_before "$pid" && echo "in the container's cgroup: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
  for pid in $demo_processes; do
    from_before "$pid" && echo "the demo's: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
  [ -e "/run/systemd/nspawn/propagate/$machine" ] && echo "/run/systemd/nspawn/propagate/$machine"
  for dir in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd /sys/fs/cgroup; do
    [ -n "$cgroup" ] && [ -d "$dir$cgroup" ] && echo "the cgroup $dir$cgroup"
  done
  [ -e "$demo_work" ] && echo "the work folder $demo_work"
}

# The demo shuts its container down in order after the hang-up: a few seconds, a minute at most.
deadline=$((SECONDS + 60))
while [ -n "$(leftovers)" ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.2
done
left=$(leftovers)
if [ -n "$left" ]; then
  fail "a minute after the hang-up, the demo left:"
  echo "$left" | sed 's/^/  /'
else
  echo "nothing of the container is left"
fi
[ "$status" -eq 0 ] && echo PASS
exit "$status"
