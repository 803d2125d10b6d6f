#!/bin/bash
# The kernel lab: "wan_proto" pptp end to end over a WAN port with a static
# address.  "service wan_boot start" routes the ISP's PPTP server through
# the port and starts the real pppd with the pptp client as its line; the
# server takes the login, pppd's ip-up completes the WAN (the default route
# through ppp0, the name server, the firewall, which lets the tunnel's GRE
# in on the port below ppp0) and a LAN client fetches the ISP's page
# through the tunnel.  A tunnel that ends is dialled again by the redial
# daemon; a wrong password brings no tunnel and no default route through
# it, with pppd's reason in the log.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

settings() { on router sh -c 'for kv; do nvram set "$kv" >/dev/null || exit 1; done' sh "$@"; }
require "the PPTP settings are set" settings "bridges=br0>Off>32768>1500>4>6" wan_proto=pptp wan_ifname=ixp0 \
	pptp_use_dhcp=0 wan_ipaddr=10.99.0.2 wan_netmask=255.255.255.0 pptp_wan_gateway=10.99.0.1 \
	pptp_server_name=10.99.0.1 pptp_encrypt=0 "ppp_username=$LAB_PPP_USER" "ppp_passwd=$LAB_PPP_PASSWORD" \
	ppp_redialperiod=5
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

tunnel_up() {
	on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.3\.[0-9]* peer 10\.99\.3\.1/32" &&
		[ -e /tmp/ppp/link ] && [ "$(nvram get wanup)" = 1 ]'
}
require "the tunnel comes up and ip-up completes the WAN: wanup is 1" wait_for 120 tunnel_up
addr=$(on router nvram get pptp_get_ip)
check "the tunnel's address is recorded" grep -Eq '^10\.99\.3\.[0-9]+$' <<<"$addr"
check_eq "the port keeps its own address" "10.99.0.2" on router nvram get wan_ipaddr
check_ip "the default route goes through ppp0" router "-4 route show default" 'length == 1 and .[0].dev == "ppp0"'
check_ip "the server stays reachable through the port" router "-4 route get 10.99.0.1" '.[0].dev == "ixp0"'
dns() { on router nvram get wan_get_dns | tr ' ' '\n' | sort -u; }
check_eq "the ISP's name server came with the tunnel" "10.99.0.1" dns
check_log "the WAN is up" "WAN is up. IP: $addr"
check_rule "the firewall lets the tunnel's GRE in on the port" filter "^-A INPUT -i ixp0 -p (47|gre) -j (ACCEPT|logaccept)$"
check_not "the password shows in no log" grep -qF "$LAB_PPP_PASSWORD" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"

require "lan2 gets a lease from the router" dhcp lan2
fetched() { [ "$(fetch lan2 "http://$LAB_WEB_NAME/")" = "$LAB_WEB_PAGE" ]; }
check_within 120 "lan2 resolves and fetches the ISP's page through the tunnel" fetched
check "the ISP sees the tunnel's address" on isp sh -c "ip -o addr show | grep -q 'inet 10\.99\.3\.1 peer $addr/32'"

# pppd ends (its ip-down removes the marker): the redial daemon finds the
# link down and no pppd, and starts the WAN again.
on router sh -c 'kill $(pidof pppd)'
redialled() {
	on router sh -c 'pidof pppd >/dev/null && [ -e /tmp/ppp/link ] &&
		ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.3\."'
}
check_within 120 "the redial daemon dials a tunnel that ended again" redialled
check_log "and says why" "the link is down and no pppd runs: redialling"
check_within 120 "lan2 fetches the ISP's page through the new tunnel" fetched

# ip-up's completion of the WAN may still be running: it ends first.
check_within 120 "ip-up has finished" on router sh -c '! pidof ip-up >/dev/null'
require "service wan stop runs" on router service wan stop
require "a wrong password is set" settings ppp_passwd=not-the-password
require "service wan_boot start runs" on router service wan_boot start
refused() { grep -Eq "(MS-)?CHAP authentication failed" "$LAB_DIR/syslog.log"; }
check_within 120 "a wrong password: pppd logs the refusal" refused
check_not "and no tunnel comes up" on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q inet'
check_not "no link marker" on router test -e /tmp/ppp/link
check_not "no default route through a tunnel" on router sh -c 'ip -4 route show default | grep -q ppp'
check_eq "wanup stays 0" "0" on router nvram get wanup
check_not "the wrong password shows in no log" grep -qF "not-the-password" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"
