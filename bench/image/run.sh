#!/usr/bin/env bash
# The picture route beside nginx, in one run: wrk GETs of one 100 KB
# photograph at a fixed concurrency, first from the service
# (/img/clockin/202401/photo.jpg), then from nginx serving the same folder
# with one worker process per core. Prints one table (requests/s, p50 and
# p99 latency, the service's share of nginx's rate) and keeps it in
# $BENCH_RUN_DIR/report.md.
#
#   ABSENSI_MARIADB_PORT=33073 BENCH_RUN_DIR=/tmp/absensi-bench-image \
#     bench/image/run.sh --server build-release/bin/absensi-server \
#     --base-port 18140
#
# Options: --server BINARY (build-release/bin/absensi-server), --duration S
# (10), --warmup S (2), --connections C (64), --threads T (min(4, cores)),
# --size BYTES (102400), --base-port P (18140: the service listens on P,
# nginx on P+1).
#
# The service needs its database to start: the checkout's own MariaDB
# (scripts/mariadb, port ABSENSI_MARIADB_PORT) is started if needed, with a
# database and user of the benchmark's own; nothing is read from it. nginx
# runs with Debian's stock http settings (sendfile on, tcp_nopush on) but no
# access log, since the service writes none either, and etag off.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUN=${BENCH_RUN_DIR:-/tmp/absensi-bench-image}
CORES=$(nproc)

SERVER="$ROOT/build-release/bin/absensi-server"
DURATION=10
WARMUP=2
CONNECTIONS=64
THREADS=$((CORES < 4 ? CORES : 4))
SIZE=102400
BASE_PORT=18140

while (($#)); do
  case "$1" in
    --server) SERVER=$2; shift ;;
    --duration) DURATION=$2; shift ;;
    --warmup) WARMUP=$2; shift ;;
    --connections) CONNECTIONS=$2; shift ;;
    --threads) THREADS=$2; shift ;;
    --size) SIZE=$2; shift ;;
    --base-port) BASE_PORT=$2; shift ;;
    *) echo "usage: ${0##*/} [--server BINARY] [--duration S] [--warmup S]" \
         "[--connections C] [--threads T] [--size BYTES] [--base-port P]" >&2
       exit 2 ;;
  esac
  shift
done
[[ -x "$SERVER" ]] || { echo "run.sh: no server binary at $SERVER" >&2; exit 1; }
SERVER=$(cd "$(dirname "$SERVER")" && pwd)/$(basename "$SERVER")
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] ||
    { echo "run.sh: $tool is missing: run scripts/setup" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

SERVER_PORT=$BASE_PORT
NGINX_PORT=$((BASE_PORT + 1))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

rm -rf "$RUN/pictures" "$RUN/server" "$RUN/nginx"
mkdir -p "$RUN/pictures/clockin/202401" "$RUN/server" "$RUN/nginx"
chmod 755 "$RUN" "$RUN/pictures" "$RUN/pictures/clockin" "$RUN/pictures/clockin/202401"
photo="$RUN/pictures/clockin/202401/photo.jpg"
{ printf '\xff\xd8\xff\xe0'; head -c $((SIZE - 4)) /dev/urandom; } >"$photo"
chmod 644 "$photo"
cp "$photo" "$RUN/pictures/placeholder.jpg"

db_port=${ABSENSI_MARIADB_PORT:-33061}
cat >"$RUN/server/config.yaml" <<EOF
DBuser: "absensi_bench"
DBpass: "bench-$(id -u)-image"
DBhost: "127.0.0.1"
DBport: "$db_port"
DBname: "absensi_bench"
clockInFolder: "$RUN/pictures/clockin/"
clockOutFolder: "$RUN/pictures/clockin/"
cutiFolder: "$RUN/pictures/clockin/"
ijinFolder: "$RUN/pictures/clockin/"
notFoundImage: "$RUN/pictures/placeholder.jpg"
EOF
# The settings of the caller's environment would override the file, for the
# database user created here as for the server.
unset DBUSER DBPASS DBHOST DBPORT DBNAME CLOCKINFOLDER CLOCKOUTFOLDER \
  CUTIFOLDER IJINFOLDER NOTFOUNDIMAGE
# The settings reader built beside the server, rather than a tree of its own.
if [[ -x "$(dirname "$SERVER")/absensi-config" ]]; then
  export ABSENSI_CONFIG_TOOL="$(dirname "$SERVER")/absensi-config"
fi
"$ROOT/scripts/mariadb" start --config "$RUN/server/config.yaml" >&2

cat >"$RUN/nginx/nginx.conf" <<EOF
worker_processes $CORES;
daemon off;
pid $RUN/nginx/nginx.pid;
error_log $RUN/nginx/error.log;
events { worker_connections 1024; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  access_log off;
  etag off;
  types { image/jpeg jpg; }
  default_type application/octet-stream;
  client_body_temp_path $RUN/nginx/body;
  proxy_temp_path $RUN/nginx/proxy;
  fastcgi_temp_path $RUN/nginx/fastcgi;
  uwsgi_temp_path $RUN/nginx/uwsgi;
  scgi_temp_path $RUN/nginx/scgi;
  server { listen 127.0.0.1:$NGINX_PORT; root $RUN/pictures/clockin; }
}
EOF

wait_for() {
  local url=$1
  for _ in $(seq 200); do
    curl -sf -o /dev/null "$url" && return 0
    sleep 0.05
  done
  echo "run.sh: nothing answers $url" >&2
  return 1
}

# Runs wrk against $1 and prints "req/s p50 p99" (latencies in ms).
measure() {
  local url=$1 out
  wrk -t "$THREADS" -c "$CONNECTIONS" -d "${WARMUP}s" "$url" >/dev/null
  out=$(wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$url")
  echo "$out" >>"$RUN/wrk.log"
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "run.sh: errors against $url:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000
      if (v ~ /ms$/) return v + 0
      if (v ~ /s$/) return v * 1000
      return v
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /^Requests\/sec:/ { rate = $2 }
    END { printf "%.0f %.2f %.2f\n", rate, p50, p99 }' <<<"$out"
}

: >"$RUN/wrk.log"
results=()

(cd "$RUN/server" && exec env PORT="$SERVER_PORT" "$SERVER" 2>"$RUN/server/stderr.log") &
pids+=($!)
server_url="http://127.0.0.1:$SERVER_PORT/img/clockin/202401/photo.jpg"
wait_for "$server_url"
cmp -s <(curl -s "$server_url") "$photo" || { echo "run.sh: the service answers other bytes" >&2; exit 1; }
results+=("service $(measure "$server_url")")
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()

"$NGINX" -e "$RUN/nginx/error.log" -p "$RUN/nginx" -c "$RUN/nginx/nginx.conf" &
pids+=($!)
nginx_url="http://127.0.0.1:$NGINX_PORT/202401/photo.jpg"
wait_for "$nginx_url"
cmp -s <(curl -s "$nginx_url") "$photo" || { echo "run.sh: nginx answers other bytes" >&2; exit 1; }
results+=("nginx $(measure "$nginx_url")")

{
  echo "GET of a $SIZE-byte photograph, $CONNECTIONS connections, $THREADS wrk threads," \
    "${DURATION}s, $CORES cores (nginx: $CORES worker processes)"
  echo
  echo "| target | requests/s | p50 ms | p99 ms |"
  echo "|---|---|---|---|"
  for row in "${results[@]}"; do
    read -r name rate p50 p99 <<<"$row"
    echo "| $name | $rate | $p50 | $p99 |"
  done
  read -r _ ours _ <<<"${results[0]}"
  read -r _ theirs _ <<<"${results[1]}"
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "\nservice / nginx requests/s: %.2f\n", a / b }'
} | tee "$RUN/report.md"
