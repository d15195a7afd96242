#!/usr/bin/env bash
# Checks of the scripts' own logic: how a settings value is read (through
# the service's own reader, so that the database user is created with the
# password the service logs in with), and that values from a settings file
# reach SQL only as literals. The second part needs the
# private MariaDB running (scripts/test runs this file after starting it).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$ROOT/scripts/lib/common.sh"
ensure_config_tool

work=$(mktemp -d)
cleanup_sql=
cleanup() {
  if [[ -n "$cleanup_sql" ]]; then
    mariadb_admin <<<"$cleanup_sql" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

check() { # check NAME WANT GOT
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s: want [%s], got [%s]\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

# --- Reading a key -----------------------------------------------------------
cat >"$work/settings.yaml" <<'EOF'
# comment line
dbuser: absensi   # trailing comment
DBPASS: "p'a\"s\\s #x"
DBhost: '127.0.0.1'
"DBport": 033061
single: 'it''s'
plainhash: a#b
empty:
tilde: ~
nullword: NULL
yes: True
negzero: -0
signed: +42
fraction: 1.5
exponent: 1e3
octal: 0o17
EOF
printf 'DBuser: [unclosed\n' >"$work/invalid.yaml"

# key | expected text
while IFS='|' read -r key want; do
  check "$key" "$want" "$(setting "$work/settings.yaml" "$key")"
done <<'EOF'
DBuser|absensi
DBpass|p'a"s\s #x
DBhost|127.0.0.1
DBport|33061
single|it's
plainhash|a#b
empty|
tilde|
nullword|
yes|true
negzero|0
signed|42
missing|
fraction|1.5
exponent|1000
octal|15
EOF
if (setting "$work/invalid.yaml" DBuser) >/dev/null 2>&1; then
  check "a file that is not YAML is refused" refused accepted
fi
if (setting "$work/none.yaml" DBuser) >/dev/null 2>&1; then
  check "a missing file is refused" refused accepted
fi

check "a set environment variable wins" other "$(DBHOST=other setting "$work/settings.yaml" DBhost)"
check "an empty environment variable does not count" 127.0.0.1 \
  "$(DBHOST='' setting "$work/settings.yaml" DBhost)"

# --- Values reach SQL as literals ------------------------------------------
# A database name, user and password built to break out of their quotes: the
# account must work with exactly that password, and nothing else may run.
if ! "$ROOT/scripts/mariadb" status >/dev/null; then
  echo "common_test: the private MariaDB is not running; start it with scripts/mariadb start" >&2
  exit 1
fi
name='chk`; DROP DATABASE sentinel_chk; --'
user="chk_'user"
pass="x'; DROP DATABASE sentinel_chk; -- \\"
cat >"$work/hostile.yaml" <<EOF
DBuser: "chk_'user"
DBpass: 'x''; DROP DATABASE sentinel_chk; -- \\'
DBhost: "127.0.0.1"
DBport: "$MARIADB_PORT"
DBname: 'chk\`; DROP DATABASE sentinel_chk; --'
EOF
check "hostile password read" "$pass" "$(setting "$work/hostile.yaml" DBpass)"
cleanup_sql="DROP DATABASE IF EXISTS $(sql_ident "$name"); DROP DATABASE IF EXISTS sentinel_chk;"
for host in localhost 127.0.0.1 %; do
  cleanup_sql+="DROP USER IF EXISTS $(sql_string "$user")@$(sql_string "$host");"
done
mariadb_admin -e 'CREATE DATABASE IF NOT EXISTS sentinel_chk'
if ! "$ROOT/scripts/mariadb" start --config "$work/hostile.yaml" 2>"$work/start.err"; then
  check "provisioning from hostile settings" success "failure: $(cat "$work/start.err")"
fi
got=$(MYSQL_PWD=$pass mariadb --no-defaults --host=127.0.0.1 --port="$MARIADB_PORT" \
  --user="$user" --database="$name" --batch --skip-column-names \
  -e 'SELECT DATABASE(), CURRENT_USER()' 2>&1 || true)
check "login with the hostile password" "$name	$user@127.0.0.1" "$got"
check "no statement smuggled in" sentinel_chk \
  "$(mariadb_admin -e "SHOW DATABASES LIKE 'sentinel_chk'")"

if ((failures)); then
  echo "common_test: $failures check(s) failed" >&2
  exit 1
fi
echo "common_test: all checks passed"
