#!/bin/bash
# The router boots through its own sequence from the lab defaults, serves
# its LAN, is closed from the WAN, shuts down in order, and boots again
# with the settings committed in between.
. "$(dirname "$0")/lib.sh"
lab_start

WAN_ADDR=

# The router's WAN address once the ISP's lease is on the WAN port.
wan_addr() {
	on router ip -4 -o addr show dev "$LAB_WAN_PORT" | awk '{ split($4, a, "/"); print a[1] } END { exit NR == 0 }'
}

wan_up() {
	wan_addr >/dev/null && [ "$(on router nvram get wanup)" = 1 ]
}

running() {	# NAME: a process of that name runs in the router
	on router pidof "$1" >/dev/null
}

# The steps' breadcrumbs, read back from their debug lines.
nv console_debug=1 tcp_congestion_control=reno
require "the boot sequence runs" lab_boot
require "the WAN is up within 60 s" wait_for 60 wan_up
WAN_ADDR=$(wan_addr)

check_eq "the steps ran in their order" \
	"start_syslog start_ipv6 start_resetbutton start_setup_vlans start_bridging start_lan start_setup_vlans start_bonding start_mkfiles start_stabridge start_vlantagging start_bridgesif start_wan_boot start_ttraff start_radio_on start_radio_timer start_chilli start_wifidog start_httpd stop_resetbutton start_resetbutton" \
	sh -c "sed -n 's/.* debug\[[0-9]*\]: init: //p' '$LAB_DIR/syslog.log' | tr '\n' ' ' | sed 's/ \$//'"
check_eq "a complete boot leaves no failure counted" 0 on router nvram get boot_fails
check_eq "the system is up" 1 on router nvram get sysup
check_ip "the LAN bridge has the lab's LAN address" router "-4 addr show dev br0" \
	'.[0].addr_info | any(.local == "192.168.1.1" and .prefixlen == 24)'
check "the DHCP server runs" running dnsmasq
check "the WAN's DHCP client runs" running udhcpc

# Kernel tuning: written where the network namespace has the tunable; the
# rest is named in the log.
check_eq "IPv4 forwarding is on" 1 on router cat /proc/sys/net/ipv4/ip_forward
check_eq "the congestion control is the setting's" reno on router cat /proc/sys/net/ipv4/tcp_congestion_control
if on router test -e /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established; then
	check_eq "established TCP connections are tracked for the setting's time" 3600 \
		on router cat /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established
	check_eq "UDP flows are tracked for the setting's time" 180 \
		on router cat /proc/sys/net/netfilter/nf_conntrack_udp_timeout
fi
check_log "a tunable the kernel lacks is named, not fatal" "cannot set net/ipv4/ip_conntrack_max to"
check_eq "the crontab is the system's own, mode 0600" 600 on router stat -c %a /var/spool/cron/crontabs/root

check_within 60 "lan2's port forwards (spanning tree)" forwarding eth0
check "lan2 gets a lease" dhcp lan2
check_ip "the lease is in the DHCP range" lan2 "-4 addr show dev eth0" \
	'.[0].addr_info | any(.local | startswith("192.168.1."))'
check "lan2 reaches the router" on lan2 busybox ping -c 1 -W 2 192.168.1.1
check_within 30 "lan2 fetches the ISP's page" fetch lan2 "http://$LAB_WEB_NAME/"
check_fetch "the page is the ISP's" lan2 "http://$LAB_WEB_NAME/" "$LAB_WEB_PAGE"

# Closed from the WAN: nothing answers on the WAN address, no daemon
# listens on it.
open_ports() {	# nmap OPTIONS...: the open ports of the WAN address, "" for none
	on isp nmap -n -Pn --max-retries 1 -oG - "$@" "$WAN_ADDR" | sed -n 's/.*Ports: //p' | tr ',' '\n' |
		awk -F/ '$2 == "open" { printf "%s/%s ", $1, $3 }'
}
check_eq "a TCP scan of every port of the WAN address finds none open" "" \
	open_ports -sS -p 1-65535 -T4 --min-rate 5000 --max-rtt-timeout 500ms
check_eq "a UDP scan of the router's service ports finds none open" "" \
	open_ports -sU -p 53,67,68,69,123,137,161,500,520,1194,1701,1900,4500,5351,5353
wan_sockets() {
	on router ss -Hlntu | awk -v a="$WAN_ADDR:" 'index($5, a) == 1 { print $5 }'
}
check_eq "no socket is bound to the WAN address" "" wan_sockets
check_not "the DNS server does not answer from the WAN" on isp busybox nslookup -timeout=2 "$LAB_WEB_NAME" "$WAN_ADDR"

# init_stop takes the network services down; the user's script runs last.
nv 'rc_shutdown=echo ran >/tmp/shutdown-ran'
require "init_stop runs" on router service init_stop start
check_not "no DHCP server after init_stop" running dnsmasq
check_not "no DHCP client after init_stop" running udhcpc
check_not "no LAN bridge after init_stop" on router ip link show br0
check_eq "the user's shutdown script ran" ran on router cat /tmp/shutdown-ran

# service shutdown stops every service: nothing of the firmware is left.
require "service shutdown runs" on router service shutdown
check_eq "nothing of the firmware runs after service shutdown" "" lab_router_daemons

# A reboot with changed settings: they take effect on the next boot.
nv lan_ipaddr=192.168.7.1 dhcp_start=192.168.7.100 "forward_spec=web:on:tcp:8080:192.168.7.50:8000" console_debug=0
require "the settings are committed" on router nvram commit
LAB_QUIET=1 lab_down
LAB_QUIET=1 lab_up
require "the second boot runs" lab_boot
check_eq "the committed LAN address is the router's" 192.168.7.1 on router nvram get lan_ipaddr
check_ip "the LAN bridge has the new address" router "-4 addr show dev br0" \
	'.[0].addr_info | any(.local == "192.168.7.1")'
check_within 60 "the WAN is up again" wan_up
check_rule "the port forward is in the nat table" nat "dport 8080 .*192.168.7.50:8000"
check_within 60 "lan2's port forwards again" forwarding eth0
check "lan2 gets a lease of the new range" dhcp lan2
check_ip "the lease is in the new range" lan2 "-4 addr show dev eth0" \
	'.[0].addr_info | any(.local | startswith("192.168.7."))'
