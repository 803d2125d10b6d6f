#!/bin/bash
# Native IPv6 in the router lab: the router's WAN port takes the ISP's
# router advertisement (address and default route), the LAN gets the
# configured prefix's address ::1, radvd announces the prefix on br0 with
# the WAN's MTU, and a LAN client autoconfigures an address, fetches the
# ISP's IPv6 page through the router and cannot be reached from outside.
. "$(dirname "$0")/lib.sh"
lab_start

require "the ISP has IPv6: radvd, the web server" lab_isp_ipv6
# No spanning tree on br0, so that the clients' first packets pass.
nv "bridges=br0>Off>32768>1500>4>6" ipv6_enable=1 ipv6_typ=ipv6native ipv6_prefix=2001:db8:99:100:: \
	ipv6_pf_len=64 radvd_enable=1 dhcp6s_enable=0 mtu_enable=1 wan_mtu=1400
require "service lan start runs" on router service lan start
require "service ipv6 start runs" on router service ipv6 start
require "service wan_boot start runs" on router service wan_boot start
wanup() { [ "$(on router nvram get wanup)" = 1 ]; }
require "the WAN comes up" wait_for 30 wanup

check_ip "br0 has the prefix's address ::1" router "-6 addr show dev br0 scope global" \
	'.[0].addr_info | any(.local == "2001:db8:99:100::1" and .prefixlen == 64)'
wan6() { [ -n "$(addr6 router ixp0 "$LAB_ISP6_NET:0")" ]; }
check_within 60 "the WAN port autoconfigures from the ISP's advertisement" wan6
ra_route() { on router ip -j -6 route show default | jq -e 'any(.[]; (.gateway // "") | startswith("fe80:"))'; }
check_within 60 "and takes its default route" ra_route
check_not "no dhcp6c runs" on router pidof dhcp6c
check_within 30 "radvd runs" on router pidof radvd
conf=$(mktemp)
router_file /tmp/radvd.conf >"$conf"
check "radvd announces the prefix" grep -qx " prefix 2001:db8:99:100::/64 " "$conf"
check "with the WAN's own MTU" grep -qx " AdvLinkMTU 1400;" "$conf"
check "radvd takes its file" radvd_accepts "$conf"
rm -f "$conf"

require "the ISP routes the prefix to the router" lab_isp_route6 2001:db8:99:100::/64
on lan2 ip link set eth0 up
client_addr() { [ -n "$(addr6 lan2 eth0 2001:db8:99:100)" ]; }
require "lan2 autoconfigures an address from the prefix" wait_for 60 client_addr
lan2=$(addr6 lan2 eth0 2001:db8:99:100)
mtu() { [ "$(on lan2 cat /proc/sys/net/ipv6/conf/eth0/mtu)" = 1400 ]; }
check_within 30 "lan2 takes the advertised MTU" mtu
web6() { [ "$(fetch lan2 "http://[$LAB_WEB6_ADDR]/")" = "$LAB_WEB_PAGE" ]; }
check_within 30 "lan2 fetches the ISP's IPv6 page through the router" web6

on lan2 sh -c 'mkdir -p /tmp/www6 && echo inside >/tmp/www6/index.html &&
	busybox httpd -p "[::]:8080" -h /tmp/www6'
check_within 10 "lan2's page answers on the LAN side" on router curl -sS --max-time 3 "http://[$lan2]:8080/"
check_no_connect "a connection from the ISP to lan2 is refused" isp "[$lan2]" 8080
