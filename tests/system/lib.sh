#!/bin/bash
# The system tests' harness: sourced first by every tests/system/*.sh.
#
# A test file gets a lab of its own (LAB=t-<file>-<pid>), started with
# lab_start and always removed at exit, failed or not.  Checks print
# "ok - WHAT" or "FAIL - WHAT" with what was seen, go on after a failure,
# and the file ends with "<file>: N passed, M failed" and a non-zero status
# when anything failed.  CTest gives SERVICE_BUILD (the build whose binary
# the router gets) and SOURCE_DIR.
#
#   lab_start [--bare]          the lab up (--bare: without the firmware)
#   lab_isp_dhcp [OPTION...]    the ISP's dnsmasq again, with these options on top
#   on NODE CMD...              run CMD in a node: router isp lan1 lan2 lan3
#   nv KEY=VALUE...             set the router's settings
#   static_net WAN              by hand: the router's WAN address WAN/24 with the
#                               ISP as gateway, the LAN bridge br0 (192.168.1.1/24)
#                               over the LAN ports
#   check WHAT CMD...           CMD succeeds
#   check_not WHAT CMD...       CMD fails
#   check_eq WHAT EXPECTED CMD...   CMD's output is EXPECTED
#   check_within SECONDS WHAT CMD...    CMD succeeds within SECONDS
#   wait_for SECONDS CMD...     polls CMD every 0.1 s; fails after SECONDS
#   wait_in NODE SECONDS LINE   polls the shell line LINE inside the node until it
#                               holds, by the clock (one call into the node: for
#                               the kernel lab, where each call is slow)
#   wait_until SECONDS CMD...   the same for a CMD that takes a while itself:
#                               SECONDS of wall time, however long each try is
#   require WHAT CMD...         like check, but ends the test on failure
#   check_ip WHAT NODE "IP ARGS" JQ      jq -e JQ holds on "ip -j IP ARGS"
#   check_tc WHAT NODE "TC ARGS" JQ      the same on "tc -j TC ARGS"
#   check_rule WHAT TABLE REGEX [NODE]   a line of iptables-save -t TABLE
#   check_no_rule WHAT TABLE REGEX [NODE]
#   router_file PATH            a file of the router's tree on stdout
#   check_file WHAT PATH EXPECTED        the router's file is EXPECTED, whole
#   shims_log / check_shim WHAT LINE     the shims' recorded calls
#   syslog / check_log WHAT TEXT         the router's system log
#   dhcp NODE [IFACE]           a lease for the node (busybox udhcpc)
#   dhcp6_info NODE [IFACE]     one DHCPv6 information request (wide-dhcpv6's
#                               client): what the server sent ("nameserver[N]
#                               ADDRESS" lines); poll it, the server may be
#                               starting
#   addr6 NODE IFACE NET        the interface's global address in the /64 NET
#                               (its first four groups), "" when it has none
#   wait_link NODE IFACE        until the interface's carrier is up
#   forwarding PORT             the router's bridge forwards on PORT (a
#                               bridge with spanning tree takes 2 x 15 s)
#   fetch NODE URL              curl's output (5 s at most)
#   check_fetch WHAT NODE URL EXPECTED   the page is EXPECTED
#   check_refused WHAT NODE HOST PORT    the connection is refused (RST)
#   check_no_connect WHAT NODE HOST PORT no connection within 2 s
#   The validation helpers of tests/lab/peers.sh (dnsmasq_accepts FILE, ...).
#
# The kernel lab: a file that sets LAB_KERNEL=vm before it sources this
# harness (or any file run with LAB_KERNEL=vm in its environment) runs
# whole in a virtual machine with a router's kernel (scripts/vm), one boot
# per file; the firmware is built out here first.  There the lab has the
# node "sta" and radios, the ISP its PPP servers (tests/lab/README.md).
set -euo pipefail

# Run rather than sourced, it runs the harness's own test.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	exec bash "$(dirname "$0")/harness.sh"
fi

SOURCE_DIR=${SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$SOURCE_DIR/tests/lab/lab.sh"
. "$SOURCE_DIR/tests/lab/peers.sh"

if lab_vm_wanted; then
	LAB=${LAB:-t-$(basename "$0" .sh)-$$}
	lab_init
	SERVICE_BUILD=$(lab_firmware_build)
	export SERVICE_BUILD SOURCE_DIR
	exec "$SOURCE_DIR/scripts/vm" -t "${T_VM_TIMEOUT:-800}" "$0" "$@"
fi

T_NAME=$(basename "$0" .sh)
T_PASSED=0
T_FAILED=0
T_LAB=
export LAB=${LAB:-t-$T_NAME-$$}
lab_init

# The test's own standard output, for the closing lines even when the exit
# comes in the middle of a redirection.
exec {T_OUT}>&1

t_finish() {
	local rc=$?
	exec >&"$T_OUT" 2>&1
	if [ -n "$T_LAB" ] || [ -d "$LAB_DIR" ]; then
		if [ "$T_FAILED" != 0 ] || [ "$rc" != 0 ]; then
			echo "--- router's system log (last 30 lines)"
			tail -n 30 "$LAB_DIR/syslog.log" 2>/dev/null || true
			echo "--- shims log (last 30 lines)"
			tail -n 30 "$LAB_DIR/shims.log" 2>/dev/null || true
		fi
		LAB_QUIET=1 lab_down --purge || echo "FAIL - the lab went down cleanly"
	fi
	if [ "$rc" != 0 ] && [ "$T_FAILED" = 0 ]; then
		echo "FAIL - $T_NAME stopped early (status $rc)"
		T_FAILED=$((T_FAILED + 1))
	fi
	echo "$T_NAME: $T_PASSED passed, $T_FAILED failed"
	[ "$T_FAILED" = 0 ] || exit 1
	exit "$rc"
}
trap t_finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# A test killed outright (SIGKILL at a CTest timeout) runs no trap: a
# watcher of its own session takes its lab down once the test is gone.
t_guard() {
	setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
		LAB=$2 "$3/scripts/router" down --purge' guard "$$" "$LAB" "$SOURCE_DIR" \
		</dev/null >/dev/null 2>&1 9>&- &
}

lab_start() {
	lab_need_root
	T_LAB=1
	t_guard
	LAB_QUIET=1 lab_up "$@"
}

on() {
	lab_exec "$@"
}

nv() {
	local kv
	for kv in "$@"; do
		on router nvram set "$kv" >/dev/null
	done
}

static_net() {	# WAN
	on router sh -ec "
		ip addr add $1/24 dev $LAB_WAN_PORT && ip link set $LAB_WAN_PORT up
		ip route add default via $LAB_ISP_ADDR
		ip link add br0 type bridge
		for p in ${LAB_LAN_PORTS[*]}; do ip link set \"\$p\" master br0 up; done
		ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up"
}

t_ok() {
	T_PASSED=$((T_PASSED + 1))
	echo "ok - $1"
}

t_fail() {	# WHAT [DETAILS]
	T_FAILED=$((T_FAILED + 1))
	echo "FAIL - $1"
	[ -z "${2:-}" ] || printf '%s\n' "$2" | sed 's/^/    /'
}

check() {
	local what=$1 out
	shift
	if out=$("$@" 2>&1); then t_ok "$what"; else t_fail "$what" "$out"; fi
}

check_not() {
	local what=$1 out
	shift
	if out=$("$@" 2>&1); then t_fail "$what" "unexpectedly succeeded: $out"; else t_ok "$what"; fi
}

check_eq() {
	local what=$1 expected=$2 out
	shift 2
	out=$("$@" 2>&1) || true
	if [ "$out" = "$expected" ]; then
		t_ok "$what"
	else
		t_fail "$what" "expected: $expected"$'\n'"got:      $out"
	fi
}

# The deadline is the clock's: in the kernel lab one try of CMD can take
# longer than the pause between tries.
wait_for() {
	local seconds=$1 end
	shift
	end=$((${EPOCHREALTIME//[!0-9]/} + seconds * 1000000))
	while ((${EPOCHREALTIME//[!0-9]/} < end)); do
		"$@" >/dev/null 2>&1 && return 0
		sleep 0.1
	done
	"$@"
}

wait_in() {
	on "$1" sh -c 'end=$(($(date +%s) + $1))
		until sh -c "$2" >/dev/null 2>&1; do
			[ "$(date +%s)" -lt "$end" ] || { sh -c "$2"; exit 1; }
			sleep 0.2
		done' wait_in "$2" "$3"
}

wait_until() {
	local end=$((SECONDS + $1))
	shift
	while [ "$SECONDS" -lt "$end" ]; do
		"$@" >/dev/null 2>&1 && return 0
		sleep 0.1
	done
	"$@"
}

check_within() {
	local seconds=$1
	shift
	local what=$1
	shift
	check "$what" wait_for "$seconds" "$@"
}

require() {
	local before=$T_FAILED
	check "$@"
	[ "$T_FAILED" = "$before" ] || exit 1
}

# jq -e FILTER on the JSON output of a command; shows it when false.
t_jq() {	# WHAT JQ CMD...
	local what=$1 filter=$2 json
	shift 2
	if ! json=$("$@" 2>&1); then
		t_fail "$what" "$json"
	elif jq -e "$filter" >/dev/null 2>&1 <<<"$json"; then
		t_ok "$what"
	else
		t_fail "$what" "jq -e '$filter' is false on:"$'\n'"$(jq -c . <<<"$json" 2>/dev/null || echo "$json")"
	fi
}

check_ip() {	# WHAT NODE "IP ARGS" JQ
	local args
	read -ra args <<<"$3"
	t_jq "$1" "$4" on "$2" ip -j "${args[@]}"
}

check_tc() {	# WHAT NODE "TC ARGS" JQ
	local args
	read -ra args <<<"$3"
	t_jq "$1" "$4" on "$2" tc -j "${args[@]}"
}

ipt_save() {	# TABLE [NODE]
	on "${2:-router}" /usr/sbin/iptables-save -t "$1"
}

check_rule() {	# WHAT TABLE REGEX [NODE]
	local save
	save=$(ipt_save "$2" "${4:-router}" 2>&1) || true
	if grep -Eq -- "$3" <<<"$save"; then t_ok "$1"; else t_fail "$1" "no line matches '$3' in:"$'\n'"$save"; fi
}

check_no_rule() {	# WHAT TABLE REGEX [NODE]
	local save
	save=$(ipt_save "$2" "${4:-router}" 2>&1) || true
	if grep -Eq -- "$3" <<<"$save"; then
		t_fail "$1" "unexpected: $(grep -E -- "$3" <<<"$save")"
	else
		t_ok "$1"
	fi
}

router_file() {
	on router cat "$1"
}

check_file() {	# WHAT PATH EXPECTED
	check_eq "$1" "$3" router_file "$2"
}

shims_log() {
	cat "$LAB_DIR/shims.log"
}

check_shim() {	# WHAT LINE: LINE is one whole recorded call
	if grep -qxF -- "$2" "$LAB_DIR/shims.log"; then
		t_ok "$1"
	else
		t_fail "$1" "no call '$2' among:"$'\n'"$(cat "$LAB_DIR/shims.log")"
	fi
}

syslog() {
	cat "$LAB_DIR/syslog.log"
}

check_log() {	# WHAT TEXT
	if grep -qF -- "$2" "$LAB_DIR/syslog.log"; then
		t_ok "$1"
	else
		t_fail "$1" "no line with '$2' in the system log:"$'\n'"$(tail -n 20 "$LAB_DIR/syslog.log")"
	fi
}

link_up() {	# NODE IFACE
	[ "$(on "$1" cat "/sys/class/net/$2/operstate" 2>/dev/null)" = up ]
}

wait_link() {
	wait_for 5 link_up "$1" "$2"
}

forwarding() {	# PORT
	[ "$(lab_port_state "$1")" = 3 ]
}

dhcp() {	# NODE [IFACE]
	local ifc=${2:-eth0}
	on "$1" ip link set "$ifc" up
	wait_link "$1" "$ifc" || true
	on "$1" busybox udhcpc -i "$ifc" -n -q -t 10 -T 1 -s /run/lab/lab/udhcpc.script
}

# The client's DUID and control key stay in the node (a tmpfs on its
# /var/lib/dhcpv6, its /tmp).  In this mode it prints what the reply held
# ("nameserver[N] ADDRESS", "Domain search list[N] NAME") and exits.
dhcp6_info() {	# NODE [IFACE]
	on "$1" sh -c '
		mountpoint -q /var/lib/dhcpv6 || mount -t tmpfs lab-dhcpv6 /var/lib/dhcpv6 || exit 1
		[ -s /tmp/dhcp6cctlkey ] || (umask 077 && head -c 32 /dev/urandom | base64 >/tmp/dhcp6cctlkey)
		printf "interface %s {\n information-only;\n request domain-name-servers;\n request domain-name;\n};\n" \
			"$1" >/tmp/dhcp6c-info.conf
		timeout 5 dhcp6c -f -i -k /tmp/dhcp6cctlkey -c /tmp/dhcp6c-info.conf "$1" 2>/dev/null' sh "${2:-eth0}"
}

addr6() {	# NODE IFACE NET
	on "$1" ip -j -6 addr show dev "$2" scope global |
		jq -r --arg p "$3:" '[.[]?.addr_info[]? | select((.local // "") | startswith($p)) | .local][0] // ""'
}

fetch() {	# NODE URL
	on "$1" curl -sS --max-time 5 "$2"
}

check_fetch() {	# WHAT NODE URL EXPECTED
	check_eq "$1" "$4" fetch "$2" "$3"
}

# curl's status 7 is "failed to connect": a reset, not a timeout.
check_refused() {	# WHAT NODE HOST PORT
	local rc=0 out
	out=$(on "$2" curl -sS --max-time 3 "http://$3:$4/" 2>&1) || rc=$?
	if [ "$rc" = 7 ]; then t_ok "$1"; else t_fail "$1" "curl status $rc (7 is refused): $out"; fi
}

check_no_connect() {	# WHAT NODE HOST PORT
	local rc=0 out
	out=$(on "$2" curl -sS --connect-timeout 2 --max-time 3 "http://$3:$4/" 2>&1) || rc=$?
	if [ "$rc" = 7 ] || [ "$rc" = 28 ]; then t_ok "$1"; else t_fail "$1" "curl status $rc: $out"; fi
}
