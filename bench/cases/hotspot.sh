# The hotspot gateway's start in plain gateway mode: settings to chilli's
# file, the users' file and the link scripts, then the launch, against a
# process that does nothing (/bin/true); the programs the start runs.

case_hotspot_chilli_start() {
	local nv=$FW/usr/sbin/nvram svc=$FW/sbin/service kv
	for kv in chilli_enable=1 chilli_interface=wlan0 chilli_radius=10.0.0.2 chilli_backup=10.0.0.3 \
		chilli_pass=secret chilli_url=https://portal.example.net/login chilli_net=192.168.182.0/24 \
		chilli_uamallowed=www.example.org,10.5.0.0/16 "chilli_uamdomain=example.org example.com" \
		"fon_userlist=ann=pw1 bob=pw2" wan_proto=static wan_ifname=eth1 wan_ipaddr=198.51.100.7; do
		"$nv" set "$kv" >/dev/null || return 1
	done
	# The module command and the daemon do nothing: only the router's
	# part runs (no daemon is left to reload, so each run writes and
	# launches).
	mkdir -p /tmp/bench.hsstubs
	for kv in insmod chilli; do
		ln -sf /bin/true "/tmp/bench.hsstubs/$kv"
	done
	PATH=/tmp/bench.hsstubs:$PATH
	"$svc" chilli start >/dev/null 2>&1
	[ -s /tmp/chilli/chilli.conf ] || { echo "bench: no chilli.conf" >&2; return 1; }
	bench_time "service chilli start (chilli stubbed) vs /bin/true" "$svc chilli start" "/bin/true"
	bench_row "programs run by service chilli start" "$(spawned "$svc chilli start")" "-" "-"
}
