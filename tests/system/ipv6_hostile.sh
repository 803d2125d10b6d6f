#!/bin/bash
# A hostile ISP's DHCPv6 server in the router lab: 40 name servers and
# domains that carry statements of a daemon's file.  The router's event
# script keeps the 40 addresses and only the domain that is one; radvd and
# dhcp6s take their files and keep running, and a LAN client gets all 40
# servers from both, the router's dhcp6s and radvd's advertisement.
. "$(dirname "$0")/lib.sh"
lab_start

servers=()
for ((i = 1; i <= 40; i++)); do
	servers+=("$(printf '2001:db8:53::%x' "$i")")
done
require "the ISP hands out 40 name servers and hostile domains" lab_isp_ipv6 \
	"option domain-name-servers ${servers[*]};" 'option domain-name "isp.test";' \
	'option domain-name "evil.test;};interface br1{";' \
	"host router {" "	duid 00:03:00:01:$LAB_BOARD_MAC;" "	prefix 2001:db8:99:100::/56 infinity;" "};"

nv "bridges=br0>Off>32768>1500>4>6" ipv6_enable=1 ipv6_typ=ipv6pd ipv6_pf_len=56 dhcp6c_custom=0 \
	radvd_enable=1 dhcp6s_enable=1 dnsmasq_enable=0
require "service lan start runs" on router service lan start
require "service ipv6 start runs" on router service ipv6 start
require "service wan_boot start runs" on router service wan_boot start
prefix() { [ "$(on router nvram get ipv6_prefix)" = 2001:db8:99:100:: ]; }
require "the event script records the delegated prefix" wait_for 60 prefix
check_eq "all 40 name servers are recorded" "${servers[*]}" on router nvram get ipv6_get_dns
check_eq "only the domain that is one is recorded" "isp.test" on router nvram get ipv6_get_domain
check_within 10 "the others are logged and left out" grep -q 'new_domain_name: ".*" is not a domain, left out' \
	"$LAB_DIR/syslog.log"
check_within 30 "radvd runs after the event's restart" on router pidof radvd
check_within 30 "dhcp6s runs after the event's restart" on router pidof dhcp6s

tmp=$(mktemp -d)
router_file /tmp/radvd.conf >"$tmp/radvd.conf"
router_file /tmp/dhcp6s.conf >"$tmp/dhcp6s.conf"
check "radvd takes its file" radvd_accepts "$tmp/radvd.conf"
check "dhcp6s takes its file" dhcp6s_accepts "$tmp/dhcp6s.conf"
check_not "no statement reached dhcp6s's file" grep -Eq 'evil|br1' "$tmp/dhcp6s.conf"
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
