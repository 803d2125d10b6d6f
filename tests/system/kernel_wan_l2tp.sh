#!/bin/bash
# The kernel lab: "wan_proto" l2tp end to end over a WAN port that gets its
# address by DHCP.  "service wan_boot start" runs udhcpc; the lease's event
# routes the ISP's L2TP server through the port and starts the real xl2tpd
# on the firmware's files, which places the call and runs pppd; the server
# takes the login, pppd's ip-up completes the WAN (the default route
# through ppp0, the name server, the firewall) and a LAN client fetches the
# ISP's page through the tunnel.  When the ISP ends the session, ip-down
# puts back the port's default route, and xl2tpd dials again; a wrong
# password brings no session, with pppd's reason in the log.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

# The ISP's server does not authenticate itself to its clients.
settings() { on router sh -c 'for kv; do nvram set "$kv" >/dev/null || exit 1; done' sh "$@"; }
require "the L2TP settings are set" settings "bridges=br0>Off>32768>1500>4>6" wan_proto=l2tp wan_ifname=ixp0 \
	l2tp_use_dhcp=1 l2tp_server_name=10.99.0.1 l2tp_req_chap=0 l2tp_req_auth=0 l2tp_encrypt=0 \
	"ppp_username=$LAB_PPP_USER" "ppp_passwd=$LAB_PPP_PASSWORD"
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

session_up() {
	on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.4\.[0-9]* peer 10\.99\.4\.1/32" &&
		[ -e /tmp/ppp/link ] && [ "$(nvram get wanup)" = 1 ]'
}
require "the session comes up and ip-up completes the WAN: wanup is 1" wait_for 120 session_up
addr=$(on router nvram get l2tp_get_ip)
check "the session's address is recorded" grep -Eq '^10\.99\.4\.[0-9]+$' <<<"$addr"
check_eq "the lease's gateway is kept for the tunnel" "10.99.0.1" on router nvram get wan_gateway_buf
check_ip "the default route goes through ppp0" router "-4 route show default" 'length == 1 and .[0].dev == "ppp0"'
check_ip "the server stays reachable through the port" router "-4 route get 10.99.0.1" '.[0].dev == "ixp0"'
dns() { on router nvram get wan_get_dns | tr ' ' '\n' | sort -u; }
check_eq "the ISP's name server came with the session" "10.99.0.1" dns
check_log "the WAN is up" "WAN is up. IP: "
check_file "xl2tpd's configuration is the firmware's" /etc/xl2tpd/xl2tpd.conf "$(router_file /tmp/xl2tpd/xl2tpd.conf)"
check_not "the password shows in no log" grep -qF "$LAB_PPP_PASSWORD" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"

require "lan2 gets a lease from the router" dhcp lan2
fetched() { [ "$(fetch lan2 "http://$LAB_WEB_NAME/")" = "$LAB_WEB_PAGE" ]; }
check_within 120 "lan2 resolves and fetches the ISP's page through the tunnel" fetched

# The ISP ends the session: its pppd for the L2TP call goes.
on isp sh -c 'for p in $(pidof pppd); do grep -q xl2tpd-options /proc/$p/cmdline && kill $p; done'
port_route() {
	on router sh -c '[ ! -e /tmp/ppp/link ] && ip -4 route show default | grep -q "^default via 10\.99\.0\.1 dev ixp0"'
}
check_within 120 "ip-down puts back the port's default route" port_route
check_eq "and its gateway" "10.99.0.1" on router nvram get wan_gateway
check_within 120 "xl2tpd dials again: the session is back" session_up
check_within 120 "lan2 fetches the ISP's page through the new session" fetched

# ip-up's completion of the WAN may still be running: it ends first.
check_within 120 "ip-up has finished" on router sh -c '! pidof ip-up >/dev/null'
require "service wan stop runs" on router service wan stop
require "a wrong password is set" settings ppp_passwd=not-the-password
require "service wan_boot start runs" on router service wan_boot start
refused() { grep -q "CHAP authentication failed" "$LAB_DIR/syslog.log"; }
check_within 120 "a wrong password: pppd logs the refusal" refused
check_not "and no session comes up" on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q inet'
check_not "no link marker" on router test -e /tmp/ppp/link
check_not "no default route through a session" on router sh -c 'ip -4 route show default | grep -q ppp'
check_eq "wanup stays 0" "0" on router nvram get wanup
check_not "the wrong password shows in no log" grep -qF "not-the-password" "$LAB_DIR/syslog.log" "$LAB_DIR/shims.log"
