#!/bin/bash
# The router node: the firmware tree laid over its root, its private paths,
# the board file, the shims first on PATH and their log, the system log,
# the settings image that outlives a down and up, and a second lab beside
# it.
. "$(dirname "$0")/lib.sh"
lab_start

check_eq "the board file" "code=10511"$'\n'"mac=02:4c:41:42:00:01"$'\n'"kernel=shared" router_file /etc/board
check "the firmware is /sbin/service" on router test -x /sbin/service
applets() {
	on router sh -c 'for a in /sbin/rc /sbin/startservice /sbin/stopservice /sbin/startservice_f \
		/sbin/startservices /sbin/stopservices /usr/sbin/nvram; do echo "$a $(readlink -f "$a")"; done'
}
check_eq "every applet name leads to it" "$(printf '%s /usr/sbin/service\n' /sbin/rc /sbin/startservice \
	/sbin/stopservice /sbin/startservice_f /sbin/startservices /sbin/stopservices /usr/sbin/nvram)" applets
check_eq "the shims come first on the router's PATH" "/run/lab/lab/shims/insmod /usr/sbin/dnsmasq" \
	on router sh -c 'echo $(command -v insmod) $(command -v dnsmasq)'
env_names() {
	on router env | cut -d= -f1 | sort | tr '\n' ' '
}
check_eq "commands run with a clean environment" "HOME LAB LANG PATH TERM " env_names

# Each node has its own links and no other: every port is one end of a
# veth pair whose other end is in another node, so nothing leads out.
links_of() {	# NODE
	on "$1" ip -j link show | jq -r '[.[].ifname] | sort | join(" ")'
}
check_eq "the router's links are the board's ports" "eth0 eth1 ixp0 ixp1 lo" links_of router
check_eq "the ISP has one port" "isp0 lo" links_of isp
for n in lan1 lan2 lan3; do
	check_eq "$n has one port" "eth0 lo" links_of "$n"
done
check_eq "the ISP's port is the router's WAN port's peer" "$(on router cat /sys/class/net/ixp0/ifindex)" \
	on isp cat /sys/class/net/isp0/iflink

# What the router writes stays in the router.
on router sh -c 'for d in /tmp /var /jffs /etc /usr/local /usr/sbin; do echo lab >"$d/qvlab-private"; done'
for d in /tmp /var /jffs /etc /usr/local /usr/sbin; do
	check_not "$d/qvlab-private is the router's alone" test -e "$d/qvlab-private"
done
check_not "the ISP does not see the router's /tmp" on isp test -e /tmp/qvlab-private

# The shims' log: the tool and its arguments, quoted where they need it.
shim_cases=(
	"vconfig add ixp0 2|vconfig add ixp0 2"
	"iwpriv wlan0 set SSID=my\ net|iwpriv wlan0 set 'SSID=my net'"
	"wlanconfig ath0 create wlandev wifi0 wlanmode ap|wlanconfig ath0 create wlandev wifi0 wlanmode ap"
	"hostapd -B ''|hostapd -B ''"
	"iwconfig wlan0 essid it\\'s|iwconfig wlan0 essid 'it'\\''s'"
	"ifenslave bond0 eth0 eth1|ifenslave bond0 eth0 eth1"
	"pppd file /tmp/ppp/options.pppoe|pppd file /tmp/ppp/options.pppoe"
	"insmod xt_webstr|insmod xt_webstr"
)
: >"$LAB_DIR/shims.log"
for c in "${shim_cases[@]}"; do
	on router sh -c "${c%%|*}"
done
check_eq "each shim call is one line of the log, in order" "$(printf '%s\n' "${shim_cases[@]#*|}")" shims_log
check_eq "a shim succeeds and prints nothing" "0:" on router sh -c 'out=$(modprobe -r ipt_layer7 2>&1); echo "$?:$out"'

on router logger -t labtest "hello from the router"
check_within 3 "a program's syslog line reaches the lab's log" grep -q "labtest: hello from the router" "$LAB_DIR/syslog.log"
on router nvram set "=bad" >/dev/null 2>&1 || true
check_within 3 "the firmware's own log lines reach it too" grep -q " nvram\(\[[0-9]*\]\)\?: " "$LAB_DIR/syslog.log"

# The settings: lab defaults on the first up; the image outlives down/up.
check_eq "the store starts from the lab defaults" "192.168.1.1 255.255.255.0 dhcp dhcp" \
	on router sh -c 'echo $(nvram get lan_ipaddr) $(nvram get lan_netmask) $(nvram get lan_proto) $(nvram get wan_proto)'
on router nvram set lab_kept=committed
on router nvram commit
on router nvram set lab_lost=live-only
LAB_QUIET=1 lab_down
check "the image is kept across down" test -s "$LAB_DIR/nvram/nvram.bin"
LAB_QUIET=1 lab_up
check_eq "after a reboot the committed setting is back" "committed" on router nvram get lab_kept
check_eq "and the uncommitted one is gone" "" on router nvram get lab_lost
check_eq "the settings a user changed are not reset to the defaults" "committed 192.168.1.1" \
	on router sh -c 'echo $(nvram get lab_kept) $(nvram get lan_ipaddr)'

# A second lab beside this one, each with its own ports and state.
other=$LAB-2
LAB=$other LAB_QUIET=1 lab_up --bare
trap 'LAB=$other LAB_QUIET=1 lab_down --purge; t_finish' EXIT
on router ip addr add 10.11.12.1/24 dev ixp1
LAB=$other lab_exec router ip addr add 10.11.12.2/24 dev ixp1
ixp1_addrs() {	# LAB
	LAB=$1 lab_exec router ip -o -4 addr show dev ixp1 | awk '{ print $4 }'
}
check_eq "two labs have ports of the same names, apart" "10.11.12.1/24" ixp1_addrs "$LAB"
check_eq "each with its own" "10.11.12.2/24" ixp1_addrs "$other"
LAB=$other LAB_QUIET=1 lab_down --purge
check "taking one lab down leaves the other up" on router ip link show ixp1
sections() {
	"$SOURCE_DIR/scripts/router" status | awk '/^[a-z]/ { printf "%s ", $1 }'
}
check_eq "status shows each node" "lab router isp lan1 lan2 lan3 " sections

# A LAN client's tools are plain commands, and udhcpc applies a lease with
# the lab's event script without being told: address, route, resolver.
check_eq "udhcpc, ping and nslookup are busybox applets in a client" "busybox busybox busybox" \
	on lan1 sh -c 'for a in udhcpc ping nslookup; do basename "$(readlink -f "$(command -v "$a")")"; done | xargs'
on router ip link set ixp1 up
on router dnsmasq --conf-file=/dev/null --interface=ixp1 --bind-interfaces --except-interface=lo --no-resolv \
	--no-hosts --user=root --group=root --dhcp-range=10.11.12.50,10.11.12.60,1h --no-ping \
	--dhcp-leasefile=/tmp/lab-dhcp.leases --pid-file=/tmp/lab-dhcp.pid </dev/null >/dev/null 2>&1
on lan1 ip link set eth0 up
check "a plain udhcpc gets a lease" on lan1 udhcpc -i eth0 -n -q -t 10 -T 1
check_ip "its event script gave the client the address" lan1 "-4 addr show dev eth0" \
	'[.[0].addr_info[].local | startswith("10.11.12.")] == [true]'
check_eq "and the resolver" "nameserver 10.11.12.1" on lan1 cat /etc/resolv.conf
check "ping is a plain command" on lan1 ping -c 1 -W 2 10.11.12.1
on lan1 sh -c 'echo lab >/etc/qvlab-private'
check_not "what a client writes to /etc stays in the client" test -e /etc/qvlab-private
check_not "not in another client either" on lan2 test -e /etc/qvlab-private

# The command line: what is wrong is said before the usage.
router_cli() { "$SOURCE_DIR/scripts/router" "$@" 2>&1 | head -n 1; }
check_eq "an unknown command is named" "router: unknown command 'frob'" router_cli frob
check_eq "log refuses an unknown option" "router: log: unknown option '-x'" router_cli log -x
check_not "and fails" "$SOURCE_DIR/scripts/router" log -x
never=$LAB-never
check_eq "down of a lab that was never up" "lab '$never' is not up" env LAB="$never" "$SOURCE_DIR/scripts/router" down
check_not "leaves no lock file" test -e "$QVLAB_ROOT/$never.lock"
