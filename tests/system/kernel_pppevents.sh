#!/bin/bash
# The kernel lab: pppd's own link scripts drive the WAN.  A PPPoE link that
# dials on demand, with its traffic counted: the LAN's first packets make
# pppd dial, and its ip-up (/tmp/ppp/ip-up, the firmware) records the
# session from pppd's environment and completes the WAN; when the ISP ends
# the session, its ip-down clears the link, adds the session's bytes to the
# kept counters and restarts the activity listener, and the next packets
# dial again.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

settings() { on router sh -c 'for kv; do nvram set "$kv" >/dev/null || exit 1; done' sh "$@"; }
require "the settings are set" settings "bridges=br0>Off>32768>1500>4>6" wan_proto=pppoe wan_ifname=ixp0 \
	"ppp_username=$LAB_PPP_USER" "ppp_passwd=$LAB_PPP_PASSWORD" ppp_demand=1 ppp_idletime=10 \
	ppp_traffic=1 ppp_byte_in=5000000000 ppp_byte_out=0
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start
require "lan2 gets a lease from the router" dhcp lan2

session_up() {
	on router sh -c 'ip -4 -o addr show dev ppp0 2>/dev/null | grep -q "inet 10\.99\.2\.[0-9]* peer 10\.99\.2\.1/32" &&
		[ -e /tmp/ppp/link ]'
}
check_not "before any traffic no session is up" session_up
fetched() { [ "$(fetch lan2 "http://$LAB_WEB_ADDR/")" = "$LAB_WEB_PAGE" ]; }
check_within 120 "lan2's traffic dials the link and fetches the ISP's page" fetched
require "pppd ran ip-up: the session is up" wait_for 120 session_up

# What ip-up took from pppd.
addr=$(on router nvram get wan_ipaddr)
check "the WAN address is the session's" grep -Eq '^10\.99\.2\.[0-9]+$' <<<"$addr"
check_eq "the marker names the interface pppd gave ip-up" "ppp0" on router cat /tmp/ppp/link
check_eq "the session's interface is recorded" "ppp0 ppp0" on router sh -c 'echo $(nvram get pppd_pppifname) $(nvram get pppoe_ifname)'
check_eq "the peer is the gateway" "10.99.2.1" on router nvram get wan_gateway
dns() { on router nvram get wan_get_dns | tr ' ' '\n' | sort -u; }
check_eq "the peer's name server" "10.99.0.1" dns
check_eq "the old address is kept" "10.112.112.112" on router nvram get wan_ipaddr_buf
check_within 120 "ip-up completed the WAN with the session's address" grep -q "WAN is up. IP: $addr" "$LAB_DIR/syslog.log"
check_ip "the default route goes to the peer through ppp0" router "-4 route show default" \
	'length == 1 and .[0].dev == "ppp0" and .[0].gateway == "10.99.2.1"'
check_rule "the firewall translates the LAN to the session's address" nat "^-A POSTROUTING .*-o ppp0 .*-j (SNAT --to-source $addr|MASQUERADE)"

# The ISP ends the session: pppd runs ip-down with the session's byte counts.
end_session() {
	on isp sh -c 'for p in $(pidof pppd); do grep -q pppoe-server-options /proc/$p/cmdline && kill $p; done'
}
session_down() {
	on router sh -c '[ ! -e /tmp/ppp/link ] && [ -z "$(nvram get pppoe_ifname)" ] &&
		[ "$(nvram get ppp_byte_in)" != 5000000000 ]'
}
end_session
require "pppd ran ip-down: the link is cleared" wait_for 120 session_down
in1=$(on router nvram get ppp_byte_in)
out1=$(on router nvram get ppp_byte_out)
check "the bytes received are added to the kept total, past 32 bits" test "$in1" -gt 5000000000
check "the bytes sent are counted" test "$out1" -gt 0
stamp_now() { now=$(date +%s); s=$(on router nvram get ppp_byte_stamp); [ $((now - s)) -ge 0 ] && [ $((now - s)) -lt 600 ]; }
check "the counters' time is now" stamp_now
check "the totals are committed to flash" on router sh -c 'nvram commit >/dev/null; nvram show 2>/dev/null | grep -q "^ppp_byte_in=$1\$"' sh "$in1"
check_eq "pppd_pppifname is cleared" "" on router nvram get pppd_pppifname
check_within 120 "the activity listener is started again on the LAN" on router pgrep -x listen
check_shim "with the LAN's interface" "listen br0"

# The next packets dial again; the second session's bytes add up.
check_within 120 "lan2's next traffic dials again" fetched
require "the second session is up" wait_for 120 session_up
end_session
second_down() { on router sh -c '[ ! -e /tmp/ppp/link ] && [ "$(nvram get ppp_byte_in)" -gt "$1" ]' sh "$in1"; }
check_within 120 "the second session's bytes are added to the first's" second_down
