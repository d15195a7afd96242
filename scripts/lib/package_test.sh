#!/usr/bin/env bash
# Checks of the Debian package, made by cpack from an existing build tree
# (package_test.sh [TREE], default build/): its files and maintainer
# scripts, its library dependencies, lintian, the systemd unit
# (systemd-analyze verify and security), and the unpacked server started
# the way the unit starts it, with a settings file written as the README
# says, until it answers, logs in and stores a photograph below its state
# directory. Needs the private MariaDB running and ABSENSI_DB_HOST and
# ABSENSI_DB_PORT naming it, as scripts/test sets them.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$ROOT/scripts/lib/common.sh"

tree=${1:-$ROOT/build}
[[ -f "$tree/CPackConfig.cmake" ]] || die "no configured build tree in $tree"
for variable in ABSENSI_DB_HOST ABSENSI_DB_PORT; do
  [[ -n "${!variable:-}" ]] || die "$variable is not set (run through scripts/test)"
done
if ! "$ROOT/scripts/mariadb" status >/dev/null; then
  die "the private MariaDB is not running; start it with scripts/mariadb start"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/absensi-package.XXXXXX")
db=package_check_$$
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  mariadb_admin -e "DROP DATABASE IF EXISTS $db;
    DROP USER IF EXISTS $(sql_string "$db")@$(sql_string "$ABSENSI_DB_HOST")" || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAIL %s\n' "$*" >&2
  failures=$((failures + 1))
}
# expect NAME WANT GOT
expect() {
  [[ "$3" == "$2" ]] || fail "$(printf '%s:\nwant [%s]\ngot  [%s]' "$1" "$2" "$3")"
}

# --- The package ------------------------------------------------------------
if ! (cd "$tree" && cpack -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  die "cpack failed"
fi
package=$(find "$scratch/out" -maxdepth 1 -name 'absensi-server_*_*.deb' -print -quit)
[[ -n "$package" ]] || die "cpack made no absensi-server_*.deb"

# Every entry with its mode and owner; nothing else, and no config.yaml.
expect "files of the package" "$(
  cat <<'EOF'
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/absensi-server/
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/absensi-server
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/absensi-server.service
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/absensi-server/
-rw-r--r-- root/root ./usr/share/absensi-server/config.example.yaml
drwxr-xr-x root/root ./usr/share/absensi-server/db/
-rw-r--r-- root/root ./usr/share/absensi-server/db/demo.sql
-rw-r--r-- root/root ./usr/share/absensi-server/db/schema.sql
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/absensi-server/
-rw-r--r-- root/root ./usr/share/doc/absensi-server/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/absensi-server/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/absensi-server.8.gz
EOF
)" "$(dpkg-deb --contents "$package" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k 3)"

expect "control files" "$(printf '%s\n' ./control ./md5sums ./postinst ./postrm ./prerm)" \
  "$(dpkg-deb --ctrl-tarfile "$package" | tar -t | LC_ALL=C sort)"
for script in postinst prerm postrm; do
  expect "$script is the packaging's own" "$(cat "$ROOT/packaging/$script")" \
    "$(dpkg-deb --ctrl-tarfile "$package" | tar -xO "./$script")"
done

# Dependencies: adduser for the maintainer scripts, and for every shared
# library the binary needs, the package that holds it on this machine, with
# a lowest version; no development package.
depends=$(dpkg-deb --field "$package" Depends)
declare -A depended=()
while read -r name version; do
  depended[$name]=$version
done < <(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/ \((.*)\)$/ \1/')
[[ -v depended[adduser] ]] || fail "Depends lacks adduser: $depends"
binary_tmp="$scratch/binary"
dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/bin/absensi-server >"$binary_tmp"
needed=$(readelf --dynamic "$binary_tmp" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
[[ -n "$needed" ]] || fail "the binary needs no shared library?"
# Only the copy of this machine's own architecture counts: a 32-bit libc
# installed beside it holds libraries of the same names.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for library in $needed; do
  owner=$(dpkg-query --search "*/$multiarch/$library" 2>/dev/null | head -n 1 | sed -E 's/[:,].*//') || true
  if [[ -z "$owner" ]]; then
    fail "no installed package holds $library"
  elif [[ ! -v depended[$owner] ]]; then
    fail "Depends lacks $owner (for $library): $depends"
  elif [[ "${depended[$owner]}" != ">= "* ]]; then
    fail "Depends names $owner without a lowest version: $depends"
  fi
done
for name in "${!depended[@]}"; do
  [[ "$name" != *-dev ]] || fail "Depends names a development package: $name"
done

if ! lintian --fail-on error "$package" >"$scratch/lintian.log" 2>&1; then
  fail "lintian reports errors: $(grep -v 'running with root' "$scratch/lintian.log")"
fi

# --- The unit ---------------------------------------------------------------
root="$scratch/root"
dpkg -x "$package" "$root"
unit="$root/usr/lib/systemd/system/absensi-server.service"
# unit_values KEY: the unit's values of KEY, one a line.
unit_values() { sed -nE "s/^$1=(.*)$/\1/p" "$unit"; }
exec_start=$(unit_values ExecStart)
working_directory=$(unit_values WorkingDirectory)
expect "ExecStart" /usr/bin/absensi-server "$exec_start"
expect "WorkingDirectory" /etc/absensi-server "$working_directory"
expect "StateDirectory" absensi-server "$(unit_values StateDirectory)"

if command -v systemd-analyze >/dev/null; then
  # verify checks that the binary exists: a copy of the unit names the
  # unpacked one. The manual page is in the file list above, not installed.
  mkdir -p "$scratch/verify"
  sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$scratch/verify/absensi-server.service"
  verified=$(systemd-analyze verify --man=no "$scratch/verify/absensi-server.service" 2>&1) ||
    fail "systemd-analyze verify failed: $verified"
  [[ -z "$verified" ]] || fail "systemd-analyze verify complains: $verified"
  # Exposure is reported from 0.0 to 10.0; the threshold is in tenths.
  if ! security=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1); then
    fail "systemd-analyze security: exposure above 2.0: $(tail -n 1 <<<"$security")"
  fi
  note "$(grep 'Overall exposure level' <<<"$security")"
else
  note "systemd-analyze is not installed: the unit is not verified"
fi

# --- The unpacked server, started as the unit starts it ---------------------
# The database and its account as the README makes them, with the SQL files
# of the package: the service's account may only read, add and change rows
# and call the distance function.
db_pass=$(random_secret)
account="$(sql_string "$db")@$(sql_string "$ABSENSI_DB_HOST")"
mariadb_admin --skip-print-query-on-error <<EOF
CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER $account IDENTIFIED BY $(sql_string "$db_pass");
GRANT SELECT, INSERT, UPDATE, EXECUTE ON $db.* TO $account;
EOF
mariadb_admin --database="$db" <"$root/usr/share/absensi-server/db/schema.sql"
mariadb_admin --database="$db" <"$root/usr/share/absensi-server/db/demo.sql"

# The settings file and the key file as the README writes them, then moved
# into the scratch root and onto this database.
settings="$root$working_directory/config.yaml"
# shellcheck disable=SC2016 # the README's sed, quoted as it is there
(
  umask 027
  sed -e "s|change-me-db-password|$db_pass|" \
    -e "s|change-me-secret-key|$(openssl rand -hex 32)|" \
    -e 's|^DBport: 33061$|DBport: 3306|' \
    -e 's|"\.local/keys/|"/etc/absensi-server/|' \
    -e 's|"\.local/|"/var/lib/absensi-server/|' \
    "$root/usr/share/absensi-server/config.example.yaml" |
    sed -e "s|\"/etc/absensi-server/|\"$root/etc/absensi-server/|" \
      -e "s|\"/var/lib/absensi-server/|\"$root/var/lib/absensi-server/|" \
      -e "s|^DBuser: .*|DBuser: \"$db\"|" \
      -e "s|^DBhost: .*|DBhost: \"$ABSENSI_DB_HOST\"|" \
      -e "s|^DBport: .*|DBport: \"$ABSENSI_DB_PORT\"|" \
      -e "s|^DBname: .*|DBname: \"$db\"|" >"$settings"
  openssl genrsa -traditional -out "$root$working_directory/private.pem" 2048 2>/dev/null
)
# What systemd makes of StateDirectory= before the start.
install -d -m "$(unit_values StateDirectoryMode)" "$root/var/lib/absensi-server"

# As root, the server runs as a user of its own, like the unit's, without
# capabilities or a way to gain privileges: the settings and the key file
# stay root's, readable through their group as the README leaves them, and
# the state directory is the user's. Any other user runs it as itself.
launcher=()
if ((EUID == 0)); then
  service_id=
  for id in $(seq 61000 61999); do
    if ! getent passwd "$id" >/dev/null && ! getent group "$id" >/dev/null; then
      service_id=$id
      break
    fi
  done
  [[ -n "$service_id" ]] || die "no free user id for the server"
  chmod 0755 "$scratch"
  chgrp "$service_id" "$settings" "$root$working_directory/private.pem"
  chown "$service_id:$service_id" "$root/var/lib/absensi-server"
  launcher=(setpriv --reuid="$service_id" --regid="$service_id" --clear-groups
    --no-new-privs --inh-caps=-all --bounding-set=-all)
  "${launcher[@]}" test -x "$root$exec_start" ||
    die "an unprivileged user cannot reach $scratch; set TMPDIR to a folder open to all"
fi
chmod 0640 "$settings" "$root$working_directory/private.pem"

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
  console.log(s.address().port); s.close(); });')
# The unit's environment and nothing else, the port moved to a free one; its
# working directory and umask.
mapfile -t unit_env < <(unit_values Environment)
(
  cd "$root$working_directory"
  umask "$(unit_values UMask)"
  exec "${launcher[@]}" env -i "${unit_env[@]}" "PORT=$port" "$root$exec_start"
) 2>"$scratch/server.log" &
server_pid=$!

# post QUERY: the answer of POST /query.
post() {
  curl --silent --show-error --max-time 10 -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$port/query"
}
answer=
for _ in $(seq 100); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    break
  fi
  if answer=$(post '{"query":"{ __typename }"}' 2>/dev/null); then
    break
  fi
  sleep 0.1
done
expect "the unpacked server answers { __typename }" '{"data":{"__typename":"Query"}}' "$answer"

if [[ "$answer" == *Query* ]]; then
  login=$(post '{"query":"mutation { loginAttendance(email: \"budi@example.com\", id_google_sign_in: \"100000000000000000001\") { staff_id token } }"}')
  token=$(sed -nE 's/.*"token":"([^"]*)".*/\1/p' <<<"$login")
  [[ -n "$token" ]] || fail "login with the key file of the settings: $login"

  distance=$(post '{"query":"{ queryCheckDistance(M_StaffID: \"1\", M_CompanyID: \"1\", CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { status selfie } }"}')
  expect "distance check at the office" \
    '{"data":{"queryCheckDistance":{"status":"OK","selfie":"FALSE"}}}' "$distance"

  photo=$(head -c 600 /dev/urandom | base64 -w 0)
  clock_in=$(post "{\"query\":\"mutation (\$photo: String, \$token: String!) { mutationClockInAttendance(T_TransactionM_StaffID: \\\"1\\\", T_TransactionM_CompanyID: \\\"1\\\", T_TransactionCurrentLatitude: \\\"-6.2\\\", T_TransactionCurrentLongitude: \\\"106.8\\\", T_TransactionCurrentDistance: \\\"150\\\", T_TransactionSelfiePhoto: \$photo, token: \$token, isSelfie: \\\"TRUE\\\") { status } }\",\"variables\":{\"photo\":\"data:image/jpeg;base64,$photo\",\"token\":\"$token\"}}")
  expect "clock-in with a photograph" '{"data":{"mutationClockInAttendance":{"status":"OK"}}}' "$clock_in"
  stored=$(find "$root/var/lib/absensi-server/documents/selfie_attachment" -type f -name '*.jpg' 2>/dev/null)
  if [[ -z "$stored" || "$stored" == *$'\n'* ]]; then
    fail "one photograph below the state directory, found: [$stored]"
  else
    month=$(basename "$(dirname "$stored")")
    served=$(curl --silent --max-time 10 "http://127.0.0.1:$port/img/clockin/$month/$(basename "$stored")" | base64 -w 0)
    expect "the photograph served back" "$photo" "$served"
    expect "the photograph's mode, after the unit's umask" 640 "$(stat -c %a "$stored")"
  fi
fi

# The log goes to standard error, the journal's input under the unit.
grep -q "connect to http://localhost:$port/ for GraphQL playground" "$scratch/server.log" ||
  fail "no start-up line on standard error: $(cat "$scratch/server.log")"

# systemctl stop sends SIGTERM; the process ends by it, which systemd counts
# as a clean stop.
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
expect "ended by SIGTERM" 143 "$status"

if ((failures)); then
  echo "package_test: $failures failed" >&2
  exit 1
fi
