# The firewall rebuild with 10, 100 and 1000 port forwards: the CPU time
# the program takes, against iptables-restore loading the rule set it
# built; the whole start; its peak memory; the programs it runs; and 20
# starts at once against 20 in a row.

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
	# 10 000 forwards are more than one argument can carry
	printf '%s\n' "${spec% }" >/tmp/bench.forwards
	"$nv" setfile forward_spec /tmp/bench.forwards >/dev/null
}

# The real programs, but an iptables-restore that first leaves out the
# port-trigger rules, which this kernel lacks.
firewall_path() {
	local d=/tmp/bench.fwpath
	mkdir -p "$d"
	printf '#!/bin/sh\ngrep -v -e " -j TRIGGER " "$1" | exec %s\n' "$(command -v iptables-restore)" >"$d/iptables-restore"
	chmod 755 "$d/iptables-restore"
	echo "$d:$PATH"
}

# A PATH on which every program the firewall runs does nothing: the
# program's own time is then not mixed with what its programs do.
firewall_stub_path() {
	local d=/tmp/bench.fwstubs p
	mkdir -p "$d"
	for p in insmod rmmod modprobe iptables ip6tables iptables-restore ifconfig vconfig wrtbwmon iptqueue; do
		ln -sf /bin/true "$d/$p"
	done
	echo "$d:$PATH"
}

# The median CPU time in ms of 31 runs of a command: of the process alone
# (its children not counted) with --no-inherit.
cpu_ms() {	# [--no-inherit] CMD...
	local i
	for ((i = 0; i < 31; i++)); do
		perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '$3 == "task-clock" { print $1 }'
	done | sort -n | sed -n 16p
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

	# The program's own CPU time (perf's task clock of the process alone,
	# the programs it runs not counted), against the CPU time
	# iptables-restore takes to load the rule set it built.
	local spawned_n own load
	spawned_n=$(PATH=$(firewall_stub_path) spawned "$svc firewall start")
	own=$(PATH=$(firewall_stub_path) cpu_ms --no-inherit "$svc" firewall start)
	load=$(cpu_ms iptables-restore /tmp/bench.loadable.ipt)
	bench_row "service firewall start's own CPU (programs it runs not counted), $n forwards ($lines rules), vs iptables-restore loading them" \
		"$own ms" "$load ms" "$(ratio "$own" "$load")"
	local per
	per=$(awk -v t="$own" -v n="$n" 'BEGIN { printf "%.3f", t * 1000 / n }')
	bench_row "  the same per forward" "$per us" \
		"$(awk -v t="$load" -v n="$n" 'BEGIN { printf "%.2f us", t * 1000 / n }')" "$(ratio "$own" "$load")"
	# Linear: the cost of a forward at ten times as many stays about the same.
	if [ -e /tmp/bench.per_forward ]; then
		local m before
		read -r m before </tmp/bench.per_forward
		bench_row "  own CPU per forward at $n vs at $m forwards (linear)" "$per us" "$before us" \
			"$(ratio "$per" "$before")" "<= 1.5"
	fi
	echo "$n $per" >/tmp/bench.per_forward

	# The whole start (every module load, the shim, the restarts).
	PATH=$(firewall_path) bench_time "service firewall start, $n forwards, vs iptables-restore alone" \
		"$svc firewall start" "iptables-restore /tmp/bench.loadable.ipt"
	PATH=$(firewall_path) bench_memory "peak RSS: service firewall start, $n forwards, vs iptables-restore" \
		"$svc firewall start" "iptables-restore /tmp/bench.loadable.ipt"
	bench_row "programs run by service firewall start, $n forwards" "$spawned_n" "-" "-" "$([ "$n" = 10 ] && echo "<= 27")"
}

case_firewall_10() { firewall_case 10; }
case_firewall_100() { firewall_case 100; }
case_firewall_1000() { firewall_case 1000; }
# iptables-restore takes about a second for these: fewer runs a round.
case_firewall_10000() { BENCH_RUNS=3 firewall_case 10000; }

# 20 starts at once wait for each other on the firewall lock: they should
# end about when 20 in a row do.
case_firewall_concurrent() {
	local svc=$FW/sbin/service i t0 t1 t2
	firewall_router 10 || return 1
	export PATH
	PATH=$(firewall_stub_path)
	t0=$(date +%s%N)
	for i in $(seq 20); do "$svc" firewall start >/dev/null 2>&1; done
	t1=$(date +%s%N)
	for i in $(seq 20); do "$svc" firewall start >/dev/null 2>&1 & done
	wait
	t2=$(date +%s%N)
	bench_row "20 service firewall start at once vs 20 in a row (10 forwards)" \
		"$(( (t2 - t1) / 1000000 )) ms" "$(( (t1 - t0) / 1000000 )) ms" "$(ratio $((t2 - t1)) $((t1 - t0)))" "<= 1.5"
}
