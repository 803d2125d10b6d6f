#!/bin/bash
# The harness on a real flow, with no firmware: a bridge of the LAN ports,
# dnsmasq started by hand on it, the WAN leased from the ISP, a NAT rule by
# hand; a LAN client gets a lease and fetches the ISP's page through it.
. "$(dirname "$0")/lib.sh"
lab_start --bare

require "the router's WAN port gets a lease from the ISP" dhcp router ixp0
check_ip "the WAN address is in the ISP's range" router "-4 addr show dev ixp0" \
	'.[0].addr_info | any(.local | test("^10\\.99\\.0\\.1[0-9][0-9]$"))'
check_ip "the default route goes to the ISP" router "route show default" \
	'.[0].gateway == "10.99.0.1" and .[0].dev == "ixp0"'

on router sh -ec '
	ip link add br0 type bridge
	for p in ixp1 eth0 eth1; do ip link set "$p" master br0 up; done
	ip addr add 192.168.1.1/24 dev br0
	ip link set br0 up
	echo 1 >/proc/sys/net/ipv4/ip_forward
	dnsmasq --conf-file=/dev/null --interface=br0 --bind-interfaces --except-interface=lo \
		--dhcp-range=192.168.1.100,192.168.1.149,255.255.255.0,1h \
		--dhcp-leasefile=/tmp/dnsmasq.leases --pid-file=/tmp/dnsmasq.pid \
		--server=10.99.0.1 --no-resolv --no-ping --user=root --group=root
	iptables -t nat -A POSTROUTING -o ixp0 -j MASQUERADE'
check_ip "the bridge holds the three LAN ports" router "link show master br0" \
	'[.[].ifname] | sort == ["eth0", "eth1", "ixp1"]'
check_within 3 "without spanning tree its ports forward at once" forwarding ixp1
check_not "the WAN port is in no bridge" forwarding ixp0

require "lan1 gets a lease from the router's dnsmasq" dhcp lan1
check_ip "lan1's address is in the router's range" lan1 "-4 addr show dev eth0" \
	'.[0].addr_info | any(.local | test("^192\\.168\\.1\\.(1[0-4][0-9])$"))'
check_ip "lan1's default route is the router" lan1 "route show default" '.[0].gateway == "192.168.1.1"'
leased() { on router cat /tmp/dnsmasq.leases | awk '{ print $3 }'; }
check_eq "the router's lease file holds lan1's address" \
	"$(on lan1 ip -j -4 addr show dev eth0 | jq -r '.[0].addr_info[0].local')" leased
check_fetch "lan1 fetches the ISP's page by name through NAT" lan1 "http://$LAB_WEB_NAME/" "$LAB_WEB_PAGE"
check_refused "a closed port on the ISP is refused" lan1 "$LAB_WEB_ADDR" 81
check_rule "the NAT rule is in the kernel" nat '^-A POSTROUTING -o ixp0 -j MASQUERADE$'
on router tc qdisc add dev ixp0 root handle 1: htb default 10
on router tc class add dev ixp0 parent 1: classid 1:10 htb rate 10mbit
check_tc "a shaper by hand on the WAN port" router "qdisc show dev ixp0" '.[0].kind == "htb" and .[0].handle == "1:"'
check_fetch "traffic still flows through it" lan1 "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"

on router iptables -t nat -F POSTROUTING
on router sh -c 'conntrack -F 2>/dev/null || true'
check_no_connect "without the NAT rule the page is out of reach" lan1 "$LAB_WEB_ADDR" 80
