#!/usr/bin/env bash
# Checks of scripts/cluster's loopback mode that need no cluster, no root
# and no database: the nodes' ports, their settings, and that the commands
# which need a network of the nodes' own refuse without touching the host's
# (no ip, no nft). Runs on a copy of the scripts in a folder of its own, with
# ip and nft replaced by stand-ins that record every call.
#
#   tests/cluster/loopback.test.sh
#
# The cluster's packages must be installed (as root, start would install
# them before it stops at the missing build).
set -euo pipefail

SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  printf 'FAIL %s\n' "$*" >&2
  failures=$((failures + 1))
}

check() { # check NAME WANT GOT
  [[ "$2" == "$3" ]] || fail "$1: want [$2], got [$3]"
}

# A checkout of its own: the scripts and db/, no build.
mkdir -p "$work/root" "$work/bin"
cp -r "$SOURCE/scripts" "$SOURCE/db" "$work/root/"
calls="$work/calls"
: >"$calls"
# ip stands in for a machine where namespaces work (IP_WORKS=1) or not.
cat >"$work/bin/ip" <<EOF
#!/bin/sh
echo "ip \$*" >>"$calls"
[ "\${IP_WORKS:-0}" = 1 ]
EOF
cat >"$work/bin/nft" <<EOF
#!/bin/sh
echo "nft \$*" >>"$calls"
exit 1
EOF
chmod +x "$work/bin/ip" "$work/bin/nft"
cluster() { PATH="$work/bin:$PATH" "$work/root/scripts/cluster" "$@"; }

# --- Ports and settings ------------------------------------------------------
(
  ROOT="$work/root"
  # shellcheck source-path=SCRIPTDIR source=../../scripts/lib/common.sh
  source "$ROOT/scripts/lib/common.sh"
  # shellcheck source-path=SCRIPTDIR source=../../scripts/lib/cluster.sh
  source "$ROOT/scripts/lib/cluster.sh"
  CLUSTER_NET_MODE=loopback CLUSTER_DELAY_MS=0 CLUSTER_SYNC_WAIT=1
  declare -A seen=()
  for n in 1 2 3; do
    for kind in client gmcast ist sst; do
      port=$(cluster_node_port "$n" "$kind")
      # Clear of scripts/mariadb's port and of the kernel's client ports.
      if ((port < 23400 || port > 23499)); then
        echo "FAIL node $n $kind port $port outside 23400-23499" >&2
        exit 1
      fi
      [[ -z "${seen[$port]:-}" ]] || { echo "FAIL port $port twice" >&2; exit 1; }
      seen[$port]=1
    done
  done
  mkdir -p "$CLUSTER_BASE/db"
  cluster_write_node_config 2
  cnf="$(cluster_node_dir 2)/my.cnf"
  get() { sed -n "s/^$1=//p" "$cnf"; }
  [[ "$(get bind-address)" == 127.0.0.1 ]] || { echo "FAIL bind-address $(get bind-address)" >&2; exit 1; }
  [[ "$(get port)" == "$(cluster_node_port 2 client)" ]] || { echo "FAIL port $(get port)" >&2; exit 1; }
  want="gcomm://127.0.0.1:$(cluster_node_port 1 gmcast),127.0.0.1:$(cluster_node_port 2 gmcast),127.0.0.1:$(cluster_node_port 3 gmcast)"
  [[ "$(get wsrep-cluster-address)" == "$want" ]] ||
    { echo "FAIL cluster address $(get wsrep-cluster-address)" >&2; exit 1; }
  for want in "gmcast.listen_addr=tcp://127.0.0.1:$(cluster_node_port 2 gmcast)" \
    "ist.recv_addr=127.0.0.1:$(cluster_node_port 2 ist)" "gcache.size=128M"; do
    grep -q "^wsrep-provider-options=.*$want" "$cnf" || { echo "FAIL provider options lack $want" >&2; exit 1; }
  done
  [[ "$(get wsrep-sst-receive-address)" == "127.0.0.1:$(cluster_node_port 2 sst)" ]] ||
    { echo "FAIL sst address $(get wsrep-sst-receive-address)" >&2; exit 1; }
  [[ "$(cluster_node_endpoint 3)" == "127.0.0.1:$(cluster_node_port 3 client)" ]] ||
    { echo "FAIL endpoint $(cluster_node_endpoint 3)" >&2; exit 1; }
  # Namespace mode keeps the standard ports on the nodes' own addresses.
  CLUSTER_NET_MODE=netns
  [[ "$(cluster_node_endpoint 1)" == 198.18.26.11:3306 ]] ||
    { echo "FAIL namespace endpoint $(cluster_node_endpoint 1)" >&2; exit 1; }
) || fail "ports and settings"

# --- Refusals in loopback mode -------------------------------------------------
mkdir -p "$work/root/.local/cluster"
printf 'instances=2\ndb_mode=single\ndelay_ms=0\nnet=loopback\n' >"$work/root/.local/cluster/state"
for args in "partition 1" "heal"; do
  # shellcheck disable=SC2086
  if out=$(cluster $args 2>&1); then
    fail "$args succeeded in loopback mode"
  fi
  [[ "$out" == *"loopback"* ]] || fail "$args: no reason given: $out"
done
out=$(cluster status 2>&1) && rc=0 || rc=$?
check "status of a stopped cluster" 3 "$rc"
[[ "$out" == *"loopback mode"* ]] || fail "status does not name the mode: $out"
cluster stop >/dev/null 2>&1 || fail "stop in loopback mode failed"
check "calls of ip or nft in loopback mode" "" "$(cat "$calls")"

# --- Choosing the mode ---------------------------------------------------------
# The start commands below end at the missing build, before anything runs.
if out=$(cluster start --loopback --delay-ms 2 2>&1); then fail "start --delay-ms ran in loopback mode"; fi
[[ "$out" == *"--delay-ms needs a network of the nodes' own"* ]] || fail "start --delay-ms: $out"
out=$(cluster start --loopback 2>&1) || true
[[ "$out" == *"no $work/root/build-release/bin/absensi-server"* ]] || fail "start --loopback: $out"
check "calls of ip with --loopback" "" "$(cat "$calls")"
out=$(IP_WORKS=0 cluster start 2>&1) || true
[[ "$out" == *"network namespaces cannot be made here"* ]] ||
  fail "start where ip netns add fails does not fall back: $out"
: >"$calls"
out=$(IP_WORKS=1 cluster start 2>&1) || true
[[ "$out" != *"cannot be made"* ]] || fail "start falls back although ip netns add works: $out"
grep -q '^ip netns add absensi-probe' "$calls" || fail "start did not try ip netns add: $(cat "$calls")"
grep -q '^ip netns del absensi-probe' "$calls" || fail "the probe namespace is not deleted: $(cat "$calls")"

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "loopback checks passed"
