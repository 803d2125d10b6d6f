#!/bin/bash
# A hostile ISP: its dnsmasq hands out a domain with a line break and a
# configuration line in it, a router option with no address, 60 name
# servers, and a classless route to its web server.  The router completes
# the WAN without a word of the domain reaching a file, installs no
# default route, keeps the name servers that are addresses, and its LAN
# still resolves and fetches the page (through the classless route).
. "$(dirname "$0")/lib.sh"
lab_start

nv() { on router nvram set "$1" >/dev/null; }
nv "bridges=br0>Off>32768>1500>4>6"
servers=10.99.0.1,$(seq -s, -f '10.98.0.%g' 1 59)
require "the ISP's hostile dnsmasq starts" lab_isp_dhcp '--dhcp-option=15,"evil.test\nconf-file=/tmp/PWNED"' \
	--dhcp-option=3 "--dhcp-option=6,$servers" --dhcp-option=121,10.99.1.0/24,10.99.0.1
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start
wanup() { [ "$(on router nvram get wanup)" = 1 ]; }
require "the WAN completes" wait_for 10 wanup

# (The source tree, this file in it, is not the router's: it may lie below /tmp.)
router_files_hold() {	# TEXT
	[ -n "$(on router sh -c 'find /tmp /etc -path "$1" -prune -o -type f -exec grep -lsF -- "$2" {} + 2>/dev/null |
		head -n 1' _ "$SOURCE_DIR" "$1")" ]
}
check_not "no file of the router holds the domain's configuration line" router_files_hold "conf-file=/tmp/PWNED"
check_not "nothing it named was created" on router test -e /tmp/PWNED
domain_lines() { on router nvram get wan_get_domain | wc -l; }
check_eq "the recorded domain is one line" 1 domain_lines
check "dnsmasq's own parser accepts the router's configuration" on router dnsmasq --test -C /tmp/dnsmasq.conf
check_within 3 "dnsmasq runs" on router pidof dnsmasq

# udhcpc's first event, deconfig, set it to "none".
check_eq "a router option without an address gives no gateway" "0.0.0.0" on router nvram get wan_gateway
check_eq "and no default route" "" on router ip -4 route show default
count() { on router nvram get wan_get_dns | wc -w; }
check_eq "the 60 name servers are kept" 60 count
resolvers() { on router grep -c '^nameserver ' /tmp/resolv.dnsmasq; }
check_eq "and all of them reach dnsmasq" 60 resolvers
check_ip "the classless route to the web server is in the kernel" router "route show 10.99.1.0/24" \
	'.[0].gateway == "10.99.0.1" and .[0].dev == "ixp0"'

require "lan2 gets a lease from the router" dhcp lan2
check_fetch "lan2 resolves and fetches the ISP's page through the classless route" lan2 \
	"http://$LAB_WEB_NAME/" "$LAB_WEB_PAGE"
