# The shaper's start with 100 client entries: the programs it runs and its
# wall time, against loading its tc batch alone (the floor for building
# that tree), on veth devices of the sandbox.

qos_router() {
	local nv=$FW/usr/sbin/nvram i ips=
	for d in ixp0 imq0 imq1; do
		ip link add "$d" type veth peer name "${d}p" 2>/dev/null || true
		ip link set "$d" up
	done
	for kv in wan_proto=static wan_ifname=ixp0 wan_ipaddr=198.51.100.7 wan_netmask=255.255.255.0 \
		lan_ifname=br0 ipv6_enable=0 sfe=0 tcp_congestion_control=bbr wshaper_enable=1 wshaper_dev=WAN \
		wshaper_uplink=100000 wshaper_downlink=100000 qos_type=0 svqos_aqd= "svqos_svcs=http tcp 80 10 |"; do
		"$nv" set "$kv" >/dev/null || return 1
	done
	for ((i = 0; i < 100; i++)); do
		ips+="10.1.$((i / 250)).$((1 + i % 250)) 1000 2000 0 0 | "
	done
	"$nv" set "svqos_ips=$ips" >/dev/null
}

# The median of 5 wall times of a command, in ms.
wall_ms() {	# CMD...
	local i t0
	for ((i = 0; i < 5; i++)); do
		t0=$(date +%s%N)
		"$@" >/dev/null 2>&1 || true
		echo $((($(date +%s%N) - t0) / 1000000))
	done | sort -n | sed -n 3p
}

case_qos_100_clients() {
	local svc=$FW/sbin/service
	qos_router || return 1
	"$svc" qos start >/dev/null 2>&1
	# The start's own batch, after the deletes it runs before it.
	{
		echo "qdisc del dev ixp0 root"
		echo "qdisc del dev imq0 root"
		echo "qdisc del dev ixp0 ingress"
		cat /tmp/.qos_tc
	} >/tmp/bench.tc.batch
	local n spawned_n ours floor
	n=$(grep -c . /tmp/.qos_tc)
	spawned_n=$(spawned "$svc qos start")
	ours=$(wall_ms "$svc" qos start)
	floor=$(wall_ms tc -force -batch /tmp/bench.tc.batch)
	bench_row "service qos start, 100 clients ($n tc commands): wall time vs one tc -batch" \
		"$ours ms" "$floor ms" "$(ratio "$ours" "$floor")"
	bench_row "programs run by service qos start, 100 clients" "$spawned_n" "1" "$(ratio "$spawned_n" 1)"
}
