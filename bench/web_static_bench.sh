#!/bin/bash
# Web server figures (never a test), the box's daemon beside lighttpd in the
# same run, each figure with its ratio (daemon/lighttpd):
#   - requests per second of a static file, of a template page and of the
#     start page (its port table showing a plugged device) over 8 kept-alive
#     connections (wrk), and over 64, beyond the daemon's cap of 32 live
#     connections, with the requests that failed (socket errors, time-outs and
#     answers other than 2xx/3xx);
#   - each side's CPU time per request in those runs (user and system time of
#     the server process, all its threads, over the requests wrk completed);
#   - 500 clients that connect at once and each fetch the static file: how many
#     failed, the median and the slowest;
#   - 200 idle connections held against the daemon while a further client is
#     served.
#
#   bench/web_static_bench.sh [BUILD_DIR]     (root; wrk and lighttpd installed)
#
# Both servers run side by side in the box's namespace (the daemon on
# 192.0.2.10:80, lighttpd on 192.0.2.10:8081) and the clients run in "lan", so
# both are measured over the same veth pair. lighttpd serves the daemon's own
# answers saved as files (the template page as the daemon expanded it) and
# gets the same budget of 16 requests per kept-alive connection.
#
# Every wrk run starts clean: the client namespace reuses its TIME_WAIT
# sockets (tcp_tw_reuse), so that the connects of one run do not wait for the
# sockets an earlier run left behind and the figures measure the servers, not
# the client's connect().
#
# VYM_BENCH_SECONDS sets the seconds of each wrk run (default 5),
# VYM_BENCH_ROUNDS the turns each server takes per figure (default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
name="vym-webbench-$$"
seconds="${VYM_BENCH_SECONDS:-5}"
rounds="${VYM_BENCH_ROUNDS:-3}"
static_page=/style.css
template_page=/help/helpen.html
start_page=/start.html

work="$(mktemp -d /tmp/vym-webbench-XXXXXX)"
lighttpd_pid=""
cleanup() {
  [[ -n "$lighttpd_pid" ]] && kill "$lighttpd_pid" 2>/dev/null
  "$root/tools/box-stop" "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

VYM_BUILD_DIR="$build" "$root/tools/box-start" --name "$name" --no-forward --kickoff 5 --watchdog 600 plain >/dev/null
lan="$name-lan"
for _ in $(seq 1 300); do
  ip netns exec "$lan" curl -sf -o /dev/null --max-time 1 "http://192.0.2.10$static_page" && break
  sleep 0.1
done

ip netns exec "$lan" sysctl -qw net.ipv4.tcp_tw_reuse=1
daemon_pid="$(sed -n 's/^DAEMON_PID=\([0-9]*\):.*/\1/p' "${VYM_BOX_BASE:-/tmp/vym-box}/$name/state" | tail -n 1)"
[[ -n "$daemon_pid" ]] || { echo "no daemon pid in the box's state" >&2; exit 1; }

# A device on port 1, so that the start page's port table shows one.
"$root/tools/boxctl" "$name" plug loopback 1 1 BENCH-1 >/dev/null
for _ in $(seq 1 100); do
  ip netns exec "$lan" curl -sf "http://192.0.2.10$start_page" | grep -q BENCH-1 && break
  sleep 0.1
done

# The same answers as files for lighttpd.
for page in "$static_page" "$template_page" "$start_page"; do
  mkdir -p "$(dirname "$work/docs$page")"
  ip netns exec "$lan" curl -sf -o "$work/docs$page" "http://192.0.2.10$page"
done
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/docs"
server.bind = "192.0.2.10"
server.port = 8081
server.max-keep-alive-requests = 16
mimetype.assign = (".html" => "text/html", ".css" => "text/css")
CONF
ip netns exec "$name-box" lighttpd -D -f "$work/lighttpd.conf" &
lighttpd_pid=$!
for _ in $(seq 1 100); do
  ip netns exec "$lan" curl -sf -o /dev/null --max-time 1 "http://192.0.2.10:8081$static_page" && break
  sleep 0.1
done

# The CPU time of a process and all its threads, in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# "<requests/s> <failed requests> <server CPU µs per request>" of one wrk run
# against the server process $3.
wrk_run() {
  local before after
  before="$(cpu_ticks "$3")"
  ip netns exec "$lan" wrk -t2 -c"$2" -d"${seconds}s" -H "Connection: keep-alive" "$1" >"$work/wrk.out"
  after="$(cpu_ticks "$3")"
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { requests = $1 }
    /Requests\/sec/ { rps = $2 }
    /Socket errors/ { gsub(",", ""); failed += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx/ { failed += $5 }
    END { printf "%s %d %.1f\n", rps, failed, (requests > 0 ? ticks * 1e6 / hz / requests : 0) }' "$work/wrk.out"
}

# One line per page and connection count: both servers and their ratio. The
# two take turns, rounds times, and each shows its median rate and all its
# failed requests, so that a busy machine's swings hit both alike.
compare() {
  local label="$1" page="$2" conns="$3" box="" lighttpd=""
  for _ in $(seq 1 "$rounds"); do
    box+="$(wrk_run "http://192.0.2.10$page" "$conns" "$daemon_pid");"
    lighttpd+="$(wrk_run "http://192.0.2.10:8081$page" "$conns" "$lighttpd_pid");"
  done
  awk -v label="$label" -v c="$conns" -v a="$box" -v b="$lighttpd" '
    # The median of field k of the runs in list; failed[0] sums their failures.
    function median(list, k, failed,   n, i, j, t, v, r) {
      n = split(list, r, ";") - 1
      for (i = 1; i <= n; i++) { split(r[i], t, " "); v[i] = t[k]; failed[0] += t[2] }
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t[0] = v[j]; v[j] = v[j - 1]; v[j - 1] = t[0] }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    BEGIN {
      x = median(a, 1, fx); y = median(b, 1, fy)
      printf "  %-26s %2d conns: daemon %7.0f/s %5.1f us CPU/req (%d failed)  lighttpd %7.0f/s %5.1f us CPU/req (%d failed)  ratio %.2f\n",
        label, c, x, median(a, 3, none), fx[0], y, median(b, 3, none), fy[0], (y > 0 ? x / y : 0) }'
}

echo "kept-alive requests, ${rounds} rounds of ${seconds} s each (median):"
for conns in 8 64; do
  compare "static $static_page" "$static_page" "$conns"
  compare "template $template_page" "$template_page" "$conns"
  compare "template $start_page" "$start_page" "$conns"
done

# 500 clients connect at once, then each sends its request and reads the
# answer to the server's close.
burst() {
  ip netns exec "$lan" python3 - "$1" "$static_page" <<'PY'
import selectors, socket, sys, time
port, page = int(sys.argv[1]), sys.argv[2]
count, limit = 500, 10.0
request = f"GET {page} HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: close\r\n\r\n".encode()
sel = selectors.DefaultSelector()
start = time.monotonic()
state = {}
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("192.0.2.10", port))
    state[s] = [False, b""]
    sel.register(s, selectors.EVENT_WRITE)
times, failed = [], 0
while state and time.monotonic() - start < limit:
    for key, events in sel.select(timeout=0.5):
        s = key.fileobj
        sent, got = state[s]
        try:
            if not sent:
                s.send(request)
                state[s][0] = True
                sel.modify(s, selectors.EVENT_READ)
                continue
            data = s.recv(65536)
        except OSError:
            data, got = b"", b""
        if data:
            state[s][1] = got + data
            continue
        sel.unregister(s)
        s.close()
        del state[s]
        if got.startswith(b"HTTP/1.1 200"):
            times.append(time.monotonic() - start)
        else:
            failed += 1
failed += len(state)
times.sort()
median = times[len(times) // 2] * 1000 if times else 0
slowest = times[-1] * 1000 if times else 0
print(f"{len(times)} served, {failed} failed, median {median:.0f} ms, slowest {slowest:.0f} ms")
PY
}
echo "500 clients connecting at once, $static_page each:"
echo "  daemon   $(burst 80)"
echo "  lighttpd $(burst 8081)"

# 200 idle connections, then one more client. At the cap of live connections
# a waiting client takes the place of one that has sent nothing for a while.
ip netns exec "$lan" python3 - <<'PY'
import socket, time, urllib.request
idle = []
for _ in range(200):
    s = socket.create_connection(("192.0.2.10", 80), timeout=2)
    idle.append(s)
time.sleep(0.5)
start = time.monotonic()
try:
    body = urllib.request.urlopen("http://192.0.2.10/", timeout=10).read()
    result = f"served in {(time.monotonic() - start) * 1000:.0f} ms ({len(body)} bytes)"
except Exception as e:
    result = f"not served ({e.__class__.__name__})"
open_count = 0
for s in idle:
    s.setblocking(False)
    try:
        open_count += 0 if s.recv(1) == b"" else 1
    except BlockingIOError:
        open_count += 1
    except OSError:
        pass
print(f"200 idle connections: {open_count} still open; a further client {result}")
PY
