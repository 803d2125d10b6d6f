# The firewall rebuild with 10, 100 and 1000 port forwards: the time the
# program takes to build the rule set, against iptables-restore loading
# that same rule set; the whole start; its peak memory; the programs it runs.

# A gateway with its WAN on a veth and its LAN on a bridge (the sandbox's
# own network namespace), and N port forwards.
firewall_router() {
	local n=$1 nv=$FW/usr/sbin/nvram i spec=
	ip link add br0 type bridge 2>/dev/null || true
	ip link add eth1 type veth peer name eth1p 2>/dev/null || true
	ip link set br0 up
	ip link set eth1 up
	for kv in wan_proto=static wan_ifname=eth1 wan_ipaddr=198.51.100.7 wan_netmask=255.255.255.0 \
		lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wk_mode=gateway filter=on \
		block_wan=1 ipv6_enable=0 sfe=0 log_enable=0; do
		"$nv" set "$kv" >/dev/null || return 1
	done
	for ((i = 0; i < n; i++)); do
		spec+="f$i:on:tcp:$((10000 + i)):192.168.1.$((2 + i % 250)):$((20000 + i)) "
	done
	"$nv" set "forward_spec=${spec% }" >/dev/null
}

# The lab's iptables-restore leaves out the port-trigger rules, which this
# kernel lacks; everything else is loaded for real.
firewall_path() {
	echo "$source_dir/tests/lab/shims:$PATH"
}

# Seconds from the deletion of the old rule buffer to the start of
# iptables-restore: the build of the rule set, inside one start.
build_seconds() {
	PATH=$(firewall_path) strace -f -qq -ttt -e trace=unlink,unlinkat,execve -o /tmp/bench.fw.strace \
		"$FW/sbin/service" firewall start >/dev/null 2>&1 || true
	awk '/unlink.*"\/tmp\/\.ipt"/ && !t0 { t0 = $2 }
		/execve\(".*iptables-restore"/ && t0 && !t1 { t1 = $2 }
		END { if (t0 && t1) printf "%.6f\n", t1 - t0; else print "-" }' /tmp/bench.fw.strace
}

firewall_case() {
	local n=$1 svc=$FW/sbin/service
	firewall_router "$n" || return 1
	PATH=$(firewall_path) "$svc" firewall start >/dev/null 2>&1
	local lines
	lines=$(grep -c '^-A\|^-I' /tmp/.ipt)
	grep -v -- '-j TRIGGER' /tmp/.ipt >/tmp/bench.loadable.ipt
	if ! iptables-restore --test /tmp/bench.loadable.ipt; then
		echo "bench: the rule set of $n forwards does not load" >&2
		return 1
	fi

	# The build (median of 9 traced starts) against loading the buffer.
	local b i build
	build=$(for i in 1 2 3 4 5 6 7 8 9; do build_seconds; done | sort -n | sed -n 5p)
	hyperfine -N --warmup 3 --min-runs 20 --style none --export-csv /tmp/bench.csv \
		"iptables-restore /tmp/bench.loadable.ipt" >/tmp/bench.log 2>&1 || { cat /tmp/bench.log >&2; return 1; }
	b=$(sed -n 2p /tmp/bench.csv | cut -d, -f2)
	bench_row "firewall build, $n forwards ($lines rules) vs iptables-restore loading it" \
		"$(awk -v s="$build" 'BEGIN { printf "%.3f ms", s * 1000 }')" \
		"$(awk -v s="$b" 'BEGIN { printf "%.3f ms", s * 1000 }')" "$(ratio "$build" "$b")"

	# The whole start (every module load, the shim, the restarts).
	PATH=$(firewall_path) bench_time "service firewall start, $n forwards, vs iptables-restore alone" \
		"$svc firewall start" "iptables-restore /tmp/bench.loadable.ipt"
	PATH=$(firewall_path) bench_memory "peak RSS: service firewall start, $n forwards, vs iptables-restore" \
		"$svc firewall start" "iptables-restore /tmp/bench.loadable.ipt"
	local spawned_n
	spawned_n=$(PATH=$(firewall_path) spawned "$svc firewall start")
	bench_row "programs run by service firewall start, $n forwards" "$spawned_n" "-" "-"
}

case_firewall_10() { firewall_case 10; }
case_firewall_100() { firewall_case 100; }
case_firewall_1000() { firewall_case 1000; }
