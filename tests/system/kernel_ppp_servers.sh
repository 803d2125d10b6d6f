#!/bin/bash
# The kernel lab: the router's PPTP server and PPPoE server, started from
# the settings, take a real pptp client and a real pppd PPPoE client in
# LAN client nodes with the accounts of the settings (MS-CHAPv2, the
# secrets of both servers in the one file pppd reads); each client gets an
# address from its server's pool and pings the router; the session lists
# and, after the hang-up, the peer accounts record them; a wrong password
# is refused.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

static_net 10.99.0.2
nv lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wan_proto=static wan_ifname=ixp0 \
	pptpd_enable=1 pptpd_lip=192.168.7.1 pptpd_rip=192.168.7.100-109 \
	'pptpd_auth=vpnuser * "vpn pass" *' \
	pppoeserver_enabled=1 pppoeserver_interface=br0 pppoeserver_pool=192.168.3.10 \
	'pppoeserver_chaps=pppuser:ppp-pass:0.0.0.0:on'
on lan1 sh -c 'ip link set eth0 up && ip addr add 192.168.1.21/24 dev eth0'
on lan2 ip link set eth0 up

require "service pptpd start runs" on router service pptpd start
require "service pppoeserver start runs" on router service pppoeserver start
check "pptpd listens on TCP 1723 and pppoe-server runs" wait_in router 120 \
	'ss -ltn | grep -q ":1723 " && pgrep -x pppoe-server'
check "pppd's one secrets file holds both servers' accounts" on router sh -c \
	'grep -qx "vpnuser \* \"vpn pass\" \*" /etc/ppp/chap-secrets && grep -qx "pppuser \* ppp-pass \*" /etc/ppp/chap-secrets'

# The clients: pppd in the node, logging to its /tmp; the options of a
# client that does not ask the server to authenticate itself and takes
# the password from its command line.
pptp_client() {	# PASSWORD [OPTION...]
	on lan1 sh -c 'p=$1; shift; rm -f /tmp/pptp.log; pppd pty "pptp 192.168.1.1 --nolaunchpppd" name vpnuser \
		password "$p" remotename isp noauth nodefaultroute noipdefault require-mppe-128 logfile /tmp/pptp.log "$@"' \
		_ "$@"
}
pppoe_client() {	# PASSWORD [OPTION...]
	on lan2 sh -c 'p=$1; shift; rm -f /tmp/pppoe.log; pppd plugin rp-pppoe.so nic-eth0 user pppuser password "$p" \
		remotename isp noauth nodefaultroute noipdefault logfile /tmp/pppoe.log "$@"' _ "$@"
}
hang_up() {	# NODE: the node's pppd ends its session
	wait_in "$1" 120 'pkill -x pppd; ! pgrep -x pppd'
}

require "the pptp client starts" pptp_client "vpn pass"
check "the PPTP session comes up with an address from the server's pool" wait_in lan1 120 \
	'ip -4 -o addr show dev ppp0 | grep -q "inet 192\.168\.7\.10[0-9] peer 192\.168\.7\.1/32"'
check "the PPTP client pings the router over the session" wait_in lan1 120 'busybox ping -c 1 -W 2 192.168.7.1'
check "the PPTP session list has the client" wait_in router 120 \
	'grep -q "^[0-9]* ppp[0-9]* 192\.168\.7\.10[0-9] 192\.168\.1\.21 vpnuser$" /tmp/pptp_connected'

require "the PPPoE client starts" pppoe_client ppp-pass
check "the PPPoE session comes up with an address from the server's pool" wait_in lan2 120 \
	'ip -4 -o addr show dev ppp0 | grep -q "inet 192\.168\.3\.[0-9]* peer 192\.168\.1\.1/32"'
check "the PPPoE client pings the router over the session" wait_in lan2 120 'busybox ping -c 1 -W 2 192.168.1.1'
check "the PPPoE session list has the client" wait_in router 120 \
	'grep -qP "^\d+\tppp\d+\t192\.168\.3\.\d+\tpppuser$" /tmp/pppoe_connected'

require "the PPTP client hangs up" hang_up lan1
require "the PPPoE client hangs up" hang_up lan2
check "the peer accounts keep both clients' sessions" wait_in router 120 \
	'grep -q "^vpnuser [0-9]* [0-9]* [0-9]*$" /tmp/pptp_peer.db && grep -qP "^\d+\t\t\d+\t\t\d+\t\tpppuser$" /tmp/pppoe_peer.db'
check "and the session lists no longer have them" wait_in router 120 \
	'! grep -q vpnuser /tmp/pptp_connected && ! grep -q pppuser /tmp/pppoe_connected'

# A wrong password: each server refuses it, and the client gives up.
pptp_client wrong-pass nopersist maxfail 1 >/dev/null 2>&1 || true
pppoe_client wrong-pass nopersist maxfail 1 >/dev/null 2>&1 || true
check "the PPTP server refuses a wrong password" wait_in lan1 120 \
	'! pgrep -x pppd && grep -q "authentication failed" /tmp/pptp.log'
check "the PPPoE server refuses a wrong password" wait_in lan2 120 \
	'! pgrep -x pppd && grep -q "authentication failed" /tmp/pppoe.log'
check_not "no PPTP session came up for it" on lan1 ip link show ppp0
check_not "no PPPoE session came up for it" on lan2 ip link show ppp0

