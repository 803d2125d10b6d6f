#!/bin/bash
# Port mapping in the router lab: "service upnpd start" runs upnpd, which
# writes miniupnpd's file and becomes miniupnpd; a LAN client's upnpc opens
# a mapping, which lands in the firewall's upnp chains and carries a
# connection from the ISP node to the client.  The lab's iptables are the
# legacy ones, as the firmware's: miniupnpd changes rules through libiptc.
#
# The lab's WAN address is private, and miniupnpd maps nothing behind a
# private address unless a STUN server says the address is reached from
# outside as it is: the ISP runs one (stund, on two addresses), and the
# router lets its answers in as an upstream full-cone NAT would.
export LAB_IPTABLES=legacy
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
static_net "$WAN"
on lan2 sh -ec "ip addr add 192.168.1.12/24 dev eth0 && ip route add default via 192.168.1.1
	mkdir -p /tmp/www && echo 'page of lan2' >/tmp/www/index.html && busybox httpd -p 8000 -h /tmp/www"
on isp sh -c "ip addr add 10.99.0.3/24 dev isp0 && (stund -h $LAB_ISP_ADDR -a 10.99.0.3 </dev/null >/dev/null 2>&1 &)"

nv wan_proto=static wan_ifname=ixp0 "wan_ipaddr=$WAN" wan_netmask=255.255.255.0 "wan_gateway=$LAB_ISP_ADDR" \
	lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wk_mode=gateway filter=on block_wan=1 \
	ipv6_enable=0 sfe=0 log_enable=0 upnp_enable=1 "upnp_stun_host=$LAB_ISP_ADDR"
require "service firewall start runs" on router service firewall start
check_rule "the firewall has its upnp chain in nat" nat '^-A PREROUTING -j upnp$'
on router iptables -I INPUT -i ixp0 -p udp -s "$LAB_ISP_ADDR/24" --sport 3478:3479 -j ACCEPT

require "service upnpd start runs" on router service upnpd start
check_log "upnpd is started on the WAN port" "upnpd -D -W ixp0"
check_within 5 "miniupnpd runs under the name upnpd" on router pidof upnpd
copy=$(mktemp -d)
on router cat /tmp/upnp.conf >"$copy/upnp.conf"
check "miniupnpd accepts /tmp/upnp.conf" miniupnpd_accepts "$copy/upnp.conf"
rm -rf "$copy"
# STUN takes miniupnpd a few seconds before it maps anything.
mapped() {
	on lan2 upnpc -i -m eth0 -a 192.168.1.12 8000 18000 TCP 2>&1 | grep -q "external $WAN:18000 TCP is redirected to internal 192.168.1.12:8000"
}
check_within 20 "lan2's upnpc maps port 18000 to itself" mapped
check_rule "the mapping is in the firewall's upnp chain (nat)" nat '^-A upnp -p tcp -m tcp --dport 18000 -j DNAT'
check_rule "the mapping is in the firewall's upnp chain (filter)" filter '^-A upnp -d 192.168.1.12/32 -p tcp -m tcp --dport 8000 -j ACCEPT$'
check_fetch "the ISP reaches lan2's server through the mapping" isp "http://$WAN:18000/" "page of lan2"
other() {
	on lan2 upnpc -i -m eth0 -a 192.168.1.13 8000 18001 TCP 2>&1 | grep -q "is redirected to internal"
}
check_not "lan2 cannot map a port to another host" other

# A WAN change signals the running daemon; stop ends it.
pid=$(on router pidof upnpd)
on router service upnpd start >/dev/null 2>&1
check_eq "a second start only signals the daemon" "$pid" on router pidof upnpd
require "service upnpd stop runs" on router service upnpd stop
check_not "no upnpd is left" on router pidof upnpd
