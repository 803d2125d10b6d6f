# The router lab: a virtual router with the real kernel and real daemons.
#
# Sourced by scripts/router and by the system tests.  Each lab is named by
# LAB (default "lab") and keeps its state in $QVLAB_ROOT/$LAB (default
# /run/qvlab/lab).  Its nodes are processes that hold their own namespaces,
# so nothing of a lab -- interfaces, addresses, mounts, daemons -- is seen
# by the host or by another lab:
#
#   router  the sandbox (scripts/sandbox) with the firmware tree laid over
#           /etc and /usr/sbin, the lab's shims first on PATH, a system log
#           and the settings image bind-mounted from the lab directory
#   isp     upstream: DHCP and DNS (dnsmasq), the gateway, a web server
#   lan1..  LAN clients, one per LAN port
#   sta     in the kernel lab only: a wireless client, with radios of its own
#
# Every node has a pid namespace of its own, whose pid 1 dies with the
# node's launcher: killing them ends every process started in the node, and
# with the last one its network and mount namespaces go.  See
# tests/lab/README.md for addresses and commands.
#
# The kernel lab: with LAB_KERNEL=vm the lab runs in a virtual machine
# (scripts/vm) whose kernel has what this one lacks; scripts/router and the
# harness forward to it (lab_vm_*).  Inside it (QV_IN_VM) the shims of the
# tools that are real there stand down, the router gets radios
# (mac80211_hwsim) and the ISP PPPoE, PPTP and L2TP servers.

LAB_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QVLAB_ROOT=${QVLAB_ROOT:-/run/qvlab}

# The board's ports: the WAN port, and the ports of the clients lan1, lan2,
# lan3.  Board 10511 bridges eth0 and eth1 (and the radios); ixp1 is a LAN
# member on the other boards only, so lan1 is on the LAN only there.
LAB_BOARD_CODE=10511
LAB_BOARD_MAC=02:4c:41:42:00:01
LAB_WAN_PORT=ixp0
LAB_LAN_PORTS=(ixp1 eth0 eth1)

LAB_ISP_ADDR=10.99.0.1
LAB_WEB_ADDR=10.99.1.1
LAB_WEB_NAME=www.lab.test
LAB_WEB_PAGE="lab internet: it works"
# IPv6 at the ISP (lab_isp_ipv6): its link's network, its address there,
# its name server's address and the web server's.
LAB_ISP6_NET=2001:db8:99
LAB_ISP6_ADDR=2001:db8:99::1
LAB_ISP6_DNS=2001:db8:99::53
LAB_WEB6_ADDR=2001:db8:99:1::1

# The ISP's PPP servers (kernel lab): PPPoE on isp0, PPTP and L2TP at the
# gateway's address; one account for all of them, by PAP or CHAP.
LAB_PPP_USER=lab
LAB_PPP_PASSWORD=lab-secret
LAB_PPPOE_ADDR=10.99.2.1
LAB_PPTP_ADDR=10.99.3.1
LAB_L2TP_ADDR=10.99.4.1

# The board's radios (wlan0..wlan3); the client node "sta" gets as many.
LAB_RADIOS=4

LAB_ROUTER_PATH=/run/lab/lab/shims:/usr/sbin:/usr/bin:/sbin:/bin
LAB_NODE_PATH=/run/bin:/usr/sbin:/usr/bin:/sbin:/bin	# /run/bin: busybox applets (node)

# In the kernel lab the router's tools for modules, VLANs, bonding, PPP and
# radios are real; tests/lab/kernel/ gives the firmware's insmod (a module
# name) and ifenslave, which Debian's tools do not take.
LAB_VM_REAL="insmod rmmod modprobe vconfig ifenslave pppd iw iwconfig iwpriv hostapd wpa_supplicant"
[ -z "${QV_IN_VM:-}" ] || LAB_ROUTER_PATH=/run/lab/lab/kernel:$LAB_ROUTER_PATH

lab_die() {
	echo "router: $*" >&2
	exit 1
}

lab_say() {
	[ -n "${LAB_QUIET:-}" ] || echo "$*"
}

# "LAB=NAME " for a lab that is not the default, for the commands a hint
# names.
lab_named() {
	[ "$LAB" = lab ] || printf 'LAB=%s ' "$LAB"
}

# Every entry point calls this, so that "LAB=name lab_exec ..." works.
lab_init() {
	LAB=${LAB:-lab}
	case "$LAB" in
	*[!A-Za-z0-9_.-]* | "" | .*) lab_die "bad lab name '$LAB' (letters, digits, '_', '.', '-')" ;;
	esac
	LAB_DIR=$QVLAB_ROOT/$LAB
}

lab_need_root() {
	[ "$(id -u)" = 0 ] || lab_die "the lab needs root (network and mount namespaces)"
}

# Runs "$@" holding the lab's lock, so that up and down of one lab do not
# overlap.  The lock file sits beside the lab directory, which down removes.
lab_locked() {
	mkdir -p "$QVLAB_ROOT"
	(
		flock 9
		"$@"
	) 9>"$QVLAB_ROOT/$LAB.lock"
}

# --- nodes -----------------------------------------------------------------

# The start time of a process (field 22 of its stat), to tell it from a
# later process that got the same pid.
lab_starttime() {
	local stat
	stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
	stat=${stat##*) }
	set -- $stat
	echo "${20}"
}

# A process that is neither gone nor a zombie waiting for its parent.
lab_alive() {
	local stat
	stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
	stat=${stat##*) }
	[ "${stat%% *}" != Z ]
}

lab_first_child() {
	local c=
	# The file has no final newline: read fails but fills c.
	read -r c _ <"/proc/$1/task/$1/children" 2>/dev/null || true
	[ -n "$c" ] && echo "$c"
}

# Each line of $LAB_DIR/nodes: NAME PID STARTTIME, the process to enter
# for that node.  Each line of $LAB_DIR/kill: PID STARTTIME of a process
# whose death ends a node: the node's launcher, which is written down the
# moment it starts, and the pid 1 of the node's pid namespace.
lab_node_record() {
	echo "$1 $2 $(lab_starttime "$2")" >>"$LAB_DIR/nodes"
}

lab_kill_record() {
	echo "$1 $(lab_starttime "$1")" >>"$LAB_DIR/kill"
}

# The pid to enter for node $1, when that node is alive.
lab_node_pid() {
	local name pid start
	[ -f "$LAB_DIR/nodes" ] || return 1
	while read -r name pid start; do
		[ "$name" = "$1" ] || continue
		[ "$(lab_starttime "$pid")" = "$start" ] || return 1
		echo "$pid"
		return 0
	done <"$LAB_DIR/nodes"
	return 1
}

lab_nodes() {
	[ -f "$LAB_DIR/nodes" ] && awk '{ print $1 }' "$LAB_DIR/nodes"
}

lab_is_up() {
	lab_node_pid router >/dev/null
}

lab_seconds_since() {	# EPOCHREALTIME value
	awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

lab_wait_file() {	# FILE SECONDS WHAT
	local i n=$(($2 * 50))
	for ((i = 0; i < n; i++)); do
		[ -e "$1" ] && return 0
		sleep 0.02
	done
	lab_die "$3 did not come up in $2 s (see $LAB_DIR/nodes.log)"
}

# The processes below PID, PID first.
lab_descendants() {
	local todo=("$1") p c
	while [ "${#todo[@]}" -gt 0 ]; do
		p=${todo[0]}
		todo=("${todo[@]:1}")
		echo "$p"
		for c in $(cat "/proc/$p/task/"*/children 2>/dev/null); do
			todo+=("$c")
		done
	done
}

# The router is the sandbox: its launcher stays in the host's pid
# namespace, and the sandbox's init (pid 1 of the router's pid namespace)
# dies with it.  Found among the launcher's descendants: the init by its
# pid there, the node by its command line.
lab_start_router() {
	local launcher p init= node=
	SANDBOX_KEEP=$LAB_DIR/overlay SANDBOX_SETUP=$LAB_DIR/lab/router-setup QVLAB_DIR=$LAB_DIR \
		setsid "$LAB_SRC/scripts/sandbox" /run/lab/lab/node router \
		</dev/null >>"$LAB_DIR/nodes.log" 2>&1 9>&- &
	launcher=$!
	lab_kill_record "$launcher"
	lab_wait_file "$LAB_DIR/ready.router" 10 "the router"
	for p in $(lab_descendants "$launcher"); do
		[ -n "$init" ] || ! grep -qE '^NSpid:.*[[:space:]]1$' "/proc/$p/status" 2>/dev/null || init=$p
		[ -n "$node" ] || [ "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" != "/bin/bash /run/lab/lab/node router " ] ||
			node=$p
	done
	[ -n "$init" ] && [ -n "$node" ] || lab_die "the router's sandbox is gone"
	lab_kill_record "$init"
	lab_node_record router "$node"
}

lab_start_node() {
	local name=$1 launcher node
	QVLAB_DIR=$LAB_DIR setsid unshare --pid --fork --kill-child --mount-proc --net --mount \
		--uts --ipc --propagation private "$LAB_DIR/lab/node" "$name" \
		</dev/null >>"$LAB_DIR/nodes.log" 2>&1 9>&- &
	launcher=$!
	lab_kill_record "$launcher"
	lab_wait_file "$LAB_DIR/ready.$name" 10 "node $name"
	node=$(lab_first_child "$launcher") || lab_die "node $name is gone"
	lab_kill_record "$node"
	lab_node_record "$name" "$node"
}

# Kills every node of the lab: the kernel then ends every process in their
# pid namespaces.  Waits until they are gone.
lab_kill_nodes() {
	local pid start pids=() nss=() i p left since
	since=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", $1 * hz }' /proc/uptime)
	if [ -f "$LAB_DIR/kill" ]; then
		while read -r pid start; do
			[ "$(lab_starttime "$pid")" = "$start" ] || continue
			nss+=($(lab_own_namespaces "$pid"))
			kill -KILL "$pid" 2>/dev/null || true
			pids+=("$pid")
		done <"$LAB_DIR/kill"
	fi
	# The nodes end, and with them what ran in their pid namespaces; an
	# nsenter on its way out (lab_exec) holds a namespace a moment longer,
	# so the lab is down only when nothing holds any of them.
	for ((i = 0; i < 500; i++)); do
		left=
		for p in "${pids[@]}"; do
			! lab_alive "$p" || left=1
		done
		[ -n "$left" ] || left=$(lab_holders "$since" "${nss[@]}")
		[ -n "$left" ] || break
		[ "$left" = 1 ] || kill -KILL $left 2>/dev/null || true
		sleep 0.01
	done
	[ -z "$left" ] || echo "router: processes ${pids[*]} $left of lab '$LAB' outlived SIGKILL" >&2
	rm -f "$LAB_DIR/nodes" "$LAB_DIR/kill"
}

# The net, mnt and pid namespaces (inodes) of a process that the lab made:
# those it shares with this script (a launcher's pid namespace is the
# host's) are not the lab's.
lab_own_namespaces() {	# PID
	local k ns
	for k in net mnt pid; do
		ns=$(stat -L -c %i "/proc/$1/ns/$k" 2>/dev/null) || continue
		[ "$ns" = "$(stat -L -c %i "/proc/$$/ns/$k")" ] || echo "$ns"
	done
}

# The live processes (zombies hold nothing) that started before SINCE (in
# clock ticks since boot) and hold one of the namespaces (inodes) given.  A
# number the lab freed may name someone else's new namespace at once: its
# processes started later.
lab_holders() {	# SINCE INODE...
	local since=$1 p start
	shift
	[ "$#" -gt 0 ] || return 0
	for p in $({ stat -L -c '%i %n' /proc/[0-9]*/ns/net /proc/[0-9]*/ns/mnt /proc/[0-9]*/ns/pid 2>/dev/null || true; } |
		awk -v list="$*" 'BEGIN { n = split(list, l, " "); for (i = 1; i <= n; i++) ns[l[i]] }
			$1 in ns { split($2, f, "/"); if (!(f[3] in seen)) { seen[f[3]]; print f[3] } }'); do
		start=$(lab_starttime "$p") || continue
		[ "$start" -gt "$since" ] || ! lab_alive "$p" || printf '%s ' "$p"
	done
}

# lab_exec NODE CMD...: runs CMD in the node with a clean environment.
lab_exec() {
	local node=$1 pid path
	shift
	lab_init
	pid=$(lab_node_pid "$node") || lab_die "no node '$node' in lab '$LAB' (is it up?)"
	path=$LAB_NODE_PATH
	[ "$node" != router ] || path=$LAB_ROUTER_PATH
	# 9 is the lab's lock (lab_locked): daemons must not keep it.
	nsenter -t "$pid" -a -- env -i PATH="$path" HOME=/root TERM="${TERM:-dumb}" LANG=C \
		LAB="$LAB" "$@" 9>&-
}

# --- the kernel lab, from the host -----------------------------------------

# LAB_KERNEL=vm asks for the kernel lab; inside its machine the lab runs
# as it does here.
lab_vm_wanted() {
	[ "${LAB_KERNEL:-}" = vm ] && [ -z "${QV_IN_VM:-}" ]
}

# lab_vm CMD...: CMD in the lab's machine ("lab-NAME").
lab_vm() {
	"$LAB_SRC/scripts/vm" --in "lab-$LAB" "$@"
}

lab_vm_running() {
	lab_vm true 2>/dev/null
}

# The machine boots with the settings image directory of the lab shared
# from here, so that it outlives the machine as it outlives a down.
lab_vm_start() {
	lab_need_root
	! lab_vm_running || lab_die "lab '$LAB' is already up ('$(lab_named)scripts/router down' first)"
	mkdir -p "$LAB_DIR/nvram"
	VM_SHARE=$LAB_DIR/nvram "$LAB_SRC/scripts/vm" --start "lab-$LAB" ||
		lab_die "the kernel lab's machine did not start"
}

lab_vm_up() {	# [--bare]
	local build=
	[ -n "${1:-}" ] || build=$(lab_firmware_build)
	lab_vm_start
	if ! lab_vm env SERVICE_BUILD="$build" "$LAB_SRC/scripts/router" up "$@"; then
		"$LAB_SRC/scripts/vm" --stop "lab-$LAB"
		exit 1
	fi
}

lab_vm_down() {	# [--purge]
	lab_need_root
	if lab_vm_running; then
		lab_vm "$LAB_SRC/scripts/router" down || true
	fi
	"$LAB_SRC/scripts/vm" --stop "lab-$LAB"
	[ -z "${1:-}" ] || rm -rf "$LAB_DIR"
}

# --- firmware ----------------------------------------------------------------

# The CMake build to install: $SERVICE_BUILD, or build/release built now.
lab_firmware_build() {
	if [ -n "${SERVICE_BUILD:-}" ]; then
		[ -f "$SERVICE_BUILD/CMakeCache.txt" ] || lab_die "SERVICE_BUILD=$SERVICE_BUILD is no CMake build directory"
		echo "$SERVICE_BUILD"
		return
	fi
	local log=$QVLAB_ROOT/$LAB.build.log
	# One build at a time, whichever lab asks.
	flock "$QVLAB_ROOT/build.lock" "$LAB_SRC/scripts/build" >"$log" 2>&1 9>&- || {
		tail -n 20 "$log" >&2
		lab_die "the firmware build failed (all of it in $log); 'up --bare' brings the lab up without it"
	}
	rm -f "$log"
	echo "$LAB_SRC/build/release"
}

# The directory of the settings image the build was configured with.
lab_nvram_dir() {
	local image
	image=$(sed -n 's/^QV_NVRAM_IMAGE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
	image=${image:-/usr/local/nvram/nvram.bin}
	dirname "$image"
}

# Installs the build into $LAB_DIR/tree and lays the tree into the upper
# layers of the router's /etc and /usr/sbin (/sbin is /usr/sbin here).
lab_install_firmware() {
	local build=$1 tree=$LAB_DIR/tree top
	DESTDIR=$tree cmake --install "$build" --prefix / >"$LAB_DIR/install.log" 2>&1 ||
		{ cat "$LAB_DIR/install.log" >&2; lab_die "installing $build failed"; }
	[ -x "$tree/sbin/service" ] || lab_die "the install of $build has no /sbin/service"
	[ -L /sbin ] || lab_die "the lab needs a merged /usr (/sbin a link to usr/sbin)"
	for top in "$tree"/* "$tree"/.[!.]*; do
		[ -e "$top" ] || continue
		case "${top#"$tree"/}" in
		sbin) cp -a "$top/." "$LAB_DIR/overlay/usr_sbin/up/" ;;
		etc) cp -a "$top/." "$LAB_DIR/overlay/etc/up/" ;;
		usr)
			[ ! -d "$top/sbin" ] || cp -a "$top/sbin/." "$LAB_DIR/overlay/usr_sbin/up/"
			find "$top" -mindepth 1 -maxdepth 1 ! -name sbin -printf 'router: not laid into the router: /usr/%f\n' >&2
			;;
		*) echo "router: not laid into the router: /${top#"$tree"/}" >&2 ;;
		esac
	done
	# Debian's dhcp6c runs only a regular file as its event script, not the
	# firmware's link to rc: a script makes the same call.
	if [ -L "$LAB_DIR/overlay/usr_sbin/up/dhcp6c-state" ]; then
		rm "$LAB_DIR/overlay/usr_sbin/up/dhcp6c-state"
		printf '#!/bin/bash\nexec -a "$0" /sbin/rc "$@"\n' >"$LAB_DIR/overlay/usr_sbin/up/dhcp6c-state"
		chmod 755 "$LAB_DIR/overlay/usr_sbin/up/dhcp6c-state"
	fi
	# The firmware's DHCP client is busybox's udhcpc; Debian's busybox
	# package links none of its applets.
	ln -sfn /bin/busybox "$LAB_DIR/overlay/usr_sbin/up/udhcpc"
	lab_nvram_dir "$build" >"$LAB_DIR/nvram.path"
	echo "$build" >"$LAB_DIR/firmware"
	[ "${LAB_IPTABLES:-nft}" != legacy ] || lab_iptables_legacy
}

# LAB_IPTABLES=legacy: the router's iptables tools are the legacy ones, as
# on the firmware, so that daemons that change rules through libiptc
# (miniupnpd) work in the firewall's own chains.
lab_iptables_legacy() {
	local t
	for t in iptables iptables-save iptables-restore ip6tables ip6tables-save ip6tables-restore; do
		ln -sfn xtables-legacy-multi "$LAB_DIR/overlay/usr_sbin/up/$t"
	done
}

# The lab's defaults, through the firmware's own nvram applet, when the
# settings image does not exist yet (the first up of this lab).
lab_write_defaults() {
	local key value failed=
	[ -z "$(ls -A "$LAB_DIR/nvram")" ] || return 0
	while IFS='=' read -r key value; do
		case "$key" in '' | '#'*) continue ;; esac
		lab_exec router nvram set "$key=$value" >/dev/null 2>>"$LAB_DIR/nvram.log" || failed=1
	done <"$LAB_SRC/tests/lab/defaults"
	if [ -z "$failed" ] && lab_exec router nvram commit >/dev/null 2>>"$LAB_DIR/nvram.log"; then
		lab_say "settings: lab defaults written and committed (tests/lab/defaults)"
	else
		echo "router: the nvram applet failed, lab defaults not written (see $LAB_DIR/nvram.log)" >&2
	fi
}

# --- topology ----------------------------------------------------------------

lab_prepare_dir() {
	mkdir -p "$LAB_DIR/nvram"
	# Everything but the settings image is new on every up.
	find "$LAB_DIR" -mindepth 1 -maxdepth 1 ! -name nvram -exec rm -rf {} +
	mkdir -p "$LAB_DIR/overlay"/{etc,usr_sbin}/{up,work} "$LAB_DIR/lab"
	cp -a "$LAB_SRC/tests/lab/." "$LAB_DIR/lab/"
	if [ -n "${QV_IN_VM:-}" ]; then
		(cd "$LAB_DIR/lab/shims" && rm -f $LAB_VM_REAL)
	fi
	: >"$LAB_DIR/shims.log"
	: >"$LAB_DIR/ipt-dropped.log"
	: >"$LAB_DIR/syslog.log"
	printf 'code=%s\nmac=%s\nkernel=shared\n' "$LAB_BOARD_CODE" "$LAB_BOARD_MAC" >"$LAB_DIR/overlay/etc/up/board"
	# The control keys of the wide-dhcpv6 client and server, which they
	# read at start (the package makes only the client's).
	mkdir -p "$LAB_DIR/overlay/etc/up/wide-dhcpv6"
	lab_ctlkey "$LAB_DIR/overlay/etc/up/wide-dhcpv6/dhcp6cctlkey"
	lab_ctlkey "$LAB_DIR/overlay/etc/up/wide-dhcpv6/dhcp6sctlkey"
	: >"$LAB_DIR/overlay/etc/up/resolv.conf"
}

lab_ctlkey() {	# FILE: a base64 secret, as wide-dhcpv6 reads its control key
	(umask 077 && head -c 32 /dev/urandom | base64 >"$1")
}

# lab_link A PORT B PEER MAC: a veth pair from PORT in node A to PEER in B.
lab_link() {
	local a b
	a=$(lab_node_pid "$1") && b=$(lab_node_pid "$3") || lab_die "no node for link $2-$4"
	nsenter -t "$a" -n ip link add "$2" address "$5" type veth peer name "$4" netns "$b"
}

lab_start_isp() {
	lab_exec isp sh -c '
		ip addr add '"$LAB_ISP_ADDR"'/24 dev isp0 && ip link set isp0 up &&
		ip addr add '"$LAB_WEB_ADDR"'/24 dev lo &&
		mkdir -p /tmp/www && printf "%s\n" "'"$LAB_WEB_PAGE"'" >/tmp/www/index.html' ||
		lab_die "configuring the isp failed"
	lab_isp_dhcp || lab_die "the isp's dnsmasq did not start"
	lab_exec isp busybox httpd -p "$LAB_WEB_ADDR:80" -h /tmp/www </dev/null >/dev/null 2>&1 ||
		lab_die "the isp's web server did not start"
	[ -z "${QV_IN_VM:-}" ] || lab_start_isp_ppp
}

# lab_isp_dhcp [DNSMASQ-OPTION...]: (re)starts the ISP's DHCP and DNS
# server, with the options given on top of its own (what a test's ISP hands
# out: --dhcp-option=121,..., a domain of its own, ...).
lab_isp_dhcp() {
	# The node's init reaps it only later: gone is dead or a zombie.
	lab_exec isp sh -c 'pid=$(cat /tmp/dnsmasq.pid 2>/dev/null) || exit 0
		kill "$pid"
		while grep -q "^State:[[:space:]]*[^Z]" "/proc/$pid/status" 2>/dev/null; do sleep 0.02; done
		rm -f /tmp/dnsmasq.pid' || true
	# --no-ping: dnsmasq would wait 3 s for an echo before a first offer.
	lab_exec isp dnsmasq --conf-file=/dev/null --interface=isp0 --bind-interfaces \
		--except-interface=lo --no-resolv --no-hosts --user=root --group=root \
		--dhcp-range=10.99.0.100,10.99.0.199,255.255.255.0,1h --dhcp-authoritative --no-ping \
		--dhcp-leasefile=/tmp/dnsmasq.leases --pid-file=/tmp/dnsmasq.pid \
		--host-record="$LAB_WEB_NAME,$LAB_WEB_ADDR" --domain=isp.test \
		--log-facility=/tmp/dnsmasq.log --log-dhcp "$@" </dev/null >/dev/null 2>&1
}

# IPv6 at the ISP, for a test that asks for it: isp0 has $LAB_ISP6_ADDR/64
# and radvd advertises $LAB_ISP6_NET::/64 there (addresses, the default
# route, the ISP's name server $LAB_ISP6_DNS); the web server also answers
# on $LAB_WEB6_ADDR; dhcp6s serves isp0 (lab_isp_dhcp6).
lab_isp_ipv6() {	# [DHCP6S-LINE...]
	lab_exec isp sh -ec '
		sysctl -qw net.ipv6.conf.all.forwarding=1
		ip -6 addr replace "$1::1/64" dev isp0 nodad
		ip -6 addr replace "$2/64" dev lo nodad
		printf "%s\n" "interface isp0 {" " AdvSendAdvert on;" " MinRtrAdvInterval 3;" " MaxRtrAdvInterval 5;" \
			" prefix $1::/64 { AdvOnLink on; AdvAutonomous on; };" " RDNSS $3 { };" "};" >/tmp/radvd.conf
		radvd -C /tmp/radvd.conf -p /tmp/radvd.pid -m logfile -l /tmp/radvd.log
		busybox httpd -p "[$2]:80" -h /tmp/www' sh "$LAB_ISP6_NET" "$LAB_WEB6_ADDR" "$LAB_ISP6_DNS" \
		</dev/null >/dev/null 2>&1 || return 1
	lab_isp_dhcp6 "$@"
}

# lab_isp_dhcp6 [LINE...]: (re)starts the ISP's DHCPv6 server on isp0 with
# these lines after its own (a host's delegated prefix, options), its DUID
# in a /var/lib/dhcpv6 of the ISP's own.
lab_isp_dhcp6() {
	local line conf="interface isp0 {
	allow rapid-commit;
};"
	for line in "$@"; do
		conf+=$'\n'$line
	done
	lab_exec isp sh -ec '
		if pid=$(cat /tmp/dhcp6s.pid 2>/dev/null); then
			kill "$pid" 2>/dev/null || true
			while grep -q "^State:[[:space:]]*[^Z]" "/proc/$pid/status" 2>/dev/null; do sleep 0.02; done
		fi
		rm -f /tmp/dhcp6s.pid
		mountpoint -q /var/lib/dhcpv6 || mount -t tmpfs lab-isp-dhcpv6 /var/lib/dhcpv6
		[ -s /tmp/dhcp6sctlkey ] || (umask 077 && head -c 32 /dev/urandom | base64 >/tmp/dhcp6sctlkey)
		printf "%s\n" "$1" >/tmp/dhcp6s.conf
		dhcp6s -d -k /tmp/dhcp6sctlkey -P /tmp/dhcp6s.pid -c /tmp/dhcp6s.conf isp0
		for i in $(seq 100); do [ -s /tmp/dhcp6s.pid ] && exit 0; sleep 0.05; done
		exit 1' sh "$conf" </dev/null >/dev/null 2>&1
}

# lab_isp_route6 PREFIX: the ISP routes PREFIX to the router's WAN port
# (its link-local address), as an ISP routes a customer's prefix.
lab_isp_route6() {
	local ll
	ll=$(lab_exec router ip -j -6 addr show dev "$LAB_WAN_PORT" scope link |
		jq -r '.[0].addr_info[] | select(.family == "inet6") | .local' | head -n 1)
	[ -n "$ll" ] && lab_exec isp ip -6 route replace "$1" via "$ll" dev isp0
}

# The ISP's PPPoE concentrator, PPTP and L2TP servers (kernel lab), with
# their options in a private /etc/ppp (tests/lab/isp/) and the lab's
# account in its secrets files.
lab_start_isp_ppp() {
	lab_exec isp sh -c '
		set -e
		mount -t tmpfs -o mode=755 lab-isp-ppp /etc/ppp
		cp /run/lab/lab/isp/* /etc/ppp/
		for f in pap-secrets chap-secrets; do
			printf "\"%s\" * \"%s\" *\n" "$1" "$2" >/etc/ppp/$f
			chmod 600 /etc/ppp/$f
		done
		mkdir -p /run/xl2tpd' sh "$LAB_PPP_USER" "$LAB_PPP_PASSWORD" ||
		lab_die "the isp's PPP files could not be written"
	lab_exec isp pppoe-server -I isp0 -L "$LAB_PPPOE_ADDR" -R 10.99.2.100 -N 50 -C isp \
		-O /etc/ppp/pppoe-server-options </dev/null >/dev/null 2>&1 ||
		lab_die "the isp's pppoe-server did not start"
	lab_exec isp pptpd -c /etc/ppp/pptpd.conf -p /run/pptpd.pid </dev/null >/dev/null 2>&1 ||
		lab_die "the isp's pptpd did not start"
	lab_exec isp xl2tpd -c /etc/ppp/xl2tpd.conf -s /etc/ppp/chap-secrets -p /run/xl2tpd.pid \
		-C /run/xl2tpd/l2tp-control </dev/null >/dev/null 2>&1 ||
		lab_die "the isp's xl2tpd did not start"
}

# The radios (kernel lab): mac80211_hwsim with twice the board's radios;
# the first set goes to the router (wlan0..), the second to the client
# "sta" (wlan0.. there).  A radio whose node ends comes back to the
# machine's root namespace, free for the next lab.
lab_vm_radios() {
	local phys=() p i node dev k
	[ -d /sys/module/mac80211_hwsim ] || modprobe mac80211_hwsim radios=$((LAB_RADIOS * 2)) ||
		lab_die "mac80211_hwsim did not load"
	mapfile -t phys < <(ls /sys/class/ieee80211 | sort -V)
	[ "${#phys[@]}" -ge $((LAB_RADIOS * 2)) ] ||
		lab_die "only ${#phys[@]} free radios (phys) in the machine, $((LAB_RADIOS * 2)) needed"
	for ((i = 0; i < LAB_RADIOS * 2; i++)); do
		p=${phys[i]}
		node=router k=$i
		[ "$i" -lt "$LAB_RADIOS" ] || node=sta k=$((i - LAB_RADIOS))
		dev=$(ls "/sys/class/ieee80211/$p/device/net" 2>/dev/null | head -n 1)
		iw phy "$p" set netns "$(lab_node_pid "$node")" || lab_die "radio $p did not move to $node"
		[ -z "$dev" ] || [ "$dev" = "wlan$k" ] || lab_exec "$node" ip link set "$dev" name "wlan$k" ||
			lab_die "radio $p: $dev did not become wlan$k in $node"
	done
}

lab_build() {
	local build=$1 i port
	lab_prepare_dir
	if [ -n "$build" ]; then
		lab_install_firmware "$build"
	else
		echo /usr/local/nvram >"$LAB_DIR/nvram.path"
	fi
	lab_start_router &
	local router_job=$!
	lab_start_node isp
	for ((i = 1; i <= ${#LAB_LAN_PORTS[@]}; i++)); do
		lab_start_node "lan$i"
	done
	[ -z "${QV_IN_VM:-}" ] || lab_start_node sta
	wait "$router_job" || lab_die "the router did not start"
	lab_link router "$LAB_WAN_PORT" isp isp0 02:4c:41:42:00:10
	for ((i = 1; i <= ${#LAB_LAN_PORTS[@]}; i++)); do
		port=${LAB_LAN_PORTS[i - 1]}
		lab_link router "$port" "lan$i" eth0 "02:4c:41:42:00:1$i"
		lab_exec "lan$i" ip link set eth0 up
	done
	lab_start_isp
	[ -z "${QV_IN_VM:-}" ] || lab_vm_radios
	[ -z "$build" ] || lab_write_defaults
}

lab_up_locked() {
	local bare=$1 build= t0
	if lab_is_up; then
		lab_die "lab '$LAB' is already up ('$(lab_named)scripts/router down' first)"
	fi
	lab_kill_nodes	# leftovers of a lab that died
	[ -n "$bare" ] || build=$(lab_firmware_build)
	t0=$EPOCHREALTIME
	if ! (lab_build "$build"); then
		lab_kill_nodes
		lab_die "lab '$LAB' did not come up"
	fi
	lab_say "lab '$LAB' up in $(lab_seconds_since "$t0") s${build:+ (firmware from $build)}${bare:+ (bare: no firmware)}"
}

lab_up() {	# [--bare]
	lab_init
	lab_need_root
	lab_locked lab_up_locked "${1:-}"
}

lab_down_locked() {
	local purge=$1
	lab_kill_nodes
	if [ -n "$purge" ]; then
		rm -rf "$LAB_DIR"
	elif [ -d "$LAB_DIR" ]; then
		find "$LAB_DIR" -mindepth 1 -maxdepth 1 ! -name nvram -exec rm -rf {} +
	fi
}

lab_down() {	# [--purge]
	lab_init
	lab_need_root
	# A lab that was never up (or is purged) has nothing to take down, and
	# gets no lock file either.
	if [ ! -e "$LAB_DIR" ]; then
		lab_say "lab '$LAB' is not up"
		return 0
	fi
	lab_locked lab_down_locked "${1:-}"
	[ -z "${1:-}" ] || rm -f "$QVLAB_ROOT/$LAB.lock"
}

# --- status ------------------------------------------------------------------

# The bridge port state of a router port (3 is forwarding), "" when the
# port is in no bridge.
lab_port_state() {	# PORT
	lab_exec router cat "/sys/class/net/$1/brport/state" 2>/dev/null || true
}

# One line per interface of the node: name, role, state, MAC, IPv4
# addresses, bridge.
lab_status_links() {
	local node=$1
	lab_exec "$node" ip -j addr show | jq -r --arg wan "$LAB_WAN_PORT" '
		.[] | select(.ifname != "lo" or ([.addr_info[] | select(.local != "127.0.0.1" and .local != "::1")] | length > 0))
		| [ .ifname,
		    (if .ifname == $wan then "wan" else "" end),
		    .operstate,
		    (.address // "-"),
		    ([.addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | join(" ") | if . == "" then "-" else . end),
		    (if .master then "in " + .master else "" end)
		  ] | @tsv' |
		awk -F'\t' '{ printf "  %-8s %-4s %-8s %-18s %-20s %s\n", $1, $2, $3, $4, $5, $6 }'
}

lab_status_routes() {
	lab_exec "$1" ip -4 route show | sed 's/^/  route    /'
}

# Rule counts per table, IPv4 and IPv6, as the kernel holds them.
lab_status_rules() {
	local v save counts
	for v in "" 6; do
		save=$(lab_exec router "/usr/sbin/ip${v}tables-save" 2>/dev/null) || continue
		counts=$(awk '/^\*/ { t = substr($0, 2); order[++n] = t; c[t] = 0 }
			/^-A / { c[t]++ }
			END { for (i = 1; i <= n; i++) printf "%s %d  ", order[i], c[order[i]] }' <<<"$save")
		echo "  rules${v:-4}   ${counts:-none}"
	done
}

# The node's processes but the lab's own: pid 1, the node's init and its
# sleep, and this ps.
lab_status_daemons() {
	local list
	list=$(lab_exec "$1" ps -e -o pid=,ppid=,args= | awk '
		$1 == 1 || $0 ~ /\/lab\/node [a-z0-9]+$/ { lab[$1] = 1; next }
		$3 == "ps" || ($3 == "sleep" && lab[$2]) { next }
		{ name = $3; sub(/.*\//, "", name); if (name == "busybox") name = $4
		  printf "%s(%d) ", name, $1 }') || true
	echo "  daemons  ${list:-none}"
}

lab_status_leases() {	# NODE FILE
	local leases
	leases=$(lab_exec "$1" cat "$2" 2>/dev/null | awk '{ printf "%s %s %s; ", $3, $2, ($4 == "*" ? "-" : $4) }') || true
	[ -z "$leases" ] || echo "  leases   ${leases%; }"
}

lab_status() {
	lab_init
	if ! lab_is_up; then
		echo "lab '$LAB' is down"
		return 1
	fi
	local firmware="none (bare)" node i
	[ ! -x "$LAB_DIR/tree/sbin/service" ] || firmware=$(cat "$LAB_DIR/firmware" 2>/dev/null)
	echo "lab '$LAB' is up; state in $LAB_DIR; firmware: $firmware"
	echo
	echo "router (board $LAB_BOARD_CODE, $LAB_BOARD_MAC)"
	lab_status_links router
	lab_status_routes router
	lab_status_rules
	lab_status_daemons router
	lab_status_leases router /tmp/dnsmasq.leases
	echo
	echo "isp (gateway $LAB_ISP_ADDR, web $LAB_WEB_NAME = $LAB_WEB_ADDR)"
	lab_status_links isp
	lab_status_daemons isp
	lab_status_leases isp /tmp/dnsmasq.leases
	for ((i = 1; i <= ${#LAB_LAN_PORTS[@]}; i++)); do
		echo
		echo "lan$i (on router port ${LAB_LAN_PORTS[i - 1]})"
		lab_status_links "lan$i"
		lab_status_routes "lan$i"
	done
}

# --- demo --------------------------------------------------------------------

lab_demo_log_mark() {
	wc -l <"$LAB_DIR/syslog.log"
}

# The system log's lines since MARK, indented; "not built yet" stands out.
lab_demo_log_since() {
	tail -n +"$(($1 + 1))" "$LAB_DIR/syslog.log" | cut -d' ' -f5- |
		sed 's/^/      log: /; s/\(.* is not built yet\)$/\1   <-- not built yet/'
}

lab_demo_run() {	# CMD...: in the router, with its status and log lines
	local mark rc=0
	mark=$(lab_demo_log_mark)
	echo "  # $*"
	lab_exec router "$@" 2>&1 | sed 's/^/      /' || rc=$?
	sleep 0.2	# syslogd writes asynchronously
	lab_demo_log_since "$mark"
	echo "      (exit status $rc)"
}

lab_demo_quiet() {	# CMD...: in the router, its output and status (its log is in scripts/router log)
	local rc=0
	echo "  # $*"
	lab_exec router "$@" 2>&1 | sed 's/^/      /' || rc=$?
	echo "      (exit status $rc)"
}

lab_demo_try() {	# WHAT CMD...: a user's check, ok or not
	local what=$1 out
	shift
	if out=$("$@" 2>&1); then
		echo "  ok      $what${out:+ -> $(head -n 1 <<<"$out" | cut -c1-60)}"
	else
		echo "  FAILED  $what${out:+: $(head -n 1 <<<"$out")}"
		return 1
	fi
}


# A bridge that runs the spanning tree forwards on a port only after its
# listening and learning delays (2 x the bridge's forward delay, 15 s by
# default, as a router ships).  The wait counts down on one line.
lab_demo_wait_forwarding() {	# PORT
	local i state delay timer left
	state=$(lab_port_state "$1")
	[ -n "$state" ] && [ "$state" != 3 ] || return 0
	delay=$(lab_exec router cat /sys/class/net/br0/bridge/forward_delay 2>/dev/null)
	delay=$((${delay:-1500} / 100))
	for ((i = 0; i < 400; i++)); do
		state=$(lab_port_state "$1")
		[ "$state" != 3 ] || break
		# On a terminal the line counts down each second; in a log, one
		# line every five.
		if ((i % 10 == 0)) && { [ -t 1 ] || ((i % 50 == 0)); }; then
			# The port's timer runs down the state it is in; listening
			# (1) has learning still to come.
			timer=$(lab_exec router cat "/sys/class/net/$1/brport/forward_delay_timer" 2>/dev/null)
			left=$(((${timer:-0} + 99) / 100 + (state == 1 ? delay : 0)))
			printf '%s  waiting for %s to forward (br0 runs the spanning tree: listening, then learning, %d s each): %2d s left ' \
				"$([ -t 1 ] && printf '\r')" "$1" "$delay" "$left"
			[ -t 1 ] || echo
		fi
		sleep 0.1
	done
	if [ -t 1 ]; then
		printf '\r  %s forwards%*s\n' "$1" 100 ''
	else
		echo "  $1 forwards"
	fi
}

lab_demo_lease() {
	lab_exec lan2 ip link set eth0 up
	lab_exec lan2 busybox udhcpc -i eth0 -n -q -t 8 -T 1 -s /run/lab/lab/udhcpc.script >/dev/null 2>&1 ||
		{ echo "no lease"; return 1; }
	lab_exec lan2 ip -4 -o addr show dev eth0 | awk '{ print $4 }'
}

lab_demo_ping() {
	lab_exec lan2 busybox ping -c 1 -W 2 192.168.1.1 | grep -o '^.* bytes from .*'
}

lab_demo_wan_address() {
	lab_exec router ip -4 -o addr show dev "$LAB_WAN_PORT" | awk '{ print $4 } END { exit NR == 0 }'
}

# The firmware's init process: the early bring-up services, then the boot
# sequence, each waited for, as one run in the router.
LAB_BOOT_SERVICES="devinit sysinit check_bootfails post_sysinit init_start"

lab_boot() {
	lab_exec router sh -c 'for s in '"$LAB_BOOT_SERVICES"'; do service "$s" start; done'
}

# The router's processes but the lab's own (its init, its sleep, the lab's
# system log); "" when none is left.
lab_router_daemons() {
	lab_status_daemons router | sed 's/^  daemons  //; s/syslogd([0-9]*) //; s/^none$//'
}

# The WAN has its lease and the services that depend on it are up again
# ("wanup" is the last thing the WAN's completion sets).
lab_demo_wan_lease() {
	local i
	for ((i = 0; i < 300; i++)); do
		lab_demo_wan_address >/dev/null && [ "$(lab_exec router nvram get wanup 2>/dev/null)" = 1 ] && return 0
		sleep 0.1
	done
	return 1
}

lab_demo() {
	lab_init
	local failed=0 t0 mark
	echo "== The router lab: the firmware's service manager on a virtual router"
	LAB_QUIET=1 lab_down
	lab_up
	echo
	echo "== The settings store (the router's nvram; lab defaults on the first up)"
	local all
	all=$(lab_exec router nvram show 2>/dev/null || true)
	grep -E '^(router_name|lan_ipaddr|lan_netmask|lan_proto|dhcp_start|dhcp_num|dhcp_lease|wan_proto)=' <<<"$all" |
		sed 's/^/  /'
	echo "  ... and $(grep -c = <<<"$all") settings in all, most of them the built-in defaults (scripts/router nvram show)"
	echo
	echo "== Boot, as the firmware's init process runs it"
	mark=$(lab_demo_log_mark)
	t0=$EPOCHREALTIME
	local svc
	for svc in $LAB_BOOT_SERVICES; do
		echo "  # service $svc start"
		lab_exec router service "$svc" start 2>&1 | sed 's/^/      /' || true
	done
	echo "  (the sequence took $(lab_seconds_since "$t0") s)"
	if lab_demo_wan_lease; then
		echo "  the WAN is up $(lab_seconds_since "$t0") s after the start"
	else
		echo "  FAILED  the WAN did not come up within 30 s"
		failed=1
	fi
	echo
	echo "== The router now"
	lab_status | sed 's/^/  /'
	echo
	echo "== As a user on the LAN (lan2, on port eth0) would see it"
	lab_demo_wait_forwarding eth0
	lab_demo_try "lan2 gets an address by DHCP" lab_demo_lease || failed=1
	lab_demo_try "lan2 reaches the router" lab_demo_ping || failed=1
	lab_demo_try "the router has a WAN address from the ISP" lab_demo_wan_address || failed=1
	lab_demo_try "lan2 fetches http://$LAB_WEB_NAME/ from the 'internet'" \
		lab_exec lan2 curl -sS --max-time 5 "http://$LAB_WEB_NAME/" || failed=1
	lab_status_leases router /tmp/dnsmasq.leases
	echo
	echo "== Shutdown: init_stop, then service shutdown"
	lab_demo_quiet service init_stop start
	lab_demo_try "no DHCP server, DHCP client or LAN bridge after init_stop" \
		lab_exec router sh -c '! pidof dnsmasq udhcpc >/dev/null && ! ip link show br0 2>/dev/null' || failed=1
	lab_demo_quiet service shutdown
	local left
	left=$(lab_router_daemons)
	lab_demo_try "nothing of the firmware runs after service shutdown" test -z "$left" || {
		echo "          still running: $left"
		failed=1
	}
	echo
	echo "== Not built yet (from the router's log)"
	local missing
	missing=$(sed -n 's/.*: \(.*\) is not built yet$/\1/p' "$LAB_DIR/syslog.log" | sort -u | tr '\n' ' ')
	echo "  ${missing:-nothing reported}"
	echo
	local named
	named=$(lab_named)
	if [ -n "${QV_IN_VM:-}" ]; then
		echo "The lab stays up in its machine: ${named}LAB_KERNEL=vm scripts/router exec NODE CMD (router, isp,"
		echo "lan1, lan2, lan3, sta), status, log, shims, nvram ..., down (tests/lab/README.md)."
	else
		echo "The lab stays up: ${named}scripts/router shell [router|isp|lan1|lan2|lan3], status, log, shims,"
		echo "nvram ..., down (tests/lab/README.md)."
	fi
	echo
	if [ "$failed" = 0 ]; then
		echo "demo: PASSED - the router booted, served its LAN, reached the internet and shut down cleanly"
	else
		echo "demo: FAILED - see the FAILED lines above"
	fi
	return "$failed"
}
