#!/bin/bash
# OpenVPN in the router lab, with the real openvpn at both ends and
# certificates made here (tests/lab/openvpn-pki).
#
# The router's server (TLS, then static key) takes a client that the ISP
# runs; that client pings a LAN client through the tunnel, and the up
# script's NAT and raw rules are in the kernel until the down script
# removes them.  The router's client connects to a server the ISP runs:
# policy routing sends the listed LAN source through the tunnel and the
# other past it ("openvpncl_spbr" 1), or the other way round (2), told by
# the interface the packets reach the ISP on; with the tunnel down the kill
# switch blocks what would leak to the WAN.
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
PKI=$LAB_DIR/pki	# the nodes see it as $NPKI
NPKI=/run/lab/pki
"$SOURCE_DIR/tests/lab/openvpn-pki" "$PKI"
on router sh -ec "
	ip addr add $WAN/24 dev ixp0 && ip link set ixp0 up
	ip route add default via $LAB_ISP_ADDR
	ip link add br0 type bridge
	for p in ixp1 eth0 eth1; do ip link set \"\$p\" master br0 up; done
	ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up"
for i in 2 3; do
	on "lan$i" sh -ec "ip addr add 192.168.1.1$i/24 dev eth0 && ip route add default via 192.168.1.1"
done

nv() { on router nvram set "$1" >/dev/null; }
pem() { on router nvram set "$1=$(cat "$PKI/$2")" >/dev/null; }
for kv in wan_proto=static wan_ifname=ixp0 wan_ipaddr=$WAN wan_netmask=255.255.255.0 \
	wan_gateway=$LAB_ISP_ADDR lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	wk_mode=gateway filter=on ipv6_enable=0 sfe=0 log_enable=0; do
	nv "$kv"
done

# ---- the router's server ----------------------------------------------------

nv openvpn_enable=1
nv openvpn_redirgate=2
nv openvpn_allowcnwan=1
nv openvpn_allowcnlan=1
nv openvpn_mit=1
pem openvpn_ca ca.crt
pem openvpn_crt server.crt
pem openvpn_key server.key
pem openvpn_tlsauth ta.key
require "the firewall starts" on router service firewall start
require "service openvpnserver start runs" on router service openvpnserver start
check_within 3 "the server runs as openvpnserver" on router pidof openvpnserver

cat >"$PKI/isp-client.conf" <<EOF
client
dev tun
proto udp
remote $WAN 1194
nobind
ca $NPKI/ca.crt
cert $NPKI/client.crt
key $NPKI/client.key
tls-auth $NPKI/ta.key 1
remote-cert-tls server
verb 3
EOF
isp_vpn() {	# CONF: an openvpn of the ISP's, logging beside its file
	on isp openvpn --config "$1" --daemon --log "$1.log" --writepid "$1.pid"
}
isp_stop() {	# CONF
	on isp sh -c "p=\$(cat '$1.pid') && kill \$p && while kill -0 \$p 2>/dev/null; do sleep 0.1; done"
}
isp_tun_up() { on isp ip -4 -o addr show dev tun0 | grep -q "inet $1"; }

isp_vpn "$NPKI/isp-client.conf"
check_within 10 "the ISP's client gets the pool's first address" isp_tun_up 10.8.0.2
check "the ISP's client pings lan2 through the tunnel" on isp busybox ping -c 2 -W 2 192.168.1.12
check_rule "the up script's NAT of the pool is in the kernel" nat \
	'^-A POSTROUTING -s 10.8.0.0/24 -o ixp0 -j MASQUERADE$'
check_rule "and towards the LAN" nat \
	'^-A POSTROUTING -s 10.8.0.0/24 -o br\+ -j MASQUERADE$'
check_rule "and its raw rule against spoofed tunnel addresses" raw \
	'^-A PREROUTING -d 10.8.0.0/24 ! -i tun2 -j DROP$'
check "the up script wrote the firewall's fragment" on router test -x /tmp/openvpnsrv_fw.sh
check_eq "dnsmasq is told of the tunnel" "tun2" on router nvram get dnsmasq_addifvpn

require "service openvpnserver stop runs" on router service openvpnserver stop
server_gone() { ! on router pidof openvpnserver >/dev/null; }
check_within 3 "no server is left" server_gone
check_no_rule "the down script removed the NAT" nat '10.8.0.0'
check_no_rule "and the raw rule" raw '10.8.0.1'
check_not "the configuration is gone" on router test -e /tmp/openvpn/openvpn.conf
isp_stop "$NPKI/isp-client.conf"

# Static key: point to point, the options are the user's own.
nv openvpn_tls_btn=2
nv openvpn_switch=0
pem openvpn_static ta.key
on router nvram set "openvpn_config=$(printf 'dev tun2\nproto udp\nport 1194\nifconfig 10.9.0.1 10.9.0.2\ncipher AES-256-CBC')" >/dev/null
require "the static-key server starts" on router service openvpnserver start
cat >"$PKI/isp-static.conf" <<EOF
dev tun
proto udp
remote $WAN 1194
ifconfig 10.9.0.2 10.9.0.1
secret $NPKI/ta.key
cipher AES-256-CBC
verb 3
EOF
isp_vpn "$NPKI/isp-static.conf"
check_within 10 "the static-key tunnel answers a ping" on isp busybox ping -c 1 -W 1 10.9.0.1
isp_stop "$NPKI/isp-static.conf"
on router service openvpnserver stop >/dev/null
nv openvpn_enable=0

# ---- the router's client ----------------------------------------------------

cat >"$PKI/isp-server.conf" <<EOF
port 1195
proto udp
dev tun
topology subnet
server 10.8.8.0 255.255.255.0
push "redirect-gateway def1"
ca $NPKI/ca.crt
cert $NPKI/server.crt
key $NPKI/server.key
tls-auth $NPKI/ta.key 0
dh none
keepalive 10 60
verb 3
EOF
isp_vpn "$NPKI/isp-server.conf"
# Counters of the echo requests for the internet address, by the interface
# they reach the ISP on.
on isp sh -ec "
	iptables -I INPUT -i isp0 -p icmp --icmp-type echo-request -d $LAB_WEB_ADDR
	iptables -I INPUT -i tun0 -p icmp --icmp-type echo-request -d $LAB_WEB_ADDR"
came_in() {	# NODE: the interface NODE's pings to the internet reach the ISP on
	on isp iptables -Z INPUT
	on "$1" busybox ping -c 2 -W 2 "$LAB_WEB_ADDR" >/dev/null 2>&1 || true
	on isp iptables -nvxL INPUT | awk '$1 > 0 { for (i = 2; i <= NF; i++) if ($i ~ /^(tun0|isp0)$/) print $i }' |
		sort -u | tr '\n' ' ' | sed 's/ $//'
}
client_up() { on router ip -4 -o addr show dev tun1 2>/dev/null | grep -q 'inet 10.8.8.'; }
table10_prohibit() { on router ip route show table 10 | grep -q '^prohibit default'; }
tunnel_gone() { ! on router ip link show tun1 >/dev/null 2>&1; }
kill_client() {	# the tunnel goes down without the client's own stop
	on router sh -c 'kill -9 $(pidof openvpn)'
	wait_for 5 tunnel_gone || true
}

nv openvpncl_enable=1
nv openvpncl_remoteip=$LAB_ISP_ADDR
nv openvpncl_remoteport=1195
nv openvpncl_route=192.168.1.12
nv openvpncl_spbr=1
nv openvpncl_killswitch=1
pem openvpncl_ca ca.crt
pem openvpncl_client client.crt
pem openvpncl_key client.key
pem openvpncl_tlsauth ta.key
require "the firewall starts again" on router service firewall start
require "service openvpn start runs" on router service openvpn start
check_within 10 "the router's client is connected" client_up
check_eq "mode 1: the listed lan2 goes through the tunnel" "tun0" came_in lan2
check_eq "mode 1: lan3 goes past it" "isp0" came_in lan3
check_within 3 "the kill switch's prohibit route is in table 10" table10_prohibit
kill_client
check_eq "tunnel down: the listed lan2 reaches nothing" "" came_in lan2
check_eq "tunnel down: lan3 still goes past" "isp0" came_in lan3

nv openvpncl_spbr=2
require "the client starts in mode 2" on router service openvpn start
check_within 10 "the router's client is connected again" client_up
check_rule "the general kill switch is in the kernel" filter '^-A FORWARD -o ixp0 -j DROP$'
check_eq "mode 2: the listed lan2 goes past the tunnel" "isp0" came_in lan2
check_eq "mode 2: lan3 goes through it" "tun0" came_in lan3
kill_client
check_eq "tunnel down: lan3 is blocked by the kill switch" "" came_in lan3
check_eq "tunnel down: lan2 still escapes" "isp0" came_in lan2
isp_stop "$NPKI/isp-server.conf"
