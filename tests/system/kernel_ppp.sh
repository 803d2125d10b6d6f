#!/bin/bash
# The kernel lab: a PPPoE session from the router (real pppd with the
# rp-pppoe plugin, on the options the firmware writes) to the ISP's
# concentrator comes up by CHAP and by PAP and passes traffic; a wrong
# password is refused.  The ISP's PPTP and L2TP servers listen.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

# The firmware's /tmp/ppp/options.pppoe for "wan_proto" pppoe without dial
# on demand, compression, MPPE or a fixed MTU, less its "nomppc" line:
# Debian's pppd has no MPPC and refuses a file that names it.
options() {	# USER PASSWORD [EXTRA OPTION...]
	printf '%s\n' "plugin /usr/lib/rp-pppoe.so" "" "nic-ixp0" noccp noipdefault noauth defaultroute \
		noaccomp nobsdcomp nodeflate nopcomp nomppe usepeerdns "user '$1'" "password '$2'" \
		default-asyncmap persist "lcp-echo-interval 3" "lcp-echo-failure 20" lcp-echo-adaptive "${@:3}"
}
pppd_run() {	# USER PASSWORD [OPTION...]: pppd in the router on those options
	options "$@" | on router sh -c 'mkdir -p /tmp/ppp && cat >/tmp/ppp/options.pppoe &&
		rm -f /tmp/ppp/log && pppd file /tmp/ppp/options.pppoe logfile /tmp/ppp/log'
}
pppd_stop() {
	on router sh -c 'pkill -x pppd; for i in $(seq 50); do pgrep -x pppd >/dev/null || exit 0; sleep 0.1; done; exit 1'
}
ppp_up() {	# ppp0 has the address the ISP handed out
	on router ip -4 -o addr show dev ppp0 | grep -q 'inet 10\.99\.2\.[0-9]* peer 10\.99\.2\.1/32'
}

on router ip link set ixp0 up
require "pppd starts on the firmware's options" pppd_run "$LAB_PPP_USER" "$LAB_PPP_PASSWORD"
check_within 20 "the PPPoE session comes up: ppp0 has an address from the ISP's pool" ppp_up
check "the ISP asked for CHAP" on router grep -q 'CHAP authentication succeeded' /tmp/ppp/log
check_eq "the ISP's DNS server came with it" "10.99.0.1" on router sed -n 's/^primary *DNS address //p' /tmp/ppp/log
check_ip "the default route goes through ppp0" router "-4 route show default" '.[0].dev == "ppp0"'
check "the router pings the ISP over the session" on router busybox ping -c 2 -W 2 10.99.2.1
check_fetch "the router fetches the 'internet' over the session" router "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"
check "the ISP sees the session on its side" on isp sh -c 'ip -o addr show | grep -q "inet 10\.99\.2\.1 peer 10\.99\.2\.[0-9]*/32"'
require "pppd stops" pppd_stop

require "pppd starts refusing CHAP" pppd_run "$LAB_PPP_USER" "$LAB_PPP_PASSWORD" refuse-chap
check_within 20 "the session comes up by PAP" ppp_up
check "the ISP took PAP" on router grep -q 'PAP authentication succeeded' /tmp/ppp/log
require "pppd stops" pppd_stop

pppd_run "$LAB_PPP_USER" wrong-password nopersist maxfail 1 >/dev/null 2>&1 || true
check_within 20 "a wrong password: pppd gives up" on router sh -c '! pgrep -x pppd >/dev/null'
check_not "a wrong password brings no session up" ppp_up

# The servers the WAN and VPN tests dial: PPTP on TCP 1723, L2TP on UDP 1701.
check "the ISP's pptpd listens on 1723" on isp sh -c 'ss -ltn | grep -q "10\.99\.0\.1:1723\|\*:1723\|0\.0\.0\.0:1723"'
check "the ISP's xl2tpd listens on 1701" on isp sh -c 'ss -lun | grep -q "10\.99\.0\.1:1701"'
