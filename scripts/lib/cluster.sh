# shellcheck shell=bash
# The parts of scripts/cluster: a test network of namespaces (or, where
# namespaces cannot be made, loopback ports of the nodes' own), three Galera
# nodes on it, HAProxy in front of the nodes, service instances, and nginx in
# front of the instances. Every process started here is recorded by pid and
# stopped by that pid.
#
# Sourced, not run, after scripts/lib/common.sh. Expects ROOT.

# --- Layout ------------------------------------------------------------------
# Everything the cluster keeps lives below .local/cluster/ of the checkout:
# data, settings, sockets, pid files and logs.
CLUSTER_BASE="$ROOT/.local/cluster"
CLUSTER_NODES=(1 2 3)
CLUSTER_NAME=absensi
CLUSTER_DB=absensi
CLUSTER_DB_USER=absensi
CLUSTER_CHECK_USER=absensi_check
# The nodes run as the database's own system account, as in a deployment;
# a full state transfer's receiver (an rsync daemon) drops root anyway.
CLUSTER_DB_OS_USER=mysql
((EUID == 0)) || CLUSTER_DB_OS_USER=$(id -un)

# The test network: a bridge in the host's namespace and one namespace per
# database host, joined to it by a veth pair. 198.18.0.0/15 is set aside for
# network tests (RFC 2544) and is never routed, so these addresses cannot
# meet a real network; they exist only on the bridge and inside the
# namespaces made here.
CLUSTER_BRIDGE=absensi-br0
CLUSTER_NET=198.18.26
CLUSTER_HOST_ADDR=$CLUSTER_NET.1
# With --delay-ms the nodes replicate over a second network of their own,
# 198.18.27.0/24, made of VDE switches with a wirefilter on each node's link.
CLUSTER_REPL_NET=198.18.27

# Host-side ports, on loopback only, clear of the kernel's client ports
# (32768-60999).
CLUSTER_PORT_BASE="${ABSENSI_CLUSTER_PORT_BASE:-23300}"
CLUSTER_DB_SINGLE_PORT=$((CLUSTER_PORT_BASE + 6))  # HAProxy, one writer
CLUSTER_DB_MULTI_PORT=$((CLUSTER_PORT_BASE + 16))  # HAProxy, every node
CLUSTER_STATS_PORT=$((CLUSTER_PORT_BASE + 7))      # HAProxy's status page
CLUSTER_FRONT_PORT=$((CLUSTER_PORT_BASE + 80))     # nginx
# Instance N listens on CLUSTER_PORT_BASE + 80 + N.

# Where namespaces cannot be made (no root, a container without the
# privilege), or with --loopback, the nodes are processes on 127.0.0.1 with
# ports of their own: node N uses CLUSTER_LOOPBACK_BASE + 10 N + 1 for
# clients, + 2 for replication, + 3 for incremental and + 4 for full state
# transfer. 23400-23499 is clear of scripts/mariadb's 33061 and of the
# kernel's client ports.
CLUSTER_LOOPBACK_BASE="${ABSENSI_CLUSTER_LOOPBACK_BASE:-23400}"
# "netns" or "loopback": set by start, read back from the state file by the
# other commands.
CLUSTER_NET_MODE=netns

cluster_loopback() { [[ "$CLUSTER_NET_MODE" == loopback ]]; }
# cluster_node_port N KIND: a node's port in loopback mode; KIND is client,
# gmcast, ist or sst.
cluster_node_port() {
  local offset
  case "$2" in
    client) offset=1 ;;
    gmcast) offset=2 ;;
    ist) offset=3 ;;
    sst) offset=4 ;;
  esac
  printf '%s' "$((CLUSTER_LOOPBACK_BASE + 10 * $1 + offset))"
}

cluster_ns() { printf 'absensi-db%s' "$1"; }
cluster_node_addr() {
  if cluster_loopback; then printf '127.0.0.1'; else printf '%s.%s' "$CLUSTER_NET" "$((10 + $1))"; fi
}
# Where clients reach node N: its own address in a namespace, or its own
# port on loopback.
cluster_node_client_port() {
  if cluster_loopback; then cluster_node_port "$1" client; else printf '3306'; fi
}
cluster_node_endpoint() { printf '%s:%s' "$(cluster_node_addr "$1")" "$(cluster_node_client_port "$1")"; }
# The address the nodes see the host's connections (HAProxy's, the
# instances') come from.
cluster_host_addr() {
  if cluster_loopback; then printf '127.0.0.1'; else printf '%s' "$CLUSTER_HOST_ADDR"; fi
}
# cluster_in_node N COMMAND...: COMMAND in node N's namespace, or on the host
# in loopback mode.
cluster_in_node() {
  local n=$1
  shift
  if cluster_loopback; then "$@"; else ip netns exec "$(cluster_ns "$n")" "$@"; fi
}

# Namespaces can be made when a throw-away one can.
cluster_netns_works() {
  local probe="absensi-probe$$"
  ip netns add "$probe" >/dev/null 2>&1 || return 1
  ip netns del "$probe" >/dev/null 2>&1 || true
}
cluster_repl_addr() { printf '%s.%s' "$CLUSTER_REPL_NET" "$((10 + $1))"; }
cluster_node_dir() { printf '%s/db/%s' "$CLUSTER_BASE" "$1"; }
cluster_node_socket() { printf '%s/db/%s/mysqld.sock' "$CLUSTER_BASE" "$1"; }
cluster_instance_dir() { printf '%s/app/%s' "$CLUSTER_BASE" "$1"; }
cluster_instance_port() { printf '%s' "$((CLUSTER_FRONT_PORT + $1))"; }

# The state of the running cluster, written at start: instance count,
# database mode, replication delay, network mode. Later commands (status, kill-node,
# start-node) read it so that they act on the cluster as it was started.
cluster_state_file() { printf '%s/state' "$CLUSTER_BASE"; }

cluster_load_state() {
  CLUSTER_INSTANCES=2
  CLUSTER_DB_MODE=single
  CLUSTER_DELAY_MS=0
  CLUSTER_NET_MODE=netns
  local file
  file=$(cluster_state_file)
  if [[ -f "$file" ]]; then
    local key value
    while IFS='=' read -r key value; do
      case "$key" in
        instances) [[ "$value" =~ ^[1-3]$ ]] && CLUSTER_INSTANCES=$value ;;
        db_mode) [[ "$value" == single || "$value" == multi ]] && CLUSTER_DB_MODE=$value ;;
        delay_ms) [[ "$value" =~ ^[0-9]+$ ]] && CLUSTER_DELAY_MS=$value ;;
        net) [[ "$value" == netns || "$value" == loopback ]] && CLUSTER_NET_MODE=$value ;;
      esac
    done <"$file"
  fi
}

cluster_save_state() {
  printf 'instances=%s\ndb_mode=%s\ndelay_ms=%s\nnet=%s\n' "$CLUSTER_INSTANCES" \
    "$CLUSTER_DB_MODE" "$CLUSTER_DELAY_MS" "$CLUSTER_NET_MODE" >"$(cluster_state_file)"
}

# Node addresses as the nodes speak to each other.
cluster_gcomm_addr() {
  if ((CLUSTER_DELAY_MS > 0)); then cluster_repl_addr "$1"; else cluster_node_addr "$1"; fi
}

# --- Processes ---------------------------------------------------------------

# A process that has ended, even one not yet reaped, is not alive.
cluster_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# cluster_pid_of PIDFILE MARK: the pid in PIDFILE when it names a live
# process whose command line holds MARK; a pid left by a killed process,
# whose number may since belong to another program, does not count.
cluster_pid_of() {
  local pid
  [[ -f "$1" ]] || return 1
  pid=$(tr -dc '0-9' <"$1")
  [[ -n "$pid" ]] && cluster_alive "$pid" || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2" || return 1
  printf '%s\n' "$pid"
}

# cluster_stop_pid PID NAME [SECONDS]: TERM, then KILL after SECONDS (10).
cluster_stop_pid() {
  local pid=$1 name=$2 limit=$((${3:-10} * 10)) waited=0
  kill -TERM "$pid" 2>/dev/null || return 0
  while cluster_alive "$pid"; do
    if ((waited == limit)); then
      note "$name (pid $pid) still runs after $((limit / 10)) s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# cluster_wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it
# succeeds; fails after SECONDS.
cluster_wait_for() {
  local limit=$(($1 * 5)) waited=0
  shift
  until "$@"; do
    ((waited < limit)) || return 1
    sleep 0.2
    waited=$((waited + 1))
  done
}

cluster_tcp_answers() {
  # shellcheck disable=SC2016
  timeout 1 bash -c 'exec 3<>"/dev/tcp/$1/$2"' tcp "$1" "$2" 2>/dev/null
}

# --- Secrets -----------------------------------------------------------------
# Made once, kept in a file only its owner reads; never on a command line.

cluster_secrets() {
  local file="$CLUSTER_BASE/secrets"
  if [[ ! -f "$file" ]]; then
    (
      umask 077
      printf 'db_password=%s\ncheck_password=%s\nsecret_key=%s\n' \
        "$(random_secret)" "$(random_secret)" "$(random_secret)" >"$file.new"
    )
    mv "$file.new" "$file"
  fi
  CLUSTER_DB_PASSWORD=$(sed -n 's/^db_password=//p' "$file")
  CLUSTER_CHECK_PASSWORD=$(sed -n 's/^check_password=//p' "$file")
  CLUSTER_SECRET_KEY=$(sed -n 's/^secret_key=//p' "$file")
}

# --- Network -----------------------------------------------------------------

cluster_net_up() {
  if ! ip link show "$CLUSTER_BRIDGE" >/dev/null 2>&1; then
    ip link add "$CLUSTER_BRIDGE" type bridge
    ip addr add "$CLUSTER_HOST_ADDR/24" dev "$CLUSTER_BRIDGE"
  fi
  ip link set "$CLUSTER_BRIDGE" up
  local n ns
  for n in "${CLUSTER_NODES[@]}"; do
    ns=$(cluster_ns "$n")
    if ! ip netns list | grep -qw "^$ns"; then
      ip netns add "$ns"
    fi
    if ! ip link show "absensi-v$n" >/dev/null 2>&1; then
      ip link add "absensi-v$n" type veth peer name eth0 netns "$ns"
      ip link set "absensi-v$n" master "$CLUSTER_BRIDGE"
      ip -n "$ns" addr add "$(cluster_node_addr "$n")/24" dev eth0
    fi
    ip link set "absensi-v$n" up
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
  done
}

cluster_net_down() {
  local n ns
  cluster_loopback && return 0
  for n in "${CLUSTER_NODES[@]}"; do
    ns=$(cluster_ns "$n")
    ip link del "absensi-v$n" 2>/dev/null || true
    if ip netns list | grep -qw "^$ns"; then
      ip netns del "$ns"
    fi
  done
  ip link del "$CLUSTER_BRIDGE" 2>/dev/null || true
}

# The replication network for --delay-ms: in each node's namespace a VDE
# switch with a tap interface, and a wirefilter that links it to one switch
# in the host's namespace, delaying every frame by half the delay asked for
# (a frame between two nodes crosses two links). The kernel here has no
# netem, so the delay is made in user space.
cluster_vde_dir() { printf '%s/vde' "$CLUSTER_BASE"; }

cluster_vde_up() {
  local dir n ns link_ms
  dir=$(cluster_vde_dir)
  mkdir -p "$dir"
  link_ms=$(awk -v d="$CLUSTER_DELAY_MS" 'BEGIN { printf "%g", d / 2 }')
  if ! cluster_pid_of "$dir/main.pid" "$dir/main" >/dev/null; then
    rm -rf "$dir/main"
    vde_switch --sock "$dir/main" --daemon --pidfile "$dir/main.pid" >/dev/null 9>&-
  fi
  for n in "${CLUSTER_NODES[@]}"; do
    ns=$(cluster_ns "$n")
    if ! cluster_pid_of "$dir/node$n.pid" "$dir/node$n" >/dev/null; then
      rm -rf "$dir/node$n"
      ip netns exec "$ns" vde_switch --sock "$dir/node$n" --tap repl0 --daemon \
        --pidfile "$dir/node$n.pid" >/dev/null 9>&-
      cluster_wait_for 5 ip -n "$ns" link show repl0 ||
        die "the VDE switch of node $n made no tap interface"
      ip -n "$ns" addr add "$(cluster_repl_addr "$n")/24" dev repl0
      ip -n "$ns" link set repl0 up
    fi
    if ! cluster_pid_of "$dir/link$n.pid" "$dir/node$n" >/dev/null; then
      wirefilter --vde-plug "$dir/node$n:$dir/main" --delay "$link_ms" \
        --mgmt "$dir/link$n.mgmt" --daemon --pidfile "$dir/link$n.pid" 9>&-
    fi
  done
}

cluster_vde_down() {
  local dir pid file
  dir=$(cluster_vde_dir)
  [[ -d "$dir" ]] || return 0
  for file in "$dir"/link*.pid "$dir"/node*.pid "$dir"/main.pid; do
    [[ -f "$file" ]] || continue
    if pid=$(cluster_pid_of "$file" "$dir/"); then
      cluster_stop_pid "$pid" "${file##*/}" 5
    fi
    rm -f "$file"
  done
  rm -rf "$dir"
}

# --- Galera nodes --------------------------------------------------------------

cluster_node_pid() {
  local dir
  dir=$(cluster_node_dir "$1")
  cluster_pid_of "$dir/mysqld.pid" "--defaults-file=$dir/my.cnf"
}

cluster_node_admin() {
  local n=$1
  shift
  mariadb --no-defaults --protocol=socket --socket="$(cluster_node_socket "$n")" \
    --user="$(mariadb_admin_user)" --batch --skip-column-names "$@"
}

# A status variable of node N, read without waiting for the cluster, so that
# a node outside the primary component still tells its state.
cluster_node_status() {
  cluster_node_admin "$1" --connect-timeout=2 -e "SET SESSION wsrep_sync_wait = 0;
    SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '$2'" \
    2>/dev/null
}

cluster_node_synced() {
  [[ "$(cluster_node_status "$1" WSREP_LOCAL_STATE_COMMENT)" == Synced ]]
}

cluster_write_node_config() {
  local n=$1 dir addr gaddr peers="" m transfer="" provider="gcache.size=128M"
  dir=$(cluster_node_dir "$n")
  addr=$(cluster_node_addr "$n")
  gaddr=$(cluster_gcomm_addr "$n")
  if cluster_loopback; then
    for m in "${CLUSTER_NODES[@]}"; do
      peers+="${peers:+,}127.0.0.1:$(cluster_node_port "$m" gmcast)"
    done
    # Three nodes share one address, so each names its own ports for
    # replication and both kinds of state transfer.
    provider="gmcast.listen_addr=tcp://127.0.0.1:$(cluster_node_port "$n" gmcast);$provider"
    provider="ist.recv_addr=127.0.0.1:$(cluster_node_port "$n" ist);$provider"
    transfer="wsrep-sst-receive-address=127.0.0.1:$(cluster_node_port "$n" sst)"
    gaddr+=":$(cluster_node_port "$n" gmcast)"
    transfer+=$'\n'"wsrep-node-incoming-address=127.0.0.1:$(cluster_node_port "$n" client)"
  else
    for m in "${CLUSTER_NODES[@]}"; do
      peers+="${peers:+,}$(cluster_gcomm_addr "$m")"
    done
  fi
  mkdir -p "$dir/tmp"
  touch "$dir/error.log"
  cat >"$dir/my.cnf" <<EOF
# Node $n of the test cluster; written by scripts/cluster at every start.
[mariadbd]
datadir=$dir/data
tmpdir=$dir/tmp
socket=$dir/mysqld.sock
pid-file=$dir/mysqld.pid
log-error=$dir/error.log
bind-address=$addr
port=$(cluster_node_client_port "$n")
skip-name-resolve
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
max-connections=1000
innodb-buffer-pool-size=192M
innodb-log-file-size=64M
# Durable commits on every node, as the single server of scripts/mariadb.
innodb-flush-log-at-trx-commit=1
user=$CLUSTER_DB_OS_USER

# Galera needs row events and interleaved auto-increment locks.
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=/usr/lib/galera/libgalera_smm.so
wsrep-cluster-name=$CLUSTER_NAME
wsrep-cluster-address=gcomm://$peers
wsrep-node-name=db$n
wsrep-node-address=$gaddr
wsrep-sst-method=rsync
$transfer
# A cache large enough (gcache.size) that a node away for a while rejoins by
# incremental state transfer rather than a full copy.
wsrep-provider-options=$provider
# A node that rejoins under load applies the writes it missed on several
# threads, so that it catches up.
wsrep-slave-threads=4
# Reads wait until the node has applied every write the cluster had
# committed when the read began: a clock-in finds the token its login stored
# a moment before on another node (docs/scale-out.md).
wsrep-sync-wait=$CLUSTER_SYNC_WAIT
EOF
  chown -R "$CLUSTER_DB_OS_USER:" "$dir"
}

cluster_node_fresh() { [[ ! -d "$(cluster_node_dir "$1")/data/mysql" ]]; }

cluster_node_init() {
  local n=$1 dir staging
  dir=$(cluster_node_dir "$n")
  staging="$dir/data.new"
  rm -rf "$staging"
  note "creating the data folder of node $n"
  if ! "$(cluster_install_binary)" --no-defaults --datadir="$staging" --tmpdir="$dir/tmp" \
    --user="$CLUSTER_DB_OS_USER" --auth-root-authentication-method=socket \
    --skip-test-db >>"$dir/error.log" 2>&1; then
    tail -n 20 "$dir/error.log" >&2
    die "mariadb-install-db failed for node $n"
  fi
  mv "$staging" "$dir/data"
  chown -R "$CLUSTER_DB_OS_USER:" "$dir"
}

cluster_install_binary() {
  local candidate
  for candidate in mariadb-install-db /usr/bin/mariadb-install-db /usr/bin/mysql_install_db; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return
    fi
  done
  die "mariadb-install-db not found"
}

# cluster_node_launch N [--wsrep-new-cluster]: starts node N in its
# namespace (or on its loopback ports) and waits until it is synced with the cluster.
cluster_node_launch() {
  local n=$1 dir pid waited=0
  shift
  dir=$(cluster_node_dir "$n")
  rm -f "$dir/mysqld.pid" "$dir/mysqld.sock" "$dir/mysqld.sock.lock"
  if cluster_loopback; then
    local kind port
    for kind in client gmcast ist sst; do
      port=$(cluster_node_port "$n" "$kind")
      if cluster_tcp_answers 127.0.0.1 "$port"; then
        die "port $port on 127.0.0.1 (node $n, $kind) is taken by another program"
      fi
    done
  fi
  # A node that was killed tells the cluster where its data ends, so that it
  # gets the missing writes by incremental transfer, not a full copy.
  local position
  position=$(cluster_crash_position "$n")
  [[ -z "$position" ]] || set -- "$@" --wsrep-start-position="$position"
  cluster_in_node "$n" setsid /usr/sbin/mariadbd --defaults-file="$dir/my.cnf" "$@" \
    </dev/null >>"$dir/error.log" 2>&1 9>&- &
  pid=$!
  # An incremental transfer takes seconds; a full copy of a large database
  # may take minutes.
  until cluster_node_synced "$n"; do
    if ! cluster_alive "$pid"; then
      tail -n 30 "$dir/error.log" >&2
      die "node $n ended during start (log: $dir/error.log)"
    fi
    ((waited < 3000)) || die "node $n is not synced after 300 s (log: $dir/error.log)"
    sleep 0.1
    waited=$((waited + 1))
  done
}

# The node to bootstrap a stopped cluster from: the one Galera marked safe
# (the last to stop in order); after a crash of all three, the one with the
# highest committed position.
cluster_bootstrap_node() {
  local n best="" best_seqno=-2 seqno file
  for n in "${CLUSTER_NODES[@]}"; do
    file="$(cluster_node_dir "$n")/data/grastate.dat"
    if [[ -f "$file" ]] && grep -q '^safe_to_bootstrap: 1' "$file"; then
      echo "$n"
      return
    fi
  done
  for n in "${CLUSTER_NODES[@]}"; do
    file="$(cluster_node_dir "$n")/data/grastate.dat"
    [[ -f "$file" ]] || continue
    seqno=$(cluster_recovered_seqno "$n")
    if ((seqno > best_seqno)); then
      best=$n
      best_seqno=$seqno
    fi
  done
  [[ -n "$best" ]] || best=1
  file="$(cluster_node_dir "$best")/data/grastate.dat"
  [[ -f "$file" ]] && sed -i 's/^safe_to_bootstrap: 0/safe_to_bootstrap: 1/' "$file"
  echo "$best"
}

# The last committed position (uuid:seqno) of a stopped node that was
# killed: grastate.dat then says seqno -1, and only the server's own log
# knows. Empty when grastate.dat has it (a clean stop) or nothing is known.
cluster_crash_position() {
  local n=$1 dir seqno
  dir=$(cluster_node_dir "$n")
  [[ -f "$dir/data/grastate.dat" ]] || return 0
  seqno=$(sed -n 's/^seqno: *//p' "$dir/data/grastate.dat")
  [[ "$seqno" == -1 ]] || return 0
  rm -f "$dir/recover.log"
  cluster_in_node "$n" /usr/sbin/mariadbd --defaults-file="$dir/my.cnf" \
    --wsrep-recover --log-error="$dir/recover.log" >/dev/null 2>&1 || true
  sed -n 's/.*WSREP: Recovered position: *\([0-9a-f-]*:-\{0,1\}[0-9]*\).*/\1/p' \
    "$dir/recover.log" 2>/dev/null | tail -n 1
  rm -f "$dir/recover.log"
}

cluster_recovered_seqno() {
  local n=$1 position seqno
  position=$(cluster_crash_position "$n")
  if [[ -n "$position" ]]; then
    seqno=${position##*:}
  else
    seqno=$(sed -n 's/^seqno: *//p' "$(cluster_node_dir "$n")/data/grastate.dat")
  fi
  echo "${seqno:--1}"
}

# Accounts, made on the first node and replicated: the service's, allowed
# only from the host's address on the bridge (127.0.0.1 in loopback mode),
# which is where HAProxy's connections come from, and the health check's,
# which may read status. Those of the other mode, left by an earlier start
# of the same data folders, are dropped.
cluster_provision() {
  local n=$1 sql="" account check host other user
  host=$(cluster_host_addr)
  if cluster_loopback; then other=$CLUSTER_HOST_ADDR; else other=127.0.0.1; fi
  account="$(sql_string "$CLUSTER_DB_USER")@$(sql_string "$host")"
  check="$(sql_string "$CLUSTER_CHECK_USER")@$(sql_string "$host")"
  for user in "$CLUSTER_DB_USER" "$CLUSTER_CHECK_USER"; do
    sql+="DROP USER IF EXISTS $(sql_string "$user")@$(sql_string "$other");"
  done
  sql+="CREATE DATABASE IF NOT EXISTS $(sql_ident "$CLUSTER_DB")"
  sql+=" CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
  sql+="CREATE USER IF NOT EXISTS $account IDENTIFIED BY $(sql_string "$CLUSTER_DB_PASSWORD");"
  sql+="ALTER USER $account IDENTIFIED BY $(sql_string "$CLUSTER_DB_PASSWORD");"
  sql+="GRANT SELECT, INSERT, UPDATE, DELETE, EXECUTE ON $(sql_ident "$CLUSTER_DB").* TO $account;"
  sql+="CREATE USER IF NOT EXISTS $check IDENTIFIED BY $(sql_string "$CLUSTER_CHECK_PASSWORD");"
  sql+="ALTER USER $check IDENTIFIED BY $(sql_string "$CLUSTER_CHECK_PASSWORD");"
  # Accounts without a name would shadow ours.
  sql+="DELETE FROM mysql.global_priv WHERE User = '';FLUSH PRIVILEGES;"
  cluster_node_admin "$n" --skip-print-query-on-error <<<"$sql"
  local tables
  tables=$(cluster_node_admin "$n" -e "SELECT COUNT(*) FROM information_schema.tables
    WHERE table_schema = $(sql_string "$CLUSTER_DB")")
  if [[ "$tables" == 0 ]]; then
    note "loading db/schema.sql and db/demo.sql into $CLUSTER_DB"
    cluster_node_admin "$n" --database="$CLUSTER_DB" <"$ROOT/db/schema.sql"
    cluster_node_admin "$n" --database="$CLUSTER_DB" <"$ROOT/db/demo.sql"
  fi
}

cluster_nodes_up() {
  local n first
  for n in "${CLUSTER_NODES[@]}"; do
    cluster_write_node_config "$n"
    cluster_node_fresh "$n" && cluster_node_init "$n"
  done
  # One node starts the cluster, the others join it.
  first=""
  for n in "${CLUSTER_NODES[@]}"; do
    if cluster_node_pid "$n" >/dev/null; then first=$n; fi
  done
  if [[ -z "$first" ]]; then
    first=$(cluster_bootstrap_node)
    note "bootstrapping the cluster on node $first"
    cluster_node_launch "$first" --wsrep-new-cluster
  fi
  for n in "${CLUSTER_NODES[@]}"; do
    if ! cluster_node_pid "$n" >/dev/null; then
      note "starting node $n"
      cluster_node_launch "$n"
    fi
  done
  cluster_provision "$first"
}

cluster_node_stop() {
  local pid
  if pid=$(cluster_node_pid "$1"); then
    cluster_stop_pid "$pid" "node $1" 120
  fi
}

# --- HAProxy -------------------------------------------------------------------

cluster_haproxy_dir() { printf '%s/haproxy' "$CLUSTER_BASE"; }

cluster_haproxy_pid() {
  local dir
  dir=$(cluster_haproxy_dir)
  cluster_pid_of "$dir/haproxy.pid" "$dir/haproxy.cfg"
}

cluster_haproxy_up() {
  local dir n servers_single="" servers_multi="" backup=""
  dir=$(cluster_haproxy_dir)
  mkdir -p "$dir"
  (
    umask 077
    printf '[client]\nuser=%s\npassword=%s\n' "$CLUSTER_CHECK_USER" "$CLUSTER_CHECK_PASSWORD" \
      >"$dir/check.cnf"
  )
  for n in "${CLUSTER_NODES[@]}"; do
    servers_single+="  server db$n $(cluster_node_endpoint "$n") check$backup"$'\n'
    servers_multi+="  server db$n $(cluster_node_endpoint "$n") check"$'\n'
    backup=" backup"
  done
  cat >"$dir/haproxy.cfg" <<EOF
# Written by scripts/cluster at every start.
global
  maxconn 8000
  # The health check runs a MariaDB client, so HAProxy must fork.
  external-check
  insecure-fork-wanted

defaults
  mode tcp
  timeout connect 2s
  # The service keeps pooled connections open while idle.
  timeout client 8h
  timeout server 8h
  timeout check 3s
  option external-check
  external-check path "/usr/bin:/bin"
  external-check command $ROOT/scripts/lib/cluster-node-check
  # A node that is not synced is taken out after two failed checks a second
  # apart, and its open connections are cut, so that the service's pool
  # opens new ones on a node that answers.
  # After a first failure the checks come every 250 ms, so a dead node is
  # out about a second after it died. (Taking a node out on the first
  # refused connection, "observe layer4", crashes this HAProxy 2.6 when
  # it meets an external check.)
  default-server inter 1s fastinter 250ms fall 2 rise 2 on-marked-down shutdown-sessions
  # A connection refused by a node that has just died is tried again.
  retries 2
  option redispatch 1

# One writer: every connection goes to db1 while it is synced, else to the
# first synced standby. When db1 is back, the standby's connections are cut,
# so that writes meet on one node again (the service's pool opens new ones).
# For a moment around each change two nodes take writes; reads wait for the
# cluster (wsrep_sync_wait), so none misses a write made on the other.
listen galera-single
  bind 127.0.0.1:$CLUSTER_DB_SINGLE_PORT
  default-server on-marked-up shutdown-backup-sessions
$servers_single
# Every synced node takes connections.
listen galera-multi
  bind 127.0.0.1:$CLUSTER_DB_MULTI_PORT
  balance leastconn
$servers_multi
listen stats
  mode http
  bind 127.0.0.1:$CLUSTER_STATS_PORT
  stats enable
  stats uri /
  stats refresh 2s
EOF
  if cluster_haproxy_pid >/dev/null; then
    return
  fi
  haproxy -c -q -f "$dir/haproxy.cfg" || die "HAProxy refuses $dir/haproxy.cfg"
  # In the foreground of a session of its own, so that its warnings (a node
  # taken out or back) and any crash stay in its log.
  setsid haproxy -db -f "$dir/haproxy.cfg" </dev/null >>"$dir/haproxy.log" 2>&1 9>&- &
  echo "$!" >"$dir/haproxy.pid"
  cluster_wait_for 10 cluster_tcp_answers 127.0.0.1 "$CLUSTER_DB_SINGLE_PORT" ||
    die "HAProxy does not listen on 127.0.0.1:$CLUSTER_DB_SINGLE_PORT"
  # The first checks take a second or two.
  cluster_wait_for 15 cluster_haproxy_serves ||
    die "HAProxy finds no synced node"
}

cluster_haproxy_csv() {
  curl -s -m 2 "http://127.0.0.1:$CLUSTER_STATS_PORT/;csv"
}

cluster_haproxy_serves() {
  cluster_haproxy_csv | awk -F, '$1 == "galera-single" && $2 == "BACKEND" && $18 == "UP" { ok = 1 } END { exit !ok }'
}

cluster_haproxy_down() {
  local pid
  if pid=$(cluster_haproxy_pid); then
    cluster_stop_pid "$pid" HAProxy 10
  fi
  rm -f "$(cluster_haproxy_dir)/haproxy.pid"
}

# --- Service instances ---------------------------------------------------------

CLUSTER_SERVER="$ROOT/build-release/bin/absensi-server"

cluster_shared_files() {
  mkdir -p "$CLUSTER_BASE/keys" "$CLUSTER_BASE/images" \
    "$CLUSTER_BASE/photos/selfie_attachment" "$CLUSTER_BASE/photos/cuti" \
    "$CLUSTER_BASE/photos/ijin"
  if [[ ! -f "$CLUSTER_BASE/keys/private.pem" ]]; then
    (
      umask 077
      openssl genrsa -traditional -out "$CLUSTER_BASE/keys/private.pem.new" 2048 2>/dev/null
    )
    mv "$CLUSTER_BASE/keys/private.pem.new" "$CLUSTER_BASE/keys/private.pem"
  fi
  if [[ ! -f "$CLUSTER_BASE/images/notfound.png" ]]; then
    write_notfound_image "$CLUSTER_BASE/images/notfound.png"
  fi
}

cluster_write_instance_config() {
  local n=$1 dir port photos="$CLUSTER_BASE/photos/"
  dir=$(cluster_instance_dir "$n")
  if [[ "$CLUSTER_DB_MODE" == multi ]]; then port=$CLUSTER_DB_MULTI_PORT; else port=$CLUSTER_DB_SINGLE_PORT; fi
  mkdir -p "$dir"
  (
    umask 077
    cat >"$dir/config.yaml.new" <<EOF
# Instance $n of the test cluster; written by scripts/cluster at every start.
DBuser: "$CLUSTER_DB_USER"
DBpass: "$CLUSTER_DB_PASSWORD"
DBhost: "127.0.0.1"
DBport: $port
DBname: "$CLUSTER_DB"
secretkey: "$CLUSTER_SECRET_KEY"
tokenExpiration: 1440
privatekey: "$CLUSTER_BASE/keys/private.pem"
document: "$photos"
clockInFolder: "${photos}selfie_attachment/"
clockOutFolder: "${photos}selfie_attachment/"
cutiFolder: "${photos}cuti/"
ijinFolder: "${photos}ijin/"
notFoundImage: "$CLUSTER_BASE/images/notfound.png"
EOF
  )
  mv "$dir/config.yaml.new" "$dir/config.yaml"
}

cluster_instance_pid() {
  cluster_pid_of "$(cluster_instance_dir "$1")/server.pid" absensi-server
}

cluster_instance_answers() {
  curl -s -o /dev/null -m 2 -w '%{http_code}' \
    "http://127.0.0.1:$(cluster_instance_port "$1")/query?query=%7B__typename%7D" | grep -qx 200
}

cluster_instance_launch() {
  local n=$1 dir port pid
  dir=$(cluster_instance_dir "$n")
  port=$(cluster_instance_port "$n")
  cluster_instance_pid "$n" >/dev/null && return
  if cluster_tcp_answers 127.0.0.1 "$port"; then
    die "port $port on 127.0.0.1 is taken by another program"
  fi
  # Settings from the caller's environment would override the file.
  (
    cd "$dir" || exit
    unset DBUSER DBPASS DBHOST DBPORT DBNAME SECRETKEY TOKENEXPIRATION PRIVATEKEY \
      DOCUMENT CLOCKINFOLDER CLOCKOUTFOLDER CUTIFOLDER IJINFOLDER NOTFOUNDIMAGE
    PORT=$port exec setsid "$CLUSTER_SERVER" </dev/null >>"$dir/server.log" 2>&1 9>&-
  ) &
  pid=$!
  echo "$pid" >"$dir/server.pid"
  if ! cluster_wait_for 20 cluster_instance_answers "$n"; then
    tail -n 20 "$dir/server.log" >&2
    die "instance $n does not answer on port $port (log: $dir/server.log)"
  fi
}

cluster_instance_stop() {
  local pid
  if pid=$(cluster_instance_pid "$1"); then
    cluster_stop_pid "$pid" "instance $1" 10
  fi
  rm -f "$(cluster_instance_dir "$1")/server.pid"
}

# --- nginx ---------------------------------------------------------------------

cluster_nginx_dir() { printf '%s/nginx' "$CLUSTER_BASE"; }

cluster_nginx_pid() {
  local dir
  dir=$(cluster_nginx_dir)
  cluster_pid_of "$dir/nginx.pid" "$dir/nginx.conf"
}

cluster_nginx_up() {
  local dir n upstreams=""
  dir=$(cluster_nginx_dir)
  mkdir -p "$dir/tmp"
  for ((n = 1; n <= CLUSTER_INSTANCES; n++)); do
    upstreams+="    server 127.0.0.1:$(cluster_instance_port "$n") max_fails=1 fail_timeout=2s;"$'\n'
  done
  cat >"$dir/nginx.conf" <<EOF
# Written by scripts/cluster at every start.
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
$( ((EUID == 0)) && echo "user root;")
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  # Multipart forms on /query may carry up to 32 MiB.
  client_max_body_size 33m;

  upstream absensi {
    least_conn;
$upstreams    keepalive 64;
  }
  # A WebSocket upgrade is passed on as one; every other request goes over
  # a kept-alive connection to an instance.
  map \$http_upgrade \$connection_upgrade {
    default upgrade;
    ''      '';
  }
  server {
    listen 127.0.0.1:$CLUSTER_FRONT_PORT backlog=4096;
    location / {
      proxy_pass http://absensi;
      proxy_http_version 1.1;
      # The instance checks a WebSocket's Origin against Host: it must see
      # the Host the browser sent, not the upstream's address.
      proxy_set_header Host \$http_host;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$connection_upgrade;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      # "graphql-ws" connections hear a keep-alive every 10 s;
      # "graphql-transport-ws" ones may stay silent much longer.
      proxy_read_timeout 1h;
      proxy_send_timeout 1h;
      # A request that reached an instance is never sent to a second one
      # (a clock-in would be stored twice); one refused at connect is.
      proxy_next_upstream error timeout;
    }
  }
}
EOF
  if cluster_nginx_pid >/dev/null; then
    nginx -q -t -c "$dir/nginx.conf" -p "$dir" || die "nginx refuses $dir/nginx.conf"
    kill -HUP "$(cluster_nginx_pid)"
    return
  fi
  nginx -q -t -c "$dir/nginx.conf" -p "$dir" 2>/dev/null || nginx -t -c "$dir/nginx.conf" -p "$dir" ||
    die "nginx refuses $dir/nginx.conf"
  nginx -c "$dir/nginx.conf" -p "$dir" 9>&- || die "nginx did not start (log: $dir/error.log)"
  cluster_wait_for 10 cluster_tcp_answers 127.0.0.1 "$CLUSTER_FRONT_PORT" ||
    die "nginx does not listen on 127.0.0.1:$CLUSTER_FRONT_PORT"
}

cluster_nginx_down() {
  local pid
  if pid=$(cluster_nginx_pid); then
    cluster_stop_pid "$pid" nginx 10
  fi
  rm -f "$(cluster_nginx_dir)/nginx.pid"
}

# --- Faults --------------------------------------------------------------------

# A partition of node N from the other two nodes, made by nftables in N's
# namespace only; HAProxy, on the host, still reaches it.
CLUSTER_NFT_TABLE=absensi_partition

# Partitions and delays act on a network of the nodes' own. On loopback the
# nodes share the host's, and a rule there would reach every other program
# on this machine, so loopback mode has neither.
cluster_refuse_on_loopback() {
  if cluster_loopback; then
    die "$1 needs a network of the nodes' own (a namespace each: as root, without --loopback);" \
      "in loopback mode the nodes share the host's loopback, and cutting or delaying their" \
      "traffic would change the host's own nftables ruleset or links, which this script never does"
  fi
}

cluster_partition() {
  local n=$1 m others=""
  cluster_refuse_on_loopback partition
  for m in "${CLUSTER_NODES[@]}"; do
    ((m == n)) && continue
    others+="${others:+, }$(cluster_node_addr "$m"), $(cluster_repl_addr "$m")"
  done
  ip netns exec "$(cluster_ns "$n")" nft -f - <<EOF
table inet $CLUSTER_NFT_TABLE {
  chain input {
    type filter hook input priority 0; policy accept;
    ip saddr { $others } drop
  }
  chain output {
    type filter hook output priority 0; policy accept;
    ip daddr { $others } drop
  }
}
EOF
}

cluster_heal() {
  local n ns
  # Nothing of the namespaces is ours in loopback mode: the same names may
  # belong to a cluster of another checkout.
  cluster_loopback && return 0
  for n in "${CLUSTER_NODES[@]}"; do
    ns=$(cluster_ns "$n")
    ip netns list | grep -qw "^$ns" || continue
    if ip netns exec "$ns" nft list table inet "$CLUSTER_NFT_TABLE" >/dev/null 2>&1; then
      ip netns exec "$ns" nft delete table inet "$CLUSTER_NFT_TABLE"
    fi
  done
}
