# shellcheck shell=bash
# Helpers shared by the scripts in scripts/: reading a key of a settings file
# the way the service reads it, quoting values for SQL, and talking to the
# private MariaDB instance as its administrator.
#
# Sourced, not run. Expects ROOT to hold the repository root.

# Where the private instance lives and listens. The port can be moved (for
# instance when a second checkout runs its own instance on this machine).
# shellcheck disable=SC2034
MARIADB_BASE="$ROOT/.local/mariadb"
MARIADB_DATA="$MARIADB_BASE/data"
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

# yaml_raw FILE KEY: finds the top-level KEY (compared without regard to
# case) and prints "P" or "Q" (plain or quoted scalar) followed by its text;
# prints nothing when the key is missing. Handles one-line scalars, which is
# what a settings file holds; anything else is refused.
yaml_raw() {
  awk -v want="$(printf '%s' "$2" | tr '[:upper:]' '[:lower:]')" '
    function fail(msg) { print msg > "/dev/stderr"; bad = 1; exit 2 }
    /^[A-Za-z_"\047]/ {
      line = $0
      sub(/\r$/, "", line)
      if (substr(line, 1, 1) == "\"" || substr(line, 1, 1) == "\047") {
        q = substr(line, 1, 1)
        end = index(substr(line, 2), q)
        if (end == 0) next
        key = substr(line, 2, end - 1)
        rest = substr(line, end + 2)
        if (rest !~ /^[ \t]*:/) next
        sub(/^[ \t]*:/, "", rest)
      } else {
        if (!match(line, /:([ \t]|$)/)) next
        key = substr(line, 1, RSTART - 1)
        sub(/[ \t]+$/, "", key)
        rest = substr(line, RSTART + 1)
      }
      if (tolower(key) != want) next
      sub(/^[ \t]+/, "", rest)
      first = substr(rest, 1, 1)
      if (first == "\"") {
        out = ""
        for (i = 2; i <= length(rest); i++) {
          c = substr(rest, i, 1)
          if (c == "\"") { closed = 1; break }
          if (c == "\\") {
            i++
            e = substr(rest, i, 1)
            if (e == "\\" || e == "\"" || e == "/") out = out e
            else if (e == "n") out = out "\n"
            else if (e == "t") out = out "\t"
            else if (e == "r") out = out "\r"
            else fail("key " want ": unsupported escape \\" e " in a quoted value")
          } else out = out c
        }
        if (!closed) fail("key " want ": quoted value must end on its line")
        printf "Q%s", out
      } else if (first == "\047") {
        out = ""
        for (i = 2; i <= length(rest); i++) {
          c = substr(rest, i, 1)
          if (c == "\047") {
            if (substr(rest, i + 1, 1) == "\047") { out = out c; i++; continue }
            closed = 1; break
          }
          out = out c
        }
        if (!closed) fail("key " want ": quoted value must end on its line")
        printf "Q%s", out
      } else {
        if (first == "|" || first == ">" || first == "[" || first == "{" || first == "&" || first == "*" || first == "!")
          fail("key " want ": only a one-line scalar value is supported here")
        if (rest ~ /^#/) rest = ""
        else sub(/[ \t]+#.*$/, "", rest)
        sub(/[ \t]+$/, "", rest)
        printf "P%s", rest
      }
      found = 1
      exit 0
    }
    END { if (bad) exit 2 }
  ' "$1"
}

# setting FILE KEY: the text the service reads for KEY: the environment
# variable named like the key in upper case when it is set and not empty,
# else the file's value. A plain scalar resolves by the YAML 1.2 core schema,
# as the service resolves it: null reads as an empty text, a boolean as true
# or false, a whole number in its plain decimal form (0123 reads as 123).
# Other number forms are refused rather than guessed: quote such values.
setting() {
  local file=$1 key=$2 env raw value
  env=$(printf '%s' "$key" | tr '[:lower:]' '[:upper:]')
  if [[ -n "${!env:-}" ]]; then
    printf '%s' "${!env}"
    return
  fi
  [[ -f "$file" ]] || die "settings file $file not found"
  raw=$(yaml_raw "$file" "$key") || die "cannot read key $key from $file"
  [[ -n "$raw" ]] || return 0
  value=${raw:1}
  if [[ "$raw" == Q* ]]; then
    printf '%s' "$value"
    return
  fi
  case "$value" in
    '' | '~' | null | Null | NULL) ;;
    true | True | TRUE) printf 'true' ;;
    false | False | FALSE) printf 'false' ;;
    *)
      if [[ "$value" =~ ^([-+]?)0*([0-9]+)$ ]]; then
        local sign=${BASH_REMATCH[1]} digits=${BASH_REMATCH[2]}
        [[ "$sign" == "-" && "$digits" != 0 ]] || sign=
        printf '%s%s' "$sign" "$digits"
      elif [[ "$value" =~ ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$ ||
        "$value" =~ ^0o[0-7]+$ || "$value" =~ ^0x[0-9a-fA-F]+$ ||
        "$value" =~ ^[-+]?\.(inf|Inf|INF)$ || "$value" =~ ^\.(nan|NaN|NAN)$ ]]; then
        die "key $key in $file reads as a number; write it in double quotes"
      else
        printf '%s' "$value"
      fi
      ;;
  esac
}

# random_secret: 48 hexadecimal characters from the system's random source.
random_secret() {
  openssl rand -hex 24
}
