#!/bin/bash
# A hostile ISP's DHCPv6 server in the router lab: 40 name servers.  The
# router's event script keeps the 40 addresses; radvd (three to a block)
# and dhcp6s take their files and keep running, and a LAN client gets all
# 40 servers from both, the router's dhcp6s (no DNS server of its own on
# a LAN without DHCP) and radvd's advertisement.
# (Domains that carry statements are refused by the ISP's own server, which
# encodes only host names: the event script's checks of them are in the
# unit tests.)
. "$(dirname "$0")/lib.sh"
lab_start

servers=()
for ((i = 1; i <= 40; i++)); do
	servers+=("$(printf '2001:db8:53::%x' "$i")")
done
require "the ISP hands out 40 name servers" lab_isp_ipv6 \
	"option domain-name-servers ${servers[*]};" 'option domain-name "isp.test";' \
	"host router {" "	duid 00:03:00:01:$LAB_BOARD_MAC;" "	prefix 2001:db8:99:100::/56 infinity;" "};"

nv "bridges=br0>Off>32768>1500>4>6" ipv6_enable=1 ipv6_typ=ipv6pd ipv6_pf_len=56 dhcp6c_custom=0 \
	radvd_enable=1 dhcp6s_enable=1 lan_proto=static dnsmasq_enable=0
require "service lan start runs" on router service lan start
require "service ipv6 start runs" on router service ipv6 start
require "service wan_boot start runs" on router service wan_boot start
prefix() { [ "$(on router nvram get ipv6_prefix)" = 2001:db8:99:100:: ]; }
require "the event script records the delegated prefix" wait_for 60 prefix
# The same event goes on to record the rest and restart the daemons.
setting() { [ "$(on router nvram get "$1")" = "$2" ]; }
check_within 30 "all 40 name servers are recorded" setting ipv6_get_dns "${servers[*]}"
check_within 30 "and the domain" setting ipv6_get_domain isp.test
forty() { router_file /tmp/dhcp6s.conf | grep -qxF "option domain-name-servers ${servers[*]};"; }
check_within 30 "dhcp6s's file hands out the 40" forty
check_within 30 "radvd runs after the event's restart" on router pidof radvd
check_within 30 "dhcp6s runs after the event's restart" on router pidof dhcp6s

tmp=$(mktemp -d)
router_file /tmp/radvd.conf >"$tmp/radvd.conf"
router_file /tmp/dhcp6s.conf >"$tmp/dhcp6s.conf"
check "radvd takes its file" radvd_accepts "$tmp/radvd.conf"
check "dhcp6s takes its file" dhcp6s_accepts "$tmp/dhcp6s.conf"
rm -rf "$tmp"

on lan2 ip link set eth0 up
client_addr() { [ -n "$(addr6 lan2 eth0 2001:db8:99:100)" ]; }
require "lan2 autoconfigures an address from the prefix" wait_for 60 client_addr
expected=$(for ((i = 0; i < 40; i++)); do echo "nameserver[$i] ${servers[i]}"; done)
all_from_dhcp6s() { [ "$(dhcp6_info lan2 | grep '^nameserver')" = "$expected" ]; }
check "dhcp6s hands lan2 all 40 name servers" wait_until 60 all_from_dhcp6s
rdnss=$(printf '%s\n' "${servers[@]}")
all_from_radvd() {
	[ "$(on lan2 rdisc6 -1 -w 2000 eth0 | awk '/Recursive DNS server/ { print $NF }')" = "$rdnss" ]
}
check "radvd's advertisement carries all 40" wait_until 60 all_from_radvd
check "dhcp6s still runs" on router pidof dhcp6s
