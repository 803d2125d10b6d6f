#!/bin/bash
# A PPPoE WAN in the router lab, whose kernel has no PPP: pppd is the lab's
# shim, which records its call and ends at once, as a pppd whose link died
# would.  "service wan_boot start" writes the options and the secrets and
# starts pppd and the redial daemon; the daemon starts the WAN again while
# the link is down and no pppd runs, stays quiet while the link is up, and
# ends when the WAN is no PPP link any more.  The login shows nowhere but
# in the secrets files.
. "$(dirname "$0")/lib.sh"
lab_start

passwd='pa ss"word'
for kv in wan_proto=pppoe wan_ifname=ixp0 ppp_username=user "ppp_passwd=$passwd" ppp_redialperiod=1; do
	on router nvram set "$kv" >/dev/null
done
require "service wan_boot start runs" on router service wan_boot start
pppd_calls() { grep -cxF "pppd file /tmp/ppp/options.pppoe" "$LAB_DIR/shims.log" || true; }
check_eq "pppd is started on the options file" 1 pppd_calls
check "which names the WAN port" on router grep -qx nic-ixp0 /tmp/ppp/options.pppoe
modes() { on router stat -c %a /tmp/ppp/pap-secrets /tmp/ppp/chap-secrets | tr '\n' ' '; }
check_eq "the secrets are the owner's only" "600 600 " modes
check_file "and hold the login, quoted as pppd reads it" /tmp/ppp/chap-secrets '"user" * "pa ss\"word" *'
check_not "the options file holds no password" on router grep -q "pa ss" /tmp/ppp/options.pppoe
check_not "nor do the shims' and system logs" grep -qF "pa ss" "$LAB_DIR/shims.log" "$LAB_DIR/syslog.log"
check_within 3 "the redial daemon runs" on router pidof redial

redialled() { [ "$(pppd_calls)" -ge 3 ]; }
check_within 10 "with the link down and no pppd, it starts the WAN again and again" redialled
check_log "and says why" "the link is down and no pppd runs: redialling"

on router touch /tmp/ppp/link
sleep 1.5
before=$(pppd_calls)
sleep 2.5
check_eq "with the link up it leaves the WAN alone" "$before" pppd_calls

on router nvram set wan_proto=dhcp >/dev/null
ended() { ! on router pidof redial >/dev/null; }
check_within 5 "it ends when the WAN is no PPP link" ended
