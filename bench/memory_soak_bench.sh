#!/bin/bash
# The daemon's memory under hours of mixed load (never a test): a simulated
# box serves, all at once and for the whole run,
#   - KIV clients of the project's own `kiv`, one over plain TCP (9200) and
#     one over TLS (9443), each on a loopback device of its own: every round a
#     new connection lists the devices, takes its device, moves 16 bulk OUT and
#     IN transfers of 64 KiB through it and hangs up;
#   - wrk on three pages (a static file, a template page and the start page
#     with its port table) in turns, over 8 kept-alive connections and over 64,
#     beyond the daemon's cap of 32 live connections;
#   - net-snmp's snmpbulkwalk over the whole tree, one walk after the other;
# while the daemon's resident set (VmRSS), its anonymous part (heap and
# stacks; the rest is pages of the program and its libraries) and the thread
# count are printed every 10 s. After the load the box idles and the idle
# figure is printed. The summary: the resident set before the load, at each
# 10 minutes, its slope over the last 10 minutes of load (least squares, MB
# per minute) and the idle figure. The work each load got done is counted, so
# that the figures of a load that failed are not taken for good ones.
#
#   bench/memory_soak_bench.sh [BUILD_DIR]     (root; wrk and snmp installed)
#
# VYM_BENCH_MINUTES sets the minutes of load (default 30), VYM_BENCH_IDLE the
# seconds of idling afterwards (default 60). VYM_BOX_DAEMON runs another
# daemon binary in the box: an earlier build for a comparison, or the
# sanitized one of build-asan/ (tools/build --daemon build-asan after
# tools/run-tests --sanitize made it), whose leak check at the orderly stop is
# summed up at the end; its figures are the sanitizer's, not the daemon's.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
name="vym-memsoak-$$"
minutes="${VYM_BENCH_MINUTES:-30}"
idle_seconds="${VYM_BENCH_IDLE:-60}"
kiv="$build/tools/kiv/kiv"
box_ip=192.0.2.10
pages=(/style.css /help/helpen.html /start.html)
box_base="${VYM_BOX_BASE:-/tmp/vym-box}"

work="$(mktemp -d /tmp/vym-memsoak-XXXXXX)"
loads=()
cleanup() {
  for pid in "${loads[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  "$root/tools/box-stop" "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The plain product with a key pair, so that the TLS listener serves at once
# (no key generated in the box while it is measured).
cp -r "$root/tools/fixtures/plain" "$work/fixture"
mkdir -p "$work/fixture/flash"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=memsoak -keyout "$work/fixture/flash/cert_pkey.pem" \
  -out "$work/fixture/flash/cert_srv.pem" >/dev/null 2>&1

daemon_option=()
[[ -n "${VYM_BOX_DAEMON:-}" ]] && daemon_option=(--daemon "$VYM_BOX_DAEMON")
VYM_BUILD_DIR="$build" "$root/tools/box-start" --name "$name" --no-forward --kickoff 5 \
  --watchdog $((minutes * 60 + idle_seconds + 900)) "${daemon_option[@]}" "$work/fixture" >/dev/null
lan="$name-lan"
ip netns exec "$lan" sysctl -qw net.ipv4.tcp_tw_reuse=1
daemon_pid="$(sed -n 's/^DAEMON_PID=\([0-9]*\):.*/\1/p' "$box_base/$name/state" | tail -n 1)"
[[ -n "$daemon_pid" ]] || { echo "no daemon pid in the box's state" >&2; exit 1; }

in_lan() { ip netns exec "$lan" "$@"; }

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}

# The row of the device present on port $1 (empty while there is none).
row_of() {
  "$root/tools/boxctl" "$name" usb-table | grep -o "row=[0-9]* state=present[^|]*port=$1\b" |
    sed -n 's/^row=\([0-9]*\).*/\1/p' | head -n 1
}
has_row() { [[ -n "$(row_of "$1")" ]]; }

wait_for 600 in_lan curl -sf -o /dev/null --max-time 1 "http://$box_ip/style.css"
"$root/tools/boxctl" "$name" plug loopback 1 1.1 SOAK-1 >/dev/null
"$root/tools/boxctl" "$name" plug loopback 1 1.2 SOAK-2 >/dev/null
wait_for 300 has_row 1
wait_for 300 has_row 2
wait_for 300 in_lan "$kiv" --host "$box_ip" hello
wait_for 300 in_lan snmpget -v2c -c gobrin -t 1 -r 0 "$box_ip" .1.3.6.1.2.1.1.3.0

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon_pid/status"; }
# The anonymous part of it (heap, stacks): what the process itself holds, the
# rest being pages of its program and libraries.
anon_mb() { awk '/^RssAnon:/ { printf "%.1f", $2 / 1024 }' "/proc/$daemon_pid/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$daemon_pid/status"; }
start_kb="$(rss_kb)"
start_threads="$(threads)"
ends=$(($(date +%s) + minutes * 60))

# One KIV client on port $1 (further arguments: kiv's connection options): a
# new connection each round, its device taken, 16 round
# trips of 64 KiB, then a hang-up (the device is reset and comes back).
kiv_load() {
  local port=$1 row script
  shift
  while (($(date +%s) < ends)); do
    row="$(row_of "$port")"
    if [[ -z "$row" ]]; then
      sleep 0.2
      continue
    fi
    script="hello
list
connect $row $port
config $row $port 1
"
    for _ in $(seq 1 16); do
      script+="bulk-out $row $port 0x01 65536
bulk-in $row $port 0x81 65536
"
    done
    printf '%s' "$script" >"$work/kiv-$port.script"
    if in_lan "$kiv" --host "$box_ip" --timeout 5000 "$@" script "$work/kiv-$port.script" >"$work/kiv-$port.out" 2>&1; then
      echo ok >>"$work/count-kiv-$port"
    else
      echo failed >>"$work/count-kiv-$port"
      sleep 0.5
    fi
  done
}

http_load() {
  while (($(date +%s) < ends)); do
    for page in "${pages[@]}"; do
      for conns in 8 64; do
        (($(date +%s) < ends)) || return 0
        in_lan wrk -t2 -c"$conns" -d10s -H "Connection: keep-alive" "http://$box_ip$page" 2>&1 |
          awk '/requests in/ { print $1 }' >>"$work/count-http" || true
      done
    done
  done
}

snmp_load() {
  while (($(date +%s) < ends)); do
    if in_lan snmpbulkwalk -v2c -c gobrin -On -Oq -t 2 -r 1 "$box_ip" .1.3.6.1 >"$work/walk.out" 2>&1; then
      echo "ok $(wc -l <"$work/walk.out")" >>"$work/count-snmp"
    else
      echo failed >>"$work/count-snmp"
      sleep 0.5
    fi
  done
}

kiv_load 1 &
loads+=($!)
kiv_load 2 --port 9443 --tls &
loads+=($!)
http_load &
loads+=($!)
snmp_load &
loads+=($!)

# Samples: "seconds rss_kb" per line in $work/samples.
echo "mixed load for $minutes min (daemon pid $daemon_pid), then $idle_seconds s idle"
printf '  %6s %9s %9s %8s\n' "s" "RSS MB" "anon MB" "threads"
printf '  %6d %9.1f %9s %8d   (before the load)\n' 0 "$(awk -v k="$start_kb" 'BEGIN { print k / 1024 }')" "$(anon_mb)" \
  "$start_threads"
echo "0 $start_kb" >"$work/samples"
t0="$(date +%s)"
next=$((t0 + 10))
while (($(date +%s) < ends)); do
  sleep $((next - $(date +%s) > 0 ? next - $(date +%s) : 0))
  kb="$(rss_kb)"
  elapsed=$(($(date +%s) - t0))
  echo "$elapsed $kb" >>"$work/samples"
  printf '  %6d %9.1f %9s %8d\n' "$elapsed" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(anon_mb)" "$(threads)"
  next=$((next + 10))
done
for pid in "${loads[@]}"; do
  wait "$pid" || true
done
loads=()
load_end=$(($(date +%s) - t0))

# Idle: the connections' tasks end (kept-alive sockets, parked tasks).
idle_kb=""
for _ in $(seq 1 $((idle_seconds / 10))); do
  sleep 10
  idle_kb="$(rss_kb)"
  printf '  %6d %9.1f %9s %8d   (idle)\n' "$(($(date +%s) - t0))" "$(awk -v k="$idle_kb" 'BEGIN { print k / 1024 }')" \
    "$(anon_mb)" "$(threads)"
done

# What the load did, so that a figure of a load that failed is not taken for one.
count() { grep -c "^$1" "$2" 2>/dev/null || true; }
echo "load served: KIV plain $(count ok "$work/count-kiv-1") rounds ($(count failed "$work/count-kiv-1") failed)," \
  "KIV TLS $(count ok "$work/count-kiv-2") rounds ($(count failed "$work/count-kiv-2") failed)," \
  "HTTP $(awk '{ n += $1 } END { print n + 0 }' "$work/count-http" 2>/dev/null) requests," \
  "SNMP $(count ok "$work/count-snmp") walks ($(count failed "$work/count-snmp") failed)"
echo "summary (MB):"
awk -v end="$load_end" -v idle="${idle_kb:-0}" -v threads="$(threads)" '
  { t[NR] = $1; kb[NR] = $2; n = NR }
  # The sample nearest to second s.
  function at(s,   i, best) {
    best = 1
    for (i = 1; i <= n; i++) if ((t[i] - s) ^ 2 < (t[best] - s) ^ 2) best = i
    return kb[best] / 1024
  }
  END {
    printf "  start %.1f", kb[1] / 1024
    for (m = 10; m * 60 <= end + 5; m += 10) printf ", %d min %.1f", m, at(m * 60)
    printf ", end of load %.1f\n", kb[n] / 1024
    # Least-squares slope over the last 10 minutes of load.
    from = end - 600
    for (i = 1; i <= n; i++) if (t[i] >= from) { c++; sx += t[i]; sy += kb[i]; sxx += t[i] ^ 2; sxy += t[i] * kb[i] }
    d = c * sxx - sx * sx
    printf "  slope over the last 10 min: %+.3f MB/min\n", (d > 0 ? (c * sxy - sx * sy) / d * 60 / 1024 : 0)
    printf "  idle after the load: %.1f (%d threads)\n", idle / 1024, threads
  }' "$work/samples"

# A sanitized daemon reports its leaks when it stops.
"$root/tools/box-stop" --keep --timeout 120 "$name" | sed -n 's/^daemon exit status/  &/p' || true
if grep -q "Sanitizer" "$box_base/$name/daemon.err" 2>/dev/null; then
  echo "sanitizer report of the daemon:"
  grep -E "^(Direct|Indirect) leak|^SUMMARY" "$box_base/$name/daemon.err" | sed 's/^/  /'
  cp "$box_base/$name/daemon.err" "/tmp/$name-daemon.err"
  echo "  (the whole report: /tmp/$name-daemon.err)"
fi
rm -rf "${box_base:?}/$name"
