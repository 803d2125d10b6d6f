# The OpenVPN server's start: the router's own part (settings to key
# files, configuration and scripts, module and launch commands) against
# openvpn's own start on the file it wrote; the programs the start runs.

case_openvpn_server_start() {
	local nv=$FW/usr/sbin/nvram svc=$FW/sbin/service pki=/tmp/bench.pki kv
	"$source_dir/tests/lab/openvpn-pki" "$pki" >/dev/null || return 1
	for kv in openvpn_enable=1 wan_ifname=eth1 "openvpn_ca=$(cat "$pki/ca.crt")" \
		"openvpn_crt=$(cat "$pki/server.crt")" "openvpn_key=$(cat "$pki/server.key")" \
		"openvpn_tlsauth=$(cat "$pki/ta.key")"; do
		"$nv" set "$kv" >/dev/null || return 1
	done
	# The module commands do nothing: nothing reaches this machine's
	# kernel, and their own work is not the router's.
	mkdir -p /tmp/bench.vpnstubs
	for kv in insmod rmmod modprobe; do
		ln -sf /bin/true "/tmp/bench.vpnstubs/$kv"
	done
	PATH=/tmp/bench.vpnstubs:$PATH
	# The daemon's link leads to /bin/true: only the router's part runs.
	ln -sf /bin/true /tmp/openvpnserver
	"$svc" openvpnserver start >/dev/null 2>&1
	[ -s /tmp/openvpn/openvpn.conf ] || { echo "bench: no openvpn.conf" >&2; return 1; }
	# Without a tun device openvpn stops after it took the file and the
	# keys, at opening the tunnel: its start up to there, with no daemon left.
	bench_time_failing "service openvpnserver start (openvpn stubbed) vs openvpn --config on its file" \
		"$svc openvpnserver start" "/usr/sbin/openvpn --config /tmp/openvpn/openvpn.conf --script-security 0"
	bench_row "programs run by service openvpnserver start" "$(spawned "$svc openvpnserver start")" "-" "-"
}
