#!/usr/bin/env bash
# Checks of db/schema.sql and db/demo.sql on the private MariaDB (which must
# be running): the distance function's results, flags and tokens that must
# match exactly, and a reload of the schema that keeps every row.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$ROOT/scripts/lib/common.sh"

if ! "$ROOT/scripts/mariadb" status >/dev/null; then
  echo "schema_test: the private MariaDB is not running; start it with scripts/mariadb start" >&2
  exit 1
fi

db=schema_check_$$
trap 'mariadb_admin -e "DROP DATABASE IF EXISTS $db" || true' EXIT
mariadb_admin -e "CREATE DATABASE $db"
mariadb_admin --database="$db" <"$ROOT/db/schema.sql"
mariadb_admin --database="$db" <"$ROOT/db/demo.sql"

failures=0
# query SQL: the answer's rows, columns separated by tabs.
query() { mariadb_admin --database="$db" -e "$1"; }
check() { # check NAME WANT SQL
  local got
  got=$(query "$3")
  if [[ "$got" != "$2" ]]; then
    printf 'FAIL %s: want [%s], got [%s]\n' "$1" "$2" "$got" >&2
    failures=$((failures + 1))
  fi
}

# name | want | SQL. Distances rounded to the millimetre; 1 degree of arc on
# a sphere of radius 6371000 m is 111194.927 m.
# In want, \n separates rows.
while IFS='|' read -r name want sql; do
  check "$name" "$(printf '%b' "$want")" "$sql"
done <<'EOF'
same point is 0|0|SELECT distance_v2('-6.175392', '106.827153', '-6.175392', '106.827153')
one degree along the equator|111194.927|SELECT ROUND(distance_v2('0', '0', '0', '1'), 3)
one degree along a meridian|111194.927|SELECT ROUND(distance_v2('10', '20', '11', '20'), 3)
order of the points does not matter|1|SELECT distance_v2('-6.1', '106.8', '-6.2', '106.9') = distance_v2('-6.2', '106.9', '-6.1', '106.8')
antipodes are half the circumference|20015086.796|SELECT ROUND(distance_v2('0', '0', '0', '180'), 3)
texts with trailing zeros read as numbers|1|SELECT distance_v2('-6.2000', '106.80', '-6.2', '106.8') = 0
a NULL position gives NULL|NULL|SELECT distance_v2(NULL, '106.8', '-6.2', '106.8')
the result is a number|1|SELECT distance_v2('0', '0', '0', '1') + 0 > 111000
demo office within 100 m of itself|range|SELECT IF(distance_v2('-6.175392', '106.827153', M_CompanyLatitude, M_CompanyLongitude) < M_CompanyMaxDistance, 'range', 'not range') FROM m_company WHERE M_CompanyID = 1
active staff of active companies|1	K001\n2	K002\n3	K003|SELECT M_StaffID, M_StaffNIP FROM m_staff JOIN m_company ON M_StaffM_CompanyID = M_CompanyID AND M_CompanyIsActive = 'Y' AND M_StaffIsActive = 'Y' ORDER BY M_StaffID
a lower-case flag is not active|0|UPDATE m_staff SET M_StaffIsActive = 'y' WHERE M_StaffID = 3; SELECT COUNT(*) FROM m_staff WHERE M_StaffID = 3 AND M_StaffIsActive = 'Y'
a token matches only exactly|1	0	0|UPDATE m_staff SET M_StaffToken = 'aBc.DeF.gHi' WHERE M_StaffID = 1; SELECT SUM(M_StaffToken = 'aBc.DeF.gHi'), SUM(M_StaffToken = 'abc.def.ghi'), SUM(M_StaffToken = 'ABC.DEF.GHI') FROM m_staff
the NIP lower-cased|k001|SELECT LOWER(M_StaffNIP) AS M_StaffNIP FROM m_staff WHERE M_StaffID = 1
date and time columns read as text|2024-01-02 08:10:00|SELECT M_StaffCreated FROM m_staff WHERE M_StaffID = 1
EOF

# A second load of the schema, as onto an existing database, keeps the rows.
mariadb_admin --database="$db" <"$ROOT/db/schema.sql"
check "reloading the schema keeps every row" "5	2" \
  "SELECT (SELECT COUNT(*) FROM m_staff), (SELECT COUNT(*) FROM m_company)"

if ((failures)); then
  echo "schema_test: $failures check(s) failed" >&2
  exit 1
fi
echo "schema_test: all checks passed"
