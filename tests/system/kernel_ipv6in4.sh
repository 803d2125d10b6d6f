#!/bin/bash
# The kernel lab: the 6in4 tunnel.  When the WAN comes up the router builds
# ip6tun (sit) to a tunnel broker's endpoint run in the ISP node, with the
# broker's client address and the routed prefix on br0; radvd announces
# the prefix and a LAN client fetches the ISP's IPv6 page through the
# tunnel, which is the ISP's only way back to the LAN.  The firewall
# refuses a connection from outside; "service wan stop" removes the tunnel.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

nv "bridges=br0>Off>32768>1500>4>6" ipv6_enable=1 ipv6_typ=ipv6in4 ipv6_tun_end_ipv4="$LAB_ISP_ADDR" \
	ipv6_tun_client_addr=2001:db8:ff::2 ipv6_tun_client_addr_pref=64 ipv6_prefix=2001:db8:99:100:: \
	ipv6_pf_len=64 radvd_enable=1 dhcp6s_enable=0
require "the router's LAN, IPv6 and WAN come up" on router sh -c \
	'service lan start && service ipv6 start && service wan_boot start'
wanup() { [ "$(on router nvram get wanup)" = 1 ]; }
require "the WAN comes up" wait_for 120 wanup
wan=$(on router nvram get wan_ipaddr)

tunnel() { on router ip -j -d link show ip6tun | jq -e '.[0].linkinfo.info_kind == "sit" and .[0].mtu == 1480'; }
check_within 60 "the router has ip6tun, a sit tunnel with the WAN's MTU less 20" tunnel
check_eq "from the WAN address to the broker" "$wan $LAB_ISP_ADDR" on router sh -c \
	"ip -j -d link show ip6tun | jq -r '.[0] | \"\\(.linkinfo.info_data.local) \\(.linkinfo.info_data.remote)\"'"
check_ip "with the broker's client address" router "-6 addr show dev ip6tun scope global" \
	'.[0].addr_info | any(.local == "2001:db8:ff::2" and .prefixlen == 64)'
check_ip "the routed prefix is on br0" router "-6 addr show dev br0 scope global" \
	'.[0].addr_info | any(.local == "2001:db8:99:100::" and .prefixlen == 64)'
check_ip "global IPv6 goes into the tunnel" router "-6 route show 2000::/3" '.[0].dev == "ip6tun"'

# The broker: its end of the tunnel, the client's prefix routed into it,
# and the web page behind it.
require "the ISP runs the broker's endpoint" on isp sh -ec "
	sysctl -qw net.ipv6.conf.all.forwarding=1
	ip tunnel add broker mode sit ttl 64 local $LAB_ISP_ADDR remote $wan
	ip link set broker up
	ip -6 addr add 2001:db8:ff::1/64 dev broker
	ip -6 route add 2001:db8:99:100::/64 dev broker
	ip -6 addr add $LAB_WEB6_ADDR/64 dev lo nodad
	busybox httpd -p '[$LAB_WEB6_ADDR]:80' -h /tmp/www"
check_within 60 "the router reaches the broker through the tunnel" on router busybox ping -c 1 -W 2 2001:db8:ff::1
check_within 60 "radvd runs" on router pidof radvd

on lan2 ip link set eth0 up
client_addr() { [ -n "$(addr6 lan2 eth0 2001:db8:99:100)" ]; }
require "lan2 autoconfigures an address from the prefix" wait_for 120 client_addr
lan2=$(addr6 lan2 eth0 2001:db8:99:100)
web6() { [ "$(fetch lan2 "http://[$LAB_WEB6_ADDR]/")" = "$LAB_WEB_PAGE" ]; }
check "lan2 fetches the ISP's IPv6 page through the tunnel" wait_until 120 web6
check "the broker's end carried it" on isp sh -c \
	'[ "$(ip -j -s link show broker | jq ".[0].stats64.rx.packets")" -gt 0 ]'

on lan2 sh -c 'mkdir -p /tmp/www6 && echo inside >/tmp/www6/index.html &&
	busybox httpd -p "[::]:8080" -h /tmp/www6'
check "lan2's page answers on the LAN side" wait_until 60 on router curl -sS --max-time 3 "http://[$lan2]:8080/"
check_no_connect "a connection from the broker's side to lan2 is refused" isp "[$lan2]" 8080

require "service wan stop runs" on router service wan stop
no_tunnel() { ! on router ip link show ip6tun >/dev/null 2>&1; }
check_within 60 "the tunnel is gone" no_tunnel
