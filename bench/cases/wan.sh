# The WAN by DHCP: from "service wan_boot start" to "wanup" 1 against a
# real DHCP server (dnsmasq in a network namespace of its own on the other
# end of the WAN port), the router's own CPU time on the way (the starts
# and the event script, with the programs they wait for; not the DHCP
# client's waiting), and the programs a new lease's event runs.

# The firmware tree in the sandbox's /sbin and /etc, an ISP with dnsmasq
# behind ixp0, busybox udhcpc as the client, and an event script that
# records each event's CPU time before it hands the event on.
wan_setup() {
	cp -a "$FW/sbin/." "$FW/usr/sbin/." /usr/sbin/
	cp -a "$FW/etc/." /etc/ 2>/dev/null || true
	# The cases before share this network namespace and the store: their
	# WAN and LAN go, and their shaping is off (below).
	ip link del ixp0 2>/dev/null || true
	ip link del br0 2>/dev/null || true
	ip netns add isp
	ip link add ixp0 type veth peer name isp0 netns isp
	ip -n isp addr add 10.99.0.1/24 dev isp0
	ip -n isp link set isp0 up
	# Under a name of its own: the router's "stop every dnsmasq" must not
	# reach the ISP's.
	mkdir -p /tmp/bench.bin /tmp/bench.ev
	cp /usr/sbin/dnsmasq /tmp/bench.bin/isp-dnsmasq
	ip netns exec isp /tmp/bench.bin/isp-dnsmasq --conf-file=/dev/null --interface=isp0 --bind-interfaces \
		--no-resolv --no-hosts --user=root --group=root --dhcp-range=10.99.0.100,10.99.0.199,255.255.255.0,1h \
		--dhcp-authoritative --no-ping --dhcp-leasefile=/tmp/isp.leases --pid-file=/tmp/isp.pid || return 1
	ln -sf /bin/busybox /tmp/bench.bin/udhcpc
	ln -sf /sbin/rc /tmp/bench.ev/dhcpc
	printf '#!/bin/sh\nexec /usr/bin/time -a -o /tmp/bench.evcpu -f "%%U %%S" /tmp/bench.ev/dhcpc "$@"\n' >/tmp/dhcpc
	chmod 755 /tmp/dhcpc
	for kv in wan_proto=dhcp wan_ifname=ixp0 lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
		lan_proto=dhcp ipv6_enable=0 sfe=0 log_enable=0 mtu_enable=0 wan_mtu=1500 wshaper_enable=0; do
		nvram set "$kv" >/dev/null || return 1
	done
	ip link add br0 type bridge
	ip link set br0 up
}

# (The router's dnsmasq ends with the sandbox.)
wan_teardown() {
	kill "$(cat /var/run/udhcpc.pid 2>/dev/null)" 2>/dev/null || true
	kill "$(cat /tmp/isp.pid)" 2>/dev/null || true
	ip netns del isp 2>/dev/null || true
	ip link del br0 2>/dev/null || true
}

# One boot of the WAN: prints the wall seconds to "wanup" 1 and the CPU
# seconds of the start and the events.
wan_boot_once() {
	local t0 t1 start i
	nvram set wanup=0 >/dev/null
	: >/tmp/bench.evcpu
	t0=$EPOCHREALTIME
	start=$(PATH=/tmp/bench.bin:$PATH /usr/bin/time -f "%U %S" service wan_boot start 2>&1 >/dev/null | tail -n 1)
	for ((i = 0; i < 1000; i++)); do
		[ "$(nvram get wanup)" = 1 ] && break
		sleep 0.005
	done
	t1=$EPOCHREALTIME
	[ "$(nvram get wanup)" = 1 ] || return 1
	sleep 0.2	# the event's own time file is written as it ends
	awk -v t0="$t0" -v t1="$t1" -v s="$start" '
		{ cpu += $1 + $2 }
		END { split(s, a, " "); printf "%.3f %.3f\n", t1 - t0, cpu + a[1] + a[2] }' /tmp/bench.evcpu
}

case_wan_dhcp() {
	(
		wan_setup || exit 1
		trap wan_teardown EXIT
		local runs=/tmp/bench.wanruns i
		: >"$runs"
		for ((i = 0; i < 11; i++)); do
			wan_boot_once >>"$runs" || { echo "bench: the WAN did not come up (run $i)" >&2; tail -n 5 /tmp/bench.evcpu >&2; exit 1; }
		done
		local wall cpu
		wall=$(sort -n -k1 "$runs" | awk '{ print $1 }' | sed -n 6p)
		cpu=$(sort -n -k2 "$runs" | awk '{ print $2 }' | sed -n 6p)
		bench_row "service wan_boot start to wanup 1, DHCP (median of 11): wall vs the router's own CPU" \
			"$(awk -v s="$wall" 'BEGIN { printf "%.0f ms", s * 1000 }')" \
			"$(awk -v s="$cpu" 'BEGIN { printf "%.0f ms CPU", s * 1000 }')" "$(ratio "$cpu" "$wall")"

		# A new lease's bound event, as udhcpc runs it.  dnsmasq is started
		# (and counted) but stands still: strace would follow the daemon.
		local n
		mkdir -p /tmp/bench.stub
		ln -sf /bin/true /tmp/bench.stub/dnsmasq
		nvram set wan_ipaddr= >/dev/null
		n=$(PATH=/tmp/bench.stub:$PATH interface=ixp0 ip=10.99.0.150 subnet=255.255.255.0 router=10.99.0.1 \
			dns=10.99.0.1 lease=3600 spawned "/tmp/bench.ev/dhcpc bound")
		local list
		list=$(sed -n 's/.*execve("\([^"]*\)".*/\1/p' /tmp/bench.strace | sed 1d | xargs -rn1 basename | sort | uniq -c |
			sort -rn | awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }')
		bench_row "programs run by a new lease's bound event (firewall stop, port, routes, wan_done with firewall and dnsmasq): $list" "$n" "-" "-"
	)
}
