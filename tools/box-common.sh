# shellcheck shell=bash disable=SC2034,SC2154
# Shared helpers of box-start, box-stop and boxctl (sourced, not run).
#
# A box run lives in one run directory, $VYM_BOX_BASE/<name>/ (default base
# /tmp/vym-box): the state file "state", the daemon's logs, the port-forward
# sockets and the box root "root/". The state file has one KEY=VALUE line per
# resource, appended as soon as the resource exists, so that box-stop can undo
# a start that failed half-way.

box_base="${VYM_BOX_BASE:-/tmp/vym-box}"
box_name_pattern='^[a-z0-9][a-z0-9-]{0,30}$'
# The bits of compat_id that make a product Wi-Fi capable.
box_wifi_compat_mask=0x4405A02

box_die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

box_require_root() {
  ((EUID == 0)) || box_die "must run as root (network namespaces)"
}

box_run_dir() { echo "$box_base/$1"; }

# Appends KEY=VALUE to the state file of the current run ($state_file).
box_state_add() {
  printf '%s=%s\n' "$1" "$2" >>"$state_file"
}

# Reads a state file into the associative array "state" (last value wins) and
# the indexed array "state_socat_pids".
box_state_read() {
  local file=$1 line key value
  declare -gA state=()
  state_socat_pids=()
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ "$line" == *=* ]] || continue
    key=${line%%=*}
    value=${line#*=}
    if [[ "$key" == SOCAT_PID ]]; then
      state_socat_pids+=("$value")
    else
      state[$key]=$value
    fi
  done <"$file"
}

# The start time of a process (field 22 of /proc/PID/stat), empty when gone.
# Together with the pid it names one process even after the pid is reused.
box_pid_start() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  rest=${stat##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo "${20}"
}

# "pid:start" of a process, for the state file.
box_pid_id() {
  local start
  start=$(box_pid_start "$1")
  [[ -n "$start" ]] && echo "$1:$start"
}

# True while the process named by "pid:start" runs (a zombie counts as gone).
box_pid_alive() {
  local pid=${1%%:*} start=${1#*:} state_line
  [[ -n "$pid" && "$pid" =~ ^[0-9]+$ ]] || return 1
  [[ "$(box_pid_start "$pid")" == "$start" ]] || return 1
  state_line=$(grep -m1 '^State:' "/proc/$pid/status" 2>/dev/null) || return 1
  [[ "$state_line" != *zombie* ]]
}

# Waits at most $2 seconds for the process "pid:start" to end.
box_pid_wait_gone() {
  local id=$1 seconds=$2 deadline
  deadline=$((SECONDS + seconds))
  while box_pid_alive "$id"; do
    ((SECONDS < deadline)) || return 1
    # tail --pid ends as soon as the process is gone; the short limit keeps a
    # reused pid from holding us past the deadline.
    timeout 1 tail --pid="${id%%:*}" -s 0.05 -f /dev/null 2>/dev/null || true
  done
}

# The watchdog's wait: returns once the process "pid:start" ended (none when
# empty) or, with a bound, once that many seconds passed, whichever is first.
# With neither it returns at once.
box_watch() {
  local owner=$1 seconds=$2 deadline=""
  [[ -n "$seconds" ]] && deadline=$((SECONDS + seconds))
  if [[ -z "$owner" ]]; then
    [[ -n "$deadline" ]] && sleep "$seconds"
    return 0
  fi
  while box_pid_alive "$owner"; do
    [[ -z "$deadline" ]] || ((SECONDS < deadline)) || return 0
    # tail --pid ends as soon as the process is gone; the limit re-reads the
    # deadline and keeps a reused pid from holding us.
    timeout 5 tail --pid="${owner%%:*}" -s 0.5 -f /dev/null 2>/dev/null || true
  done
}

# Starts a command detached from the caller in its own session (stdin from
# /dev/null, output appended to a log) and prints its "pid:start". With a
# namespace the command runs in it. The pid is read from a pid file that the
# new session's first process writes before it execs the command.
box_spawn() {
  local pidfile=$1 log=$2 netns=$3 pid id deadline
  shift 3
  local prefix=()
  [[ -n "$netns" ]] && prefix=(ip netns exec "$netns")
  rm -f "$pidfile"
  "${prefix[@]}" setsid -f bash -c 'echo $$ >"$0.tmp" && mv "$0.tmp" "$0" && exec "$@"' \
    "$pidfile" "$@" </dev/null >>"$log" 2>&1 || return 1
  # The session's first process writes the file at once; a busy machine may
  # take its time to run it.
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    if [[ -s "$pidfile" ]]; then
      pid=$(<"$pidfile")
      id=$(box_pid_id "$pid") || true
      [[ -n "$id" ]] && echo "$id" && return 0
      return 1
    fi
    sleep 0.05
  done
  return 1
}

# Sends a signal to the process group led by "pid:start" (a spawned session).
box_kill_group() {
  local id=$1 sig=$2
  box_pid_alive "$id" || return 0
  kill "-$sig" -- "-${id%%:*}" 2>/dev/null || kill "-$sig" "${id%%:*}" 2>/dev/null || true
}

# Stops what a spawned session left: SIGTERM to its group, then SIGKILL.
box_stop_group() {
  local id=$1 seconds=${2:-3}
  box_pid_alive "$id" || return 0
  box_kill_group "$id" TERM
  box_pid_wait_gone "$id" "$seconds" && return 0
  box_kill_group "$id" KILL
  box_pid_wait_gone "$id" 2 || true
}

# The name of the last box started, empty when there is none.
box_last_name() {
  cat "$box_base/last" 2>/dev/null || true
}
