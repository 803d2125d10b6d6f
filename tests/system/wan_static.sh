#!/bin/bash
# The WAN with a static address in the router lab: the port gets the
# address and the board's WAN MAC address, the default route and the
# resolver follow the settings, the address is announced, and a LAN client
# resolves and fetches the ISP's page through the router.
. "$(dirname "$0")/lib.sh"
lab_start

for kv in "bridges=br0>Off>32768>1500>4>6" wan_proto=static wan_ipaddr=10.99.0.2 wan_netmask=255.255.255.0 \
	wan_gateway=10.99.0.1 wan_dns=10.99.0.1; do
	on router nvram set "$kv" >/dev/null
done
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

check_eq "wanup is 1 at once" 1 on router nvram get wanup
check_ip "the port has the address" router "-4 addr show dev ixp0" \
	'.[0].addr_info | any(.local == "10.99.0.2" and .prefixlen == 24)'
check_ip "and the board's WAN MAC address" router "link show dev ixp0" '.[0].address == "02:4c:41:42:00:02"'
check_ip "the default route goes to the gateway" router "route show default" \
	'length == 1 and .[0].gateway == "10.99.0.1" and .[0].dev == "ixp0"'
check_file "the upstream name server is the static one" /tmp/resolv.dnsmasq "nameserver 10.99.0.1"
check_shim "the address is announced" "gratarp ixp0"
check_rule "the firewall translates the LAN to the WAN address" nat \
	'^-A POSTROUTING -s 192.168.1.0/24 -o ixp0 -j SNAT --to-source 10.99.0.2$'

require "lan2 gets a lease from the router" dhcp lan2
check_fetch "lan2 fetches the ISP's page by name" lan2 "http://$LAB_WEB_NAME/" "$LAB_WEB_PAGE"
