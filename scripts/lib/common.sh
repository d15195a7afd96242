# shellcheck shell=bash
# Helpers shared by the scripts in scripts/: reading a key of a settings file
# through the service's own reader, quoting values for SQL, and talking to
# the private MariaDB instance as its administrator.
#
# Sourced, not run. Expects ROOT to hold the repository root.

# Where the private instance lives and listens. The port can be moved (for
# instance when a second checkout runs its own instance on this machine).
# shellcheck disable=SC2034
MARIADB_BASE="$ROOT/.local/mariadb"
MARIADB_DATA="$MARIADB_BASE/data"
# Its own temporary folder: a server starting up removes every temporary
# table file in its folder, another server's too.
MARIADB_TMP="$MARIADB_BASE/tmp"
MARIADB_SOCKET="$MARIADB_BASE/mysqld.sock"
MARIADB_PIDFILE="$MARIADB_BASE/mysqld.pid"
MARIADB_LOG="$MARIADB_BASE/error.log"
MARIADB_PORT="${ABSENSI_MARIADB_PORT:-33061}"

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

note() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
}

# The account that administers the private instance: mariadb-install-db
# gives the operating-system user that ran it a socket-authenticated account
# of the same name, so no password is ever needed for it.
mariadb_admin_user() {
  id -un
}

# mariadb_admin [client options...]: the command-line client connected over
# the private socket as the administrator. --no-defaults keeps the system's
# and the user's option files out of it.
mariadb_admin() {
  mariadb --no-defaults --protocol=socket --socket="$MARIADB_SOCKET" \
    --user="$(mariadb_admin_user)" --batch --skip-column-names "$@"
}

# sql_string TEXT: TEXT as a single-quoted SQL string literal.
sql_string() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\'/\\\'}
  printf "'%s'" "$s"
}

# sql_ident TEXT: TEXT as a back-quoted SQL identifier.
sql_ident() {
  local s=$1
  # shellcheck disable=SC2016
  printf '`%s`' "${s//\`/\`\`}"
}

# The service's own settings reader, absensi-config (src/config), so that a
# script reads a key exactly as the service does: the key compared without
# regard to case, the environment variable named like the key in upper case
# winning when it is set and not empty, YAML values typed as the service
# types them. ABSENSI_CONFIG_TOOL names the program; scripts that build the
# service point it at their build tree's copy.

# ensure_config_tool: makes sure ABSENSI_CONFIG_TOOL names a built
# absensi-config; without one, builds it in a small tree of its own under
# .local/ (needs the packages of scripts/setup). Call it before `setting`.
ensure_config_tool() {
  if [[ -n "${ABSENSI_CONFIG_TOOL:-}" && -x "$ABSENSI_CONFIG_TOOL" ]]; then
    return
  fi
  local tree="$ROOT/.local/build-config"
  mkdir -p "$ROOT/.local"
  if [[ ! -f "$tree/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DABSENSI_TESTS=OFF -DABSENSI_BENCH=OFF >"$ROOT/.local/build-config.log" 2>&1 ||
      { tail -n 20 "$ROOT/.local/build-config.log" >&2; die "cannot configure absensi-config"; }
  fi
  ninja -C "$tree" ${ABSENSI_JOBS:+-j "$ABSENSI_JOBS"} absensi-config \
    >"$ROOT/.local/build-config.log" 2>&1 ||
    { tail -n 20 "$ROOT/.local/build-config.log" >&2; die "cannot build absensi-config"; }
  export ABSENSI_CONFIG_TOOL="$tree/bin/absensi-config"
}

# build_release_server: builds the server and the settings reader in
# build-release/ and reads settings through that reader from then on.
build_release_server() {
  cmake -S "$ROOT" -B "$ROOT/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DABSENSI_TESTS=OFF -DABSENSI_BENCH=OFF >/dev/null
  ninja -C "$ROOT/build-release" absensi-server absensi-config
  export ABSENSI_CONFIG_TOOL="$ROOT/build-release/bin/absensi-config"
}

# setting FILE KEY: the text the service reads for KEY when FILE is its
# settings file; empty for a missing key.
setting() {
  [[ -n "${ABSENSI_CONFIG_TOOL:-}" && -x "$ABSENSI_CONFIG_TOOL" ]] ||
    die "absensi-config is not built (ensure_config_tool)"
  [[ -f "$1" ]] || die "settings file $1 not found"
  "$ABSENSI_CONFIG_TOOL" get "$1" "$2" || die "cannot read key $2 from $1"
}

# random_secret: 48 hexadecimal characters from the system's random source.
random_secret() {
  openssl rand -hex 24
}

# write_notfound_image FILE: the picture served in place of a missing one, a
# 16 x 16 grey square with a cross.
write_notfound_image() {
  base64 -d >"$1" <<'EOF'
iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAAAAAA6mKC9AAAAQklEQVR42nWP2w0AMAgCGZWRGamx1VpJ
6o/kFB+gRhAahIJeQgVoEgJqshNaHoxbzDaUvQb9gFt8qK/1w/x0f87fXxcZwgE8khtZAAAAAElFTkSu
QmCC
EOF
}
