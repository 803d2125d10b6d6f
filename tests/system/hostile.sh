#!/bin/bash
# Hostile settings on the router lab's real kernel and real dnsmasq: a value
# with words of its own adds no rule, "+" as an interface opens nothing, a
# bad LAN mask leaves the WAN side closed, and a domain sized to dnsmasq's
# line limit adds no directive.
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
on router sh -ec "
	ip addr add $WAN/24 dev ixp0 && ip link set ixp0 up
	ip route add default via $LAB_ISP_ADDR
	ip link add br0 type bridge
	for p in ixp1 eth0 eth1; do ip link set \"\$p\" master br0 up; done
	ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up
	mkdir -p /tmp/www && echo 'router admin page' >/tmp/www/index.html
	busybox httpd -p 80 -h /tmp/www"
on lan1 sh -ec "ip addr add 192.168.1.11/24 dev eth0 && ip route add default via 192.168.1.1"

nv() { on router nvram set "$1" >/dev/null; }
for kv in wan_proto=static wan_ifname=ixp0 wan_ipaddr=$WAN wan_netmask=255.255.255.0 \
	wan_gateway=$LAB_ISP_ADDR lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	wk_mode=gateway filter=on block_wan=1 block_loopback=0 ipv6_enable=0 sfe=0 log_enable=0 \
	remote_management=1 http_wanport=8081 http_lanport=80; do
	nv "$kv"
done
firewall() { on router service firewall start >/dev/null 2>&1; }
router_page() { on isp curl -sS --max-time 5 "http://$WAN:$1/"; }

firewall
check_within 30 "remote management reaches the router's page (the check sees an open port)" router_page 8081

nv "lan_ipaddr=192.168.1.1 -m comment --comment INJECTED"
firewall
check_no_rule "words of the LAN address make no rule" nat 'INJECTED'
check_no_rule "nor a filter rule" filter 'INJECTED'
check_rule "the filter table is loaded" filter '^-A INPUT -j DROP$'
check_no_connect "remote management, which needs the LAN address, is closed" isp "$WAN" 8081
nv lan_ipaddr=192.168.1.1
nv remote_management=0

nv no_firewall_if=ixp0
firewall
check_within 30 "an interface without firewall is open (the check sees an open port)" router_page 80
nv "no_firewall_if=+"
firewall
check_no_rule "'+' is no interface of the firewall" filter '^-A INPUT -i \+ '
check_no_connect "a WAN-side connection is refused with no_firewall_if '+'" isp "$WAN" 80
nv no_firewall_if=

nv lan_netmask=255.255.0.255x
firewall
check_rule "with a bad LAN mask the filter table is still loaded" filter '^-A INPUT -j DROP$'
check_no_connect "and the WAN side is still closed" isp "$WAN" 80
check_log "the bad mask is logged" 'lan_netmask "255.255.0.255x" is not a netmask, left out'
nv lan_netmask=255.255.255.0
firewall

lookup() {	# the addresses the router's DNS gives lan1 for NAME
	on lan1 busybox nslookup "$1" 192.168.1.1 2>/dev/null |
		awk '/^Name:/ { n = 1 } n && /^Address/ { print $NF }' | tr '\n' ' ' | sed 's/ $//'
}
answers() { [ -n "$(lookup "$1")" ]; }
nv dnsmasq_enable=1
nv lan_proto=static
nv dhcpfwd_enable=0
nv "dnsmasq_options=address=/www.probe.qz/192.0.2.9"
require "service dnsmasq start runs" on router service dnsmasq start
check_within 30 "the router's DNS answers lan1 (the check sees an answer)" answers www.probe.qz
# "domain=lan" and the padding fill dnsmasq's 1024-byte line: what follows
# would be read as a line of its own.
pad=$(printf '%*s' 1014 '' | tr ' ' a)
nv "lan_domain=lan$pad""address=/www.bank.qz/6.6.6.6"
on router service dnsmasq restart >/dev/null 2>&1
check "dnsmasq's parser accepts the file" on router dnsmasq --test -C /tmp/dnsmasq.conf
check_within 30 "the DNS answers again after the restart" answers www.probe.qz
bank_hijacked() { lookup www.bank.qz | grep -qw 6.6.6.6; }
check_not "www.bank.qz does not resolve to 6.6.6.6" bank_hijacked
on router service dnsmasq stop >/dev/null 2>&1
