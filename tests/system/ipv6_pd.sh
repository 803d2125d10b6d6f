#!/bin/bash
# IPv6 by prefix delegation in the router lab: the router's wide-dhcpv6
# client gets a /56 from the ISP's dhcp6s for the router's DUID, its event
# script records the prefix and restarts radvd and dhcp6s on br0, a LAN
# client autoconfigures an address from the prefix, asks the router's
# dhcp6s for its name server and fetches the ISP's IPv6 page; the firewall
# refuses a connection from outside to it.  A new prefix from the ISP
# replaces the old one on br0, in radvd's file and at the client.
. "$(dirname "$0")/lib.sh"
lab_start

duid=00:03:00:01:$LAB_BOARD_MAC
delegate() {	# PREFIX: the ISP's dhcp6s delegates it to the router's DUID
	lab_isp_dhcp6 "option domain-name-servers $LAB_ISP6_DNS;" 'option domain-name "isp.test";' \
		"host router {" "	duid $duid;" "	prefix $1/56 infinity;" "};"
}
require "the ISP has IPv6: radvd, the web server, dhcp6s" lab_isp_ipv6
require "the ISP delegates 2001:db8:99:100::/56 to the router" delegate 2001:db8:99:100::

# No spanning tree on br0, so that the clients' first packets pass.
nv "bridges=br0>Off>32768>1500>4>6" ipv6_enable=1 ipv6_typ=ipv6pd ipv6_pf_len=56 dhcp6c_custom=0 \
	radvd_enable=1 dhcp6s_enable=1 dnsmasq_enable=1
require "service lan start runs" on router service lan start
require "service ipv6 start runs" on router service ipv6 start
check_eq "the WAN port takes router advertisements while it forwards" 2 \
	on router cat /proc/sys/net/ipv6/conf/ixp0/accept_ra
require "service wan_boot start runs" on router service wan_boot start
wanup() { [ "$(on router nvram get wanup)" = 1 ]; }
require "the WAN comes up" wait_for 30 wanup

check_eq "the DUID file holds the LAN MAC address" \
	"0a 00 00 03 00 01 02 4c 41 42 00 01" on router sh -c 'od -An -tx1 /var/dhcp6c_duid | xargs'
check_shim "dhcp6c runs on the WAN port with the firmware's command line" "dhcp6c -c /tmp/dhcp6c.conf -T LL ixp0"
prefix() { [ "$(on router nvram get ipv6_prefix)" = "$1" ]; }
require "the event script records the delegated prefix" wait_for 60 prefix 2001:db8:99:100::
br0=$(addr6 router br0 2001:db8:99:100)
check "br0 has an address from the prefix (sla 0)" test -n "$br0"
check_eq "and the LAN's address is recorded" "$br0" on router nvram get ipv6_rtr_addr
# The same event goes on to record the rest and restart the daemons.
setting() { [ "$(on router nvram get "$1")" = "$2" ]; }
check_within 30 "the ISP's name server is recorded" setting ipv6_get_dns "$LAB_ISP6_DNS"
check_within 30 "and its domain" setting ipv6_get_domain isp.test
announces() { router_file /tmp/radvd.conf | grep -qx " prefix $1/64 "; }
check_within 30 "radvd's file announces the prefix" announces 2001:db8:99:100::
check_within 30 "radvd runs" on router pidof radvd
check_within 30 "dhcp6s runs" on router pidof dhcp6s
# The daemons' own checks, on copies (not under /run, which they hide).
tmp=$(mktemp -d)
router_file /tmp/radvd.conf >"$tmp/radvd.conf"
router_file /tmp/dhcp6s.conf >"$tmp/dhcp6s.conf"
router_file /tmp/dhcp6c.conf >"$tmp/dhcp6c.conf"
check "radvd takes its file" radvd_accepts "$tmp/radvd.conf"
check "dhcp6s takes its file" dhcp6s_accepts "$tmp/dhcp6s.conf"
check "dhcp6c takes its file" dhcp6c_accepts "$tmp/dhcp6c.conf"
rm -rf "$tmp"

require "the ISP routes the prefix to the router" lab_isp_route6 2001:db8:99:100::/56
on lan2 ip link set eth0 up
client_addr() { [ -n "$(addr6 lan2 eth0 "$1")" ]; }
require "lan2 autoconfigures an address from the prefix" wait_for 60 client_addr 2001:db8:99:100
lan2=$(addr6 lan2 eth0 2001:db8:99:100)
dns_from_router() { dhcp6_info lan2 | grep -qxF "nameserver[0] $br0"; }
check "the router's dhcp6s gives lan2 the router as name server" wait_until 60 dns_from_router
web6() { [ "$(fetch lan2 "http://[$LAB_WEB6_ADDR]/")" = "$LAB_WEB_PAGE" ]; }
check_within 30 "lan2 fetches the ISP's IPv6 page through the router" web6

# The firewall: lan2 serves a page; the router reaches it, the ISP does not.
on lan2 sh -c 'mkdir -p /tmp/www6 && echo inside >/tmp/www6/index.html &&
	busybox httpd -p "[::]:8080" -h /tmp/www6'
check_within 10 "lan2's page answers on the LAN side" on router curl -sS --max-time 3 "http://[$lan2]:8080/"
check_no_connect "a connection from the ISP to lan2 is refused" isp "[$lan2]" 8080

# A new prefix: the router's client starts again (as on a new WAN link).
require "the ISP delegates 2001:db8:99:200::/56 now" delegate 2001:db8:99:200::
require "service dhcp6c stop runs" on router service dhcp6c stop
require "service dhcp6c start runs" on router service dhcp6c start
require "the new prefix is recorded" wait_for 60 prefix 2001:db8:99:200::
new_br0() { [ -n "$(addr6 router br0 2001:db8:99:200)" ] && [ -z "$(addr6 router br0 2001:db8:99:100)" ]; }
check_within 30 "br0 has an address of the new prefix and none of the old" new_br0
check_within 30 "radvd announces the new prefix" announces 2001:db8:99:200::
check_within 30 "radvd runs again" on router pidof radvd
check_within 30 "dhcp6s runs again" on router pidof dhcp6s
require "the ISP routes the new prefix" lab_isp_route6 2001:db8:99:200::/56
require "lan2 autoconfigures an address from the new prefix" wait_for 60 client_addr 2001:db8:99:200
check_within 30 "lan2 fetches the ISP's IPv6 page over the new prefix" web6
