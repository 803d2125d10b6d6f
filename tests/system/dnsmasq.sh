#!/bin/bash
# The LAN's DNS and DHCP server in the router lab: "service dnsmasq start"
# writes /tmp/dnsmasq.conf and the real dnsmasq serves br0.  A client gets a
# lease in the range with the router as gateway and DNS, a static lease gets
# its address, the router's and the static lease's names come from the hosts
# file, a name only the ISP's server knows is forwarded; restart and stop.
. "$(dirname "$0")/lib.sh"
lab_start

nv() { on router nvram set "$@" >/dev/null; }
lookup() {	# NODE NAME: the addresses the router's DNS gives for NAME
	on "$1" busybox nslookup "$2" 192.168.1.1 2>/dev/null |
		awk '/^Name:/ { n = 1 } n && /^Address/ { print $NF }' | sort | tr '\n' ' ' | sed 's/ $//'
}
in_range() {	# NODE: its address is inside 192.168.1.100 to 192.168.1.149
	on "$1" ip -j -4 addr show dev eth0 |
		jq -e '.[0].addr_info | any(.local | test("^192\\.168\\.1\\.1([0-3][0-9]|4[0-9])$"))' >/dev/null
}

# lan2 and lan3 sit on the board's LAN ports eth0 and eth1.
lan3_mac=$(on lan3 ip -j link show dev eth0 | jq -r '.[0].address')
# No spanning tree on br0, so that the clients' first DHCP packets pass.
nv "bridges=br0>Off>32768>1500>4>6"
nv lan_domain=lan
nv static_leasenum=1
nv "static_leases=$lan3_mac=nas=192.168.1.10"
require "the WAN port gets a lease from the ISP" dhcp router ixp0
# What the WAN's DHCP event records: the ISP's name server.
nv wan_get_dns=10.99.0.1

require "service lan start runs" on router service lan start
require "service dnsmasq start runs" on router service dnsmasq start
check_within 3 "dnsmasq runs" on router pidof dnsmasq
check "dnsmasq's own parser accepts /tmp/dnsmasq.conf" on router dnsmasq --test -C /tmp/dnsmasq.conf
check_eq "the listen line names the LAN bridge" "interface=br0" on router head -n 1 /tmp/dnsmasq.conf
check_file "the upstream server is the ISP's" /tmp/resolv.dnsmasq "nameserver 10.99.0.1"

require "lan2 gets a lease from the router" dhcp lan2
check "lan2's address is inside the range" in_range lan2
check_ip "lan2's default route is the router" lan2 "route show default" '.[0].gateway == "192.168.1.1"'
check_eq "lan2's name server is the router" "nameserver 192.168.1.1" on lan2 grep nameserver /etc/resolv.conf
require "lan3 gets a lease from the router" dhcp lan3
check_ip "lan3 has its static lease" lan3 "-4 addr show dev eth0" \
	'.[0].addr_info | any(.local == "192.168.1.10")'
check_eq "the router's name resolves from the hosts file" "192.168.1.1" lookup lan2 lab.lan
check_eq "the static lease's name resolves from the hosts file" "192.168.1.10" lookup lan2 nas.lan
check_eq "a name only the ISP's server knows is forwarded" "$LAB_WEB_ADDR" lookup lan2 "$LAB_WEB_NAME"

first=$(on router pidof dnsmasq)
require "service dnsmasq restart runs" on router service dnsmasq restart
second=$(on router pidof dnsmasq || true)
check "restart replaces the daemon" test -n "$second" -a "$first" != "$second"
check_eq "after the restart the names still resolve" "192.168.1.10" lookup lan2 nas.lan

require "service dnsmasq stop runs" on router service dnsmasq stop
check_not "no dnsmasq is left after stop" on router pidof dnsmasq
check_not "stop removes the upstream list" on router test -e /tmp/resolv.dnsmasq
