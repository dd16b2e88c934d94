#!/bin/bash
# Web server figures (never a test): requests per second of a static page over
# 8 kept-alive connections (wrk) from the box's daemon and from lighttpd
# serving the same file in the same run, with their ratio; then 200 idle
# connections held against the daemon while a further client is served.
#
#   bench/web_static_bench.sh [BUILD_DIR]     (root; wrk and lighttpd installed)
#
# Both servers run side by side in the box's namespace (the daemon on
# 192.0.2.10:80, lighttpd on 192.0.2.10:8081) and wrk runs in "lan", so both
# are measured over the same veth pair. lighttpd gets the same budget of 16
# requests per kept-alive connection.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
name="vym-webbench-$$"
seconds=5
page=/help/helpen.html

work="$(mktemp -d /tmp/vym-webbench-XXXXXX)"
lighttpd_pid=""
cleanup() {
  [[ -n "$lighttpd_pid" ]] && kill "$lighttpd_pid" 2>/dev/null
  "$root/tools/box-stop" "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

VYM_BUILD_DIR="$build" "$root/tools/box-start" --name "$name" --no-forward --kickoff 5 --watchdog 300 plain >/dev/null
lan="$name-lan"
for _ in $(seq 1 300); do
  ip netns exec "$lan" curl -sf -o /dev/null --max-time 1 "http://192.0.2.10$page" && break
  sleep 0.1
done

# The same file for lighttpd.
mkdir -p "$work/docs/help"
ip netns exec "$lan" curl -sf -o "$work/docs$page" "http://192.0.2.10$page"
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/docs"
server.bind = "192.0.2.10"
server.port = 8081
server.max-keep-alive-requests = 16
mimetype.assign = (".html" => "text/html")
CONF
ip netns exec "$name-box" lighttpd -D -f "$work/lighttpd.conf" &
lighttpd_pid=$!
sleep 0.5

rps() {
  ip netns exec "$lan" wrk -t2 -c8 -d"${seconds}s" -H "Connection: keep-alive" "$1" |
    awk '/Requests\/sec/ {print $2}'
}
box_rps=$(rps "http://192.0.2.10$page")
lighttpd_rps=$(rps "http://192.0.2.10:8081$page")
echo "static page $page, 8 kept-alive connections, ${seconds} s each:"
echo "  daemon   $box_rps requests/s"
echo "  lighttpd $lighttpd_rps requests/s"
awk -v a="$box_rps" -v b="$lighttpd_rps" 'BEGIN { if (b > 0) printf "  ratio    %.2f (daemon/lighttpd)\n", a / b }'

# 200 idle connections, then one more client. Connections beyond the cap of
# live connections are closed at once; idle ones end after their wait.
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
    result = f"not served ({e.__class__.__name__}: the connection cap was reached)"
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
