#!/bin/bash
# The WAN by DHCP in the router lab: "service wan_boot start" runs the real
# busybox udhcpc on the WAN port, the ISP's dnsmasq leases it an address and
# a classless route, the event script completes the WAN (default route,
# resolver, firewall with source NAT, dnsmasq), and a LAN client resolves
# and fetches the ISP's page.  A renew of the same lease does not complete
# the WAN again, a release deconfigures it, and "service wan stop" takes it
# all down.
. "$(dirname "$0")/lib.sh"
lab_start

nv() { on router nvram set "$1" >/dev/null; }
# No spanning tree on br0, so that the clients' first packets pass.
nv "bridges=br0>Off>32768>1500>4>6"
require "the ISP hands out a classless route" lab_isp_dhcp --dhcp-option=121,10.77.0.0/16,10.99.0.1
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

udhcpc_args() { on router sh -c 'tr "\0" " " </proc/$(cat /var/run/udhcpc.pid)/cmdline'; }
check_eq "udhcpc runs on the WAN port with the firmware's command line" \
	"udhcpc -i ixp0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes " udhcpc_args
wanup() { [ "$(on router nvram get wanup)" = 1 ]; }
require "the lease completes the WAN: wanup is 1" wait_for 10 wanup
lease=$(on router nvram get wan_ipaddr)
check "the WAN address is the ISP's lease" grep -Eq '^10\.99\.0\.1[0-9][0-9]$' <<<"$lease"
check_ip "the port has it" router "-4 addr show dev ixp0" ".[0].addr_info | any(.local == \"$lease\" and .prefixlen == 24)"
check_ip "the default route goes to the ISP's gateway" router "route show default" \
	'length == 1 and .[0].gateway == "10.99.0.1" and .[0].dev == "ixp0"'
check_ip "the lease's classless route is in the kernel" router "route show 10.77.0.0/16" \
	'.[0].gateway == "10.99.0.1" and .[0].dev == "ixp0"'
check_file "the upstream name server is the ISP's" /tmp/resolv.dnsmasq "nameserver 10.99.0.1"
check_eq "the lease's domain is recorded" "isp.test" on router nvram get wan_get_domain
check_rule "the firewall translates the LAN to the WAN address" nat \
	"^-A POSTROUTING -s 192.168.1.0/24 -o ixp0 -j SNAT --to-source $lease\$"
check_within 3 "dnsmasq serves the LAN" on router pidof dnsmasq
check "the log says the WAN is up" grep -q "WAN is up. IP: $lease" "$LAB_DIR/syslog.log"

require "lan2 gets a lease from the router" dhcp lan2
resolved() { on lan2 busybox nslookup "$LAB_WEB_NAME" 192.168.1.1 2>/dev/null | awk '/^Name:/ { n = 1 } n && /^Address/ { print $NF }'; }
check_eq "lan2 resolves the ISP's name through the router" "$LAB_WEB_ADDR" resolved
check_fetch "lan2 fetches the ISP's page" lan2 "http://$LAB_WEB_NAME/" "$LAB_WEB_PAGE"

# A renew of the same lease: the event runs (it clears the hand-shake
# "dhcpc_done") but the WAN is not completed again.
ups() { grep -c "WAN is up" "$LAB_DIR/syslog.log"; }
before=$(ups)
on router sh -c 'kill -USR1 "$(cat /var/run/udhcpc.pid)"'
renewed() { [ -z "$(on router nvram get dhcpc_done)" ]; }
check_within 5 "a renew runs the event script" renewed
sleep 0.5
check_eq "a renew of the same lease does not complete the WAN again" "$before" ups
check_ip "and the default route stays" router "route show default" '.[0].gateway == "10.99.0.1"'

# A release: udhcpc runs deconfig.
on router sh -c 'kill -USR2 "$(cat /var/run/udhcpc.pid)"'
deconfigured() { [ "$(on router nvram get wan_ipaddr)" = 0.0.0.0 ]; }
check_within 5 "a release deconfigures the WAN settings" deconfigured
check_eq "and takes the address off the port" "" on router ip -4 -o addr show dev ixp0

require "service wan stop runs" on router service wan stop
no_udhcpc() { ! on router pidof udhcpc >/dev/null; }
check_within 3 "no udhcpc is left" no_udhcpc
check_eq "no default route is left" "" on router ip -4 route show default
check_eq "wanup is 0" "0" on router nvram get wanup
