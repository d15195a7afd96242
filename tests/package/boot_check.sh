#!/usr/bin/env bash
# Run by hand, as root: boots a Debian 12 container whose PID 1 is systemd
# (systemd-nspawn), installs the package there with apt as an operator
# would, and follows the README's "Running as a service" against the
# checkout's private MariaDB. Checks what only a real systemd shows: the
# service started by systemctl inside its whole sandbox answers, logs in
# and stores a photograph in its state directory; it is started again after
# a crash and after an upgrade, stops cleanly, and a purge removes its
# enable link but keeps the settings and the photographs.
#
#   tests/package/boot_check.sh [PACKAGE]   (default: scripts/package's)
#
# Needs debootstrap, systemd-container (systemd-nspawn) and Debian's mirror;
# the container's root is made once in .local/package-rootfs and copied for
# each run. The container shares this machine's network; the service
# listens on a free port of its loopback. About a minute.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"

((EUID == 0)) || die "run as root: it boots a container"
for command in debootstrap systemd-nspawn nsenter node curl; do
  command -v "$command" >/dev/null || die "$command is not installed"
done
package=${1:-$(find "$ROOT/build-package" -maxdepth 1 -name 'absensi-server_*.deb' -print -quit 2>/dev/null)}
[[ -f "$package" ]] || die "no package; build one with scripts/package"
"$ROOT/scripts/mariadb" status >/dev/null || die "start the private MariaDB first (scripts/mariadb start)"

base="$ROOT/.local/package-rootfs"
if [[ ! -f "$base/.complete" ]]; then
  rm -rf "$base"
  note "making the container's root in $base (once)"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,curl,openssl,ca-certificates \
    bookworm "$base" http://deb.debian.org/debian >"$ROOT/.local/package-rootfs.log"
  touch "$base/.complete"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/absensi-boot.XXXXXX")
db=boot_check_$$
account="$(sql_string "$db")@'127.0.0.1'"
nspawn_pid=
pid1=
cleanup() {
  if [[ -n "$nspawn_pid" ]]; then
    # Halted from inside; a container that does not halt within 30 seconds
    # is ended by nspawn's second SIGTERM.
    [[ -z "$pid1" ]] || nsenter --target "$pid1" --all systemctl poweroff --no-block 2>/dev/null || true
    for _ in $(seq 60); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    sleep 1
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  mariadb_admin -e "DROP DATABASE IF EXISTS $db; DROP USER IF EXISTS $account" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAIL %s\n' "$*" >&2
  failures=$((failures + 1))
}
expect() { # expect NAME WANT GOT
  [[ "$3" == "$2" ]] || fail "$(printf '%s:\nwant [%s]\ngot  [%s]' "$1" "$2" "$3")"
}

cp -a "$base" "$scratch/root"
cp "$package" "$scratch/root/root/absensi-server.deb"
echo absensi-boot >"$scratch/root/etc/hostname"
systemd-nspawn --keep-unit --register=no --console=passive -D "$scratch/root" -b \
  >"$scratch/nspawn.log" 2>&1 &
nspawn_pid=$!
# The container's PID 1, once it is systemd, and until systemd has started
# every unit.
pid1=
state=
for _ in $(seq 120); do
  if [[ -z "$pid1" ]]; then
    child=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ' || true)
    [[ -n "$child" && "$(cat "/proc/$child/comm" 2>/dev/null)" == systemd ]] && pid1=$child
  fi
  if [[ -n "$pid1" ]]; then
    state=$(nsenter --target "$pid1" --all systemctl is-system-running 2>/dev/null || true)
    [[ "$state" == running || "$state" == degraded ]] && break
  fi
  sleep 0.5
done
[[ "$state" == running || "$state" == degraded ]] ||
  die "the container's systemd did not come up (${state:-no PID 1}): $(cat "$scratch/nspawn.log")"
# inside COMMAND...: runs COMMAND in the container.
inside() { nsenter --target "$pid1" --all "$@"; }

# The database and its account as the README makes them, on the private
# instance instead of one inside the container.
db_pass=$(random_secret)
mariadb_admin --skip-print-query-on-error <<EOF
CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER $account IDENTIFIED BY $(sql_string "$db_pass");
GRANT SELECT, INSERT, UPDATE, EXECUTE ON $db.* TO $account;
EOF
mariadb_admin --database="$db" <"$ROOT/db/schema.sql"
mariadb_admin --database="$db" <"$ROOT/db/demo.sql"

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
  console.log(s.address().port); s.close(); });')

note "installing the package in the container"
inside env DEBIAN_FRONTEND=noninteractive bash -c \
  'apt-get update -q && apt-get install -y -q /root/absensi-server.deb' >"$scratch/apt.log" 2>&1 ||
  die "apt install failed: $(tail -n 20 "$scratch/apt.log")"
expect "the service's user" /var/lib/absensi-server \
  "$(inside getent passwd absensi-server | cut -d: -f6)"
expect "installed, neither enabled nor started" "disabled inactive" \
  "$(inside systemctl is-enabled absensi-server || true) $(inside systemctl is-active absensi-server || true)"

# The README's settings, pointed at the private instance, and a drop-in
# with the free port.
# shellcheck disable=SC2016 # the README's sed, quoted as it is there
inside env db_pass="$db_pass" db="$db" db_port="$MARIADB_PORT" port="$port" bash -e -s <<'EOF'
cd /etc/absensi-server
umask 027
sed -e "s|change-me-db-password|$db_pass|" \
    -e "s|change-me-secret-key|$(openssl rand -hex 32)|" \
    -e 's|^DBport: 33061$|DBport: 3306|' \
    -e 's|"\.local/keys/|"/etc/absensi-server/|' \
    -e 's|"\.local/|"/var/lib/absensi-server/|' \
    /usr/share/absensi-server/config.example.yaml >config.yaml
sed -i -e "s|^DBport: .*|DBport: $db_port|" -e "s|^DBuser: .*|DBuser: \"$db\"|" \
  -e "s|^DBname: .*|DBname: \"$db\"|" config.yaml
openssl genrsa -traditional -out private.pem 2048 2>/dev/null
chgrp absensi-server config.yaml private.pem
chmod 640 config.yaml private.pem
mkdir -p /etc/systemd/system/absensi-server.service.d
printf '[Service]\nEnvironment=PORT=%s\n' "$port" >/etc/systemd/system/absensi-server.service.d/port.conf
systemctl daemon-reload
systemctl enable --now absensi-server 2>/dev/null
EOF

post() {
  curl --silent --show-error --max-time 10 -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$port/query"
}
# answers: waits until the service answers { __typename }.
answers() {
  local answer=
  for _ in $(seq 100); do
    answer=$(post '{"query":"{ __typename }"}' 2>/dev/null) && break
    sleep 0.1
  done
  echo "$answer"
}
main_pid() { inside systemctl show --property=MainPID --value absensi-server; }

expect "the started service answers" '{"data":{"__typename":"Query"}}' "$(answers)"
login=$(post '{"query":"mutation { loginAttendance(email: \"budi@example.com\", id_google_sign_in: \"100000000000000000001\") { token } }"}')
token=$(sed -nE 's/.*"token":"([^"]*)".*/\1/p' <<<"$login")
[[ -n "$token" ]] || fail "login: $login"
photo=$(head -c 600 /dev/urandom | base64 -w 0)
clock_in=$(post "{\"query\":\"mutation (\$photo: String, \$token: String!) { mutationClockInAttendance(T_TransactionM_StaffID: \\\"1\\\", T_TransactionM_CompanyID: \\\"1\\\", T_TransactionCurrentLatitude: \\\"-6.2\\\", T_TransactionCurrentLongitude: \\\"106.8\\\", T_TransactionCurrentDistance: \\\"150\\\", T_TransactionSelfiePhoto: \$photo, token: \$token, isSelfie: \\\"TRUE\\\") { status } }\",\"variables\":{\"photo\":\"data:image/jpeg;base64,$photo\",\"token\":\"$token\"}}")
expect "clock-in with a photograph" '{"data":{"mutationClockInAttendance":{"status":"OK"}}}' "$clock_in"
stored=$(inside find /var/lib/absensi-server/documents -name '*.jpg' -printf '%P %u:%g %m\n')
expect "the photograph, its owner and mode" \
  "selfie_attachment/$(date +%Y%m)/clockin_k001_ absensi-server:absensi-server 640" \
  "$(sed -E 's/clockin_k001_[^ ]*/clockin_k001_/' <<<"$stored")"
inside journalctl -u absensi-server -o cat | grep -q "connect to http://localhost:$port/ for GraphQL playground" ||
  fail "no start-up line in the journal"
inside systemd-analyze security --threshold=20 absensi-server >"$scratch/security.log" 2>&1 ||
  fail "exposure above 2.0: $(tail -n 1 "$scratch/security.log")"
note "$(grep 'Overall exposure' "$scratch/security.log")"

# The settings folder is read-only to the service but watched all the same.
inside sed -i 's|^tokenExpiration: .*|tokenExpiration: 60|' /etc/absensi-server/config.yaml
sleep 1
inside journalctl -u absensi-server -o cat | grep -q "config file changed /etc/absensi-server/config.yaml" ||
  fail "no reload of the changed settings in the journal"

before=$(main_pid)
inside systemctl kill --kill-who=main --signal=SIGSEGV absensi-server
sleep 6 # RestartSec=5s
expect "a crash is followed by a restart" "1 yes" \
  "$(inside systemctl show --property=NRestarts --value absensi-server) $([[ "$(main_pid)" != "$before" ]] && echo yes)"
expect "answers after the restart" '{"data":{"__typename":"Query"}}' "$(answers)"

before=$(main_pid)
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall /root/absensi-server.deb \
  >>"$scratch/apt.log" 2>&1 || fail "reinstall failed"
[[ "$(main_pid)" != "$before" && "$(main_pid)" != 0 ]] || fail "the upgrade did not restart the service"
expect "answers after the upgrade" '{"data":{"__typename":"Query"}}' "$(answers)"

inside systemctl stop absensi-server
expect "a clean stop" "inactive success" \
  "$(inside systemctl show --property=ActiveState --value absensi-server) $(inside systemctl show --property=Result --value absensi-server)"

inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q absensi-server >>"$scratch/apt.log" 2>&1 ||
  fail "purge failed"
inside test ! -e /etc/systemd/system/multi-user.target.wants/absensi-server.service ||
  fail "the purge left the enable link"
inside test -f /etc/absensi-server/config.yaml -a -f /etc/absensi-server/private.pem ||
  fail "the purge removed the operator's settings"
[[ -n "$(inside find /var/lib/absensi-server -name '*.jpg')" ]] || fail "the purge removed the photographs"

if ((failures)); then
  echo "boot_check: $failures failed" >&2
  exit 1
fi
echo "boot_check: the package installs, runs under systemd and purges as it should"
