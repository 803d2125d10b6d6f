# Validation by the real daemons: each <daemon>_accepts FILE feeds a
# generated configuration file to that daemon's own parser and succeeds
# when the daemon takes it.  What the parser said is on stdout (and in
# PEER_OUTPUT).  Every daemon runs in namespaces of its own, with a private
# /run (= /var/run), so that nothing it creates reaches the caller; FILE
# must not lie under /run.
#
# Sourced by the system tests; run as "peers.sh <daemon>_accepts FILE" by
# the unit tests' C++ helper (tests/unit/support/peers.h).  The daemons the
# router lab shims are run by their absolute paths.

PEERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEER_OUTPUT=

# peer_run [--net] CMD...: runs CMD in a new mount namespace (and network
# namespace with --net) with a tmpfs on /run; sets PEER_OUTPUT and returns
# CMD's status.
peer_run() {
	local net=() rc=0
	if [ "$1" = --net ]; then
		net=(--net)
		shift
	fi
	PEER_OUTPUT=$(unshare --mount --propagation private "${net[@]}" \
		"$BASH" -c 'mount -t tmpfs peer-run /run && mkdir /run/lock && exec "$@"' peer "$@" \
		</dev/null 2>&1) || rc=$?
	return "$rc"
}

peer_result() {	# STATUS: prints what the parser said, returns STATUS
	[ -z "$PEER_OUTPUT" ] || printf '%s\n' "$PEER_OUTPUT"
	return "$1"
}

peer_refused() {	# REGEX: 1 when the parser's output has a line that matches
	if grep -Eq "$1" <<<"$PEER_OUTPUT"; then peer_result 1; else peer_result 0; fi
}

peer_file() {	# FILE: readable, or says why not
	if [ ! -r "$1" ]; then
		PEER_OUTPUT="$1: cannot read the file"
		peer_result 2
		return 2
	fi
}

# peer_drop_lacking DAEMON FILE COPY: FILE into COPY without the lines that
# set an item the firmware's build of DAEMON has and Debian's lacks
# (tests/lab/hostapd-lacking); prints the names of the items left out.
peer_drop_lacking() {
	awk -v d="$1" -v copy="$3" '
		FNR == NR { if ($1 == d) lack[$2] = 1; next }
		{
			k = $0; sub(/^[ \t]+/, "", k); sub(/=.*/, "", k)
			if (index($0, "=") && (k in lack)) { if (!(k in said)) printf " %s", k; said[k] = 1; next }
			print > copy
		}' "$PEERS_DIR/hostapd-lacking" "$2"
	touch "$3"
}

# dnsmasq: "dnsmasq: syntax check OK." or "bad option at line N of F"; it
# stops at the first error and does not check that interfaces exist.
dnsmasq_accepts() {
	peer_file "$1" || return
	peer_run --net dnsmasq --test --conf-file="$1"
	peer_result "$?"
}

# radvd: syntax only; bad intervals show only on a live interface.
radvd_accepts() {
	peer_file "$1" || return
	peer_run --net radvd --configtest --config="$1" --logmethod=stderr
	peer_result "$?"
}

# wide-dhcpv6's server and client have no dry run: each runs on the file
# for 2 s in a network namespace of its own, whose interfaces are those the
# file names (veth pairs), with its DUID in a private /var/lib/dhcpv6.  A
# bad file ends it at once with "failed to parse configuration file"; a
# good one keeps it running.  The client's script never runs (no server
# answers).
peer_wide() {	# DAEMON FILE MAIN-INTERFACE-REGEX
	local rc=0
	peer_run --net "$BASH" -c '
		if [ -d /var/lib/dhcpv6 ]; then
			mount -t tmpfs peer-dhcpv6 /var/lib/dhcpv6
		else
			mount -t tmpfs peer-var-lib /var/lib && mkdir /var/lib/dhcpv6
		fi || exit 2
		ip link set lo up
		for i in $(sed -nE "s/^[[:space:]]*(interface|prefix-interface)[[:space:]]+([^[:space:]{]+).*/\2/p" "$2" | sort -u); do
			ip link add "$i" type veth peer name "peer$RANDOM" && ip link set "$i" up || exit 2
		done
		main=$(sed -nE "s/^[[:space:]]*interface[[:space:]]+([^[:space:]{]+).*/\1/p" "$2" | head -n 1)
		[ -n "$main" ] || { echo "$2: names no interface"; exit 1; }
		exec timeout 2 "/usr/sbin/$1" -f -d -c "$2" "$main"' peer "$1" "$2" || rc=$?
	if [ "$rc" = 124 ] && ! grep -q 'failed to parse configuration file' <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result "${rc/#0/1}"
	fi
}

dhcp6s_accepts() {
	peer_file "$1" || return
	peer_wide dhcp6s "$1"
}

dhcp6c_accepts() {
	peer_file "$1" || return
	peer_wide dhcp6c "$1"
}

# iptables-restore input, loaded for real into a throw-away network
# namespace (--test alone misses what only the kernel refuses) through the
# lab's shim: the lines that use an extension the lab kernel lacks are
# dropped and named, the rest must load.
iptables_accepts() {
	peer_file "$1" || return
	peer_run --net "$PEERS_DIR/shims/iptables-restore" "$1"
	peer_result "$?"
}

ip6tables_accepts() {
	peer_file "$1" || return
	peer_run --net "$PEERS_DIR/shims/ip6tables-restore" "$1"
	peer_result "$?"
}

# The LD_PRELOAD library that lets pppd open /dev/ppp on a kernel without
# PPP, built once per caller's /tmp.
peer_devppp() {
	local so=${TMPDIR:-/tmp}/qvlab-devppp-$(cksum <"$PEERS_DIR/devppp.c" | cut -d' ' -f1).so
	if [ ! -f "$so" ]; then
		cc -shared -fPIC -O2 -o "$so.$$" "$PEERS_DIR/devppp.c" -ldl && mv -f "$so.$$" "$so" ||
			{ echo "peers: cannot build $so" >&2; return 1; }
	fi
	echo "$so"
}

# pppd options: "pppd file F dryrun" with an empty /etc/ppp/options, in the
# caller's network namespace (nic-<if> names a real interface).  A file
# without a device (L2TP's, whose tty comes from xl2tpd) is checked as if
# pppd ran on its standard input.  Exit 0 good, 2 bad option, 1 fatal.
pppd_accepts() {
	peer_file "$1" || return
	local so empty rc=0
	so=$(peer_devppp) || return 2
	empty=$(mktemp)
	peer_run "$BASH" -c 'mount --bind "$1" /etc/ppp/options && shift && exec env LD_PRELOAD="$0" "$@"' \
		"$so" "$empty" /usr/sbin/pppd file "$1" dryrun nodetach || rc=$?
	if [ "$rc" != 0 ] && [ "$PEER_OUTPUT" = "/usr/sbin/pppd: no device specified and stdin is not a tty" ]; then
		rc=0
		peer_run "$BASH" -c 'mount --bind "$1" /etc/ppp/options && shift && exec env LD_PRELOAD="$0" "$@"' \
			"$so" "$empty" /usr/sbin/pppd notty file "$1" dryrun nodetach || rc=$?
	fi
	rm -f "$empty"
	peer_result "$rc"
}

# openvpn has no parse-only mode: it runs 3 s in a network namespace of its
# own, on a tun node of its own (--dev-node), logging to stderr, running
# none of the scripts the file names (--script-security 0).  It exits
# at once on an option it refuses ("Options error: ...") or key material it
# cannot load; a good server or client keeps running.  Where no device node
# can be made (a user namespace), openvpn gets as far as opening the tunnel:
# options and keys are checked by then.
openvpn_accepts() {
	peer_file "$1" || return
	local rc=0
	peer_run --net "$BASH" -c 'ip link set lo up && { mknod /run/tun c 10 200 2>/dev/null || true; }
		node=/run/tun; [ -c "$node" ] || node=/run/no-tun
		exec timeout 3 openvpn --config "$1" --dev-node "$node" --log /dev/stderr --script-security 0' peer "$1" || rc=$?
	if [ "$rc" = 124 ]; then
		peer_result 0
	elif grep -q 'Cannot open TUN/TAP dev /run/no-tun' <<<"$PEER_OUTPUT" &&
		! grep -qE 'Options error|Cannot load' <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result "${rc/#0/1}"
	fi
}

# xl2tpd reads its whole file before it listens: a bad field says
# "parse_config: line N: Unknown field" and exits 1; a good file keeps it
# running until the timeout.  Values are not checked.
xl2tpd_accepts() {
	peer_file "$1" || return
	local rc=0
	peer_run --net timeout 2 xl2tpd -D -c "$1" -s /dev/null -p /run/xl2tpd.pid -C /run/l2tp-control || rc=$?
	if [ "$rc" = 124 ] && ! grep -Eq 'parse_config|Unable to load config' <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result 1
	fi
}

# FRR: vtysh's dry run of a whole frr.conf (0 good, 2 "% Unknown command").
vtysh_accepts() {
	peer_file "$1" || return
	peer_run --net vtysh --dryrun --inputfile="$1"
	peer_result "$?"
}

# One daemon's file of the FRR suite, named /<dir>/<daemon>.conf: vtysh's
# dry run, then the daemon's own check ("-C", which exits 0 whatever it
# read: the lines that say a command failed tell).
frr_accepts() {
	peer_file "$1" || return
	local daemon
	daemon=$(basename "$1" .conf)
	case "$daemon" in
	zebra | ospfd | ospf6d | bgpd | ripd) ;;
	*) PEER_OUTPUT="$1: not a file of zebra, ospfd, ospf6d, bgpd or ripd"; peer_result 2; return ;;
	esac
	peer_run --net vtysh --dryrun --inputfile="$1" || { peer_result "$?"; return; }
	peer_run --net "/usr/lib/frr/$daemon" -C -f "$1" --log stdout
	peer_refused 'Config Failed|Unknown command|No such command|% '
}

# snmpd reads the file in the foreground for a second (no default files,
# its state in the private /run);
# what it cannot read it names by line.
snmpd_accepts() {
	peer_file "$1" || return
	peer_run --net env SNMP_PERSISTENT_DIR=/run/snmp timeout 1 /usr/sbin/snmpd -f -Le -C -m "" -c "$1" -p /run/snmpd.pid udp:127.0.0.1:1161
	peer_refused 'Unknown token|[Ee]rror|line [0-9]+'
}

# miniupnpd on the file for two seconds, in a namespace with the
# interfaces it names: a bad option ends it at once with the line.
miniupnpd_accepts() {
	peer_file "$1" || return
	local ext lan
	ext=$(sed -n 's/^ext_ifname=//p' "$1")
	lan=$(sed -n 's/^listening_ip=//p' "$1")
	peer_run --net "$BASH" -c 'ip link set lo up
		ip link add "$1" type veth peer name "$1p" && ip link set "$1" up && ip addr add 198.18.0.2/24 dev "$1" &&
		ip link add "$2" type bridge && ip link set "$2" up && ip addr add 192.168.1.1/24 dev "$2" &&
		iptables-legacy -t nat -N upnp && iptables-legacy -t filter -N upnp &&
		exec timeout 2 /usr/sbin/miniupnpd -d -f "$3"' peer "$ext" "$lan" "$1"
	peer_refused 'invalid option in file|Error reading configuration|Error:'
}

# hostapd parses the whole file before it touches the driver: a bad file
# says "Line N: ..." and "N errors found in configuration file"; a good one
# fails next at the nl80211 driver (there is no radio), or runs.
hostapd_accepts() {
	peer_file "$1" || return
	local rc=0 file dropped
	file=$(mktemp /tmp/peer-hostapd.XXXXXX)
	dropped=$(peer_drop_lacking hostapd "$1" "$file")
	peer_run --net timeout 3 /usr/sbin/hostapd "$file" || rc=$?
	rm -f "$file"
	[ -z "$dropped" ] || PEER_OUTPUT+=$'\n'"the firmware's own items, left out:$dropped"
	if grep -Eq '^Line [0-9]+:|errors found in configuration file|Could not open configuration file' \
		<<<"$PEER_OUTPUT"; then
		peer_result 1
	elif [ "$rc" = 124 ] || grep -q "Failed to initialize driver" <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result "$rc"
	fi
}

# wpa_supplicant on the wired driver: a bad file exits 255 with "Failed to
# read or parse configuration"; a good one keeps running until the timeout.
wpa_supplicant_accepts() {
	peer_file "$1" || return
	local rc=0 file dropped
	file=$(mktemp /tmp/peer-wpa_supplicant.XXXXXX)
	dropped=$(peer_drop_lacking wpa_supplicant "$1" "$file")
	peer_run --net timeout 2 /usr/sbin/wpa_supplicant -D wired -i lo -c "$file" || rc=$?
	rm -f "$file"
	[ -z "$dropped" ] || PEER_OUTPUT+=$'\n'"the firmware's own items, left out:$dropped"
	if [ "$rc" = 124 ] && ! grep -q "Failed to read or parse configuration" <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result 1
	fi
}

# inadyn's own check of its file (libconfuse's grammar and each provider
# section; a provider name this inadyn does not know is an error too).
inadyn_accepts() {
	peer_file "$1" || return
	peer_run --net inadyn --check-config -f "$1"
	peer_result "$?"
}

# igmpproxy reads its whole file before it opens the multicast router
# socket, and says "Unable to load config file" when a line is bad.  The
# interfaces are those of the caller's network namespace.  A kernel without
# multicast routing stops it at MRT_INIT, after the file was taken; with
# one it runs until the timeout.
igmpproxy_accepts() {
	peer_file "$1" || return
	local rc=0
	peer_run timeout 2 igmpproxy -n -d "$1" || rc=$?
	if grep -q "Unable to load config file" <<<"$PEER_OUTPUT"; then
		peer_result 1
	elif [ "$rc" = 124 ] || grep -q "MRT_INIT failed" <<<"$PEER_OUTPUT"; then
		peer_result 0
	else
		peer_result "$rc"
	fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	if [ "$#" != 2 ] || [ "$(type -t "$1")" != function ] || [ "${1%_accepts}" = "$1" ]; then
		echo "usage: peers.sh DAEMON_accepts FILE" >&2
		exit 2
	fi
	"$1" "$2"
fi
