#!/bin/bash
# The kernel lab: "wan_proto" pppoe_dual end to end, PPPoE over a WAN port
# that has a static address of its own.  "service wan_boot start" gives the
# port its address and starts the real pppd (rp-pppoe plugin); the WAN is
# completed once, by pppd's ip-up with the session's address (the default
# route through ppp0, the name server, the firewall), and a LAN client
# fetches the ISP's page through the session.  A session that ends is
# dialled again by the redial daemon; a wrong password brings no session
# and no route, with pppd's reason in the log.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

settings() { on router sh -c 'for kv; do nvram set "$kv" >/dev/null || exit 1; done' sh "$@"; }
require "the PPPoE settings are set" settings "bridges=br0>Off>32768>1500>4>6" wan_proto=pppoe_dual wan_ifname=ixp0 \
	pptp_use_dhcp=0 wan_ipaddr_static=10.99.0.2 wan_netmask_static=255.255.255.0 pptp_wan_gateway_static=10.99.0.1 \
	"ppp_username=$LAB_PPP_USER" "ppp_passwd=$LAB_PPP_PASSWORD" ppp_redialperiod=5
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

# The session: ppp0 with an address of the ISP's pool, the marker of ip-up.
session_up() {
	on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.2\.[0-9]* peer 10\.99\.2\.1/32" &&
		[ -e /tmp/ppp/link ] && [ "$(nvram get wanup)" = 1 ]'
}
require "the session comes up and ip-up completes the WAN: wanup is 1" wait_for 120 session_up
lease=$(on router nvram get wan_ipaddr)
check "the WAN address is the session's" grep -Eq '^10\.99\.2\.[0-9]+$' <<<"$lease"
check_ip "the default route goes through ppp0 to the concentrator" router "-4 route show default" \
	'length == 1 and .[0].dev == "ppp0"'
dns() { on router nvram get wan_get_dns | tr ' ' '\n' | sort -u; }
check_eq "the ISP's name server came with the session" "10.99.0.1" dns
check_file "and is the upstream of the router's DNS server" /tmp/resolv.dnsmasq "nameserver 10.99.0.1"
check_log "the WAN is up with the session's address" "WAN is up. IP: $lease"
ups() { grep -c "WAN is up" "$LAB_DIR/syslog.log" || true; }
check_eq "and was completed only once, by ip-up" 1 ups
check_ip "the port keeps its own address" router "-4 addr show dev ixp0" \
	'.[0].addr_info | any(.local == "10.99.0.2" and .prefixlen == 24)'
check_rule "the firewall translates the LAN to the session's address" nat "^-A POSTROUTING .*-o ppp0 .*-j (SNAT --to-source $lease|MASQUERADE)"
check_not "the password shows in no log" grep -qF "$LAB_PPP_PASSWORD" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"
check_within 120 "the redial daemon watches the link" on router pidof redial

require "lan2 gets a lease from the router" dhcp lan2
fetched() { [ "$(fetch lan2 "http://$LAB_WEB_NAME/")" = "$LAB_WEB_PAGE" ]; }
check_within 120 "lan2 resolves and fetches the ISP's page through the session" fetched

# pppd ends (its ip-down removes the marker): the redial daemon finds the
# link down and no pppd, and starts the WAN again.
on router sh -c 'kill $(pidof pppd)'
redialled() {
	on router sh -c 'pidof pppd >/dev/null && [ -e /tmp/ppp/link ] &&
		ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.2\."'
}
check_within 120 "the redial daemon dials a session that ended again" redialled
check_log "and says why" "the link is down and no pppd runs: redialling"
check_within 120 "lan2 fetches the ISP's page through the new session" fetched

# A wrong password: the concentrator refuses the login.
# ip-up's completion of the WAN may still be running: it ends first.
check_within 120 "ip-up has finished" on router sh -c '! pidof ip-up >/dev/null'
require "service wan stop runs" on router service wan stop
require "a wrong password is set" settings ppp_passwd=not-the-password
require "service wan_boot start runs" on router service wan_boot start
refused() { grep -q "CHAP authentication failed" "$LAB_DIR/syslog.log"; }
check_within 120 "a wrong password: pppd logs the refusal" refused
check_not "and no session comes up" on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q inet'
check_not "no link marker" on router test -e /tmp/ppp/link
check_eq "no default route" "" on router ip -4 route show default
check_eq "wanup stays 0" "0" on router nvram get wanup
check_not "the wrong password shows in no log" grep -qF "not-the-password" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"
