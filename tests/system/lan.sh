#!/bin/bash
# The LAN in the router lab: br0 and its members, an unbridged member, a
# second bridge with port settings, static routes and policy rules in the
# kernel; bonds, VLAN tags and switch VLANs through the shims.
. "$(dirname "$0")/lib.sh"
lab_start

nv() { on router nvram set "$@" >/dev/null; }
svc() { on router service "$@" >/dev/null 2>&1; }
ping1() { on "$1" busybox ping -c 1 -W 1 "$2"; }
hosts_has_localhost() { router_file /tmp/hosts | grep -q '^127\.0\.0\.1[[:space:]]*localhost'; }
lan_settings() { echo "$(on router nvram get lan_ifname)|$(on router nvram get lan_ifnames)|$(on router nvram get wan_ifname)"; }

# lan1 sits on ixp1, which is not a port of this board (10511); lan2 and
# lan3 sit on eth0 and eth1.
# Its own progress lines aside ("check IF", "name=[IF] ..."), a LAN start
# prints nothing: the alias it takes down is not there.
lan_start_shows() { on router service lan start 2>&1 | grep -v '^check \|^name=\[' || true; }
check_eq "service lan start prints nothing else" "" lan_start_shows
check_ip "br0 holds eth0 and eth1: not the WAN port ixp0, not ixp1" router "link show master br0" \
	'[.[].ifname] | sort == ["eth0", "eth1"]'
check_ip "br0 runs STP with the default timers" router "-d link show br0" \
	'.[0].linkinfo.info_data | .stp_state == 1 and .forward_delay == 1500 and .max_age == 2000'
# lan_hwaddr was empty: br0 keeps the address its lowest port gave it, the
# lab's eth0 (ixp1, eth0, eth1 are 02:4c:41:42:00:11, :12, :13).
check_ip "br0 keeps the address of its lowest port" router "link show br0" '.[0].address == "02:4c:41:42:00:12"'
check_eq "and lan_hwaddr holds it" "02:4C:41:42:00:12" on router nvram get lan_hwaddr
check_ip "br0 has lan_ipaddr/lan_netmask" router "-4 addr show dev br0" \
	'[.[0].addr_info[] | "\(.local)/\(.prefixlen)"] == ["192.168.1.1/24"]'
check_ip "the loopback has 127.0.0.1/8" router "-4 addr show dev lo" \
	'.[0].addr_info | any(.local == "127.0.0.1" and .prefixlen == 8)'
check_ip "the loopback route is in the main table" router "route show table main dev lo" \
	'any(.[]; .dst == "127.0.0.0/8")'
check "the hosts file names localhost" hosts_has_localhost
check_eq "the settings name the bridge, its members and the WAN port" \
	"br0|ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm|ixp0" \
	lan_settings

on lan2 ip addr add 192.168.1.50/24 dev eth0
on lan2 ip link set eth0 up
# The bridge forwards once STP has passed listening and learning (2 x 15 s).
check_within 45 "a LAN client on eth0 pings the router's LAN address" ping1 lan2 192.168.1.1

require "service lan stop runs" svc lan stop
check_not "stop_lan leaves no bridge" on router ip link show br0

nv eth1_bridged=0
nv eth1_ipaddr=192.168.7.1
nv eth1_netmask=255.255.255.0
svc lan start
check_ip "an unbridged member is not in br0" router "link show master br0" '[.[].ifname] == ["eth0"]'
check_ip "an unbridged member has its own address" router "-4 addr show dev eth1" \
	'[.[0].addr_info[] | "\(.local)/\(.prefixlen)"] == ["192.168.7.1/24"]'
on lan3 ip addr add 192.168.7.50/24 dev eth0
on lan3 ip link set eth0 up
check_within 5 "a client on the unbridged port pings its address" ping1 lan3 192.168.7.1

nv bridges="br1>Off>8192>1400>4>6"
nv bridgesif="br1>ixp1>20>1>1>150"
svc bridging start
svc bridgesif start
check_ip "a second bridge with its priority and timers" router "-d link show br1" \
	'.[0].linkinfo.info_data | .stp_state == 0 and .priority == 8192 and .forward_delay == 400 and .max_age == 600'
check_ip "the port is in the second bridge" router "link show master br1" '[.[].ifname] == ["ixp1"]'
t_jq "the port's priority, path cost and hairpin mode" \
	'.[0] | .priority == 20 and .cost == 150 and .hairpin == true' on router bridge -j -d link show dev ixp1
check_eq "the bridge's MTU setting is kept" 1400 on router nvram get br1_mtu
svc bridgesif stop
svc bridging stop
check_not "stop_bridging removes the bridge" on router ip link show br1

nv static_route="10.60.0.0:255.255.0.0:192.168.1.2:7:br0 10.61.0.0:255.255.255.0:192.168.1.2:0:br0:x:1d:192.168.1.1::200:1400:1300 10.0.0.0;reboot:255.0.0.0:192.168.1.2:0:any"
nv pbr_rule="8a:192.168.1.0/24::32000::::200"
svc set_routes start
check_ip "a static route with gateway, device and metric" router "route show table all" \
	'any(.[]; .dst == "10.60.0.0/16" and .gateway == "192.168.1.2" and .dev == "br0" and .metric == 7)'
check_ip "a table route with source, MTU and MSS" router "-d route show table 200" \
	'any(.[]; .dst == "10.61.0.0/24" and .prefsrc == "192.168.1.1" and .metrics == [{"mtu": 1400, "advmss": 1300}])'
check_not "a malformed route runs no command" on router test -e /reboot
check_log "a malformed route is logged" "10.0.0.0;reboot"
check_ip "the policy rule is in the kernel" router "rule show" \
	'[.[] | select(.priority == 32000 and .src == "192.168.1.0" and .srclen == 24 and .table == "200")] | length == 1'
on router sh -c 'echo "8a:192.168.1.0/24::32000::::200" >/tmp/pbr_old'
nv pbr_rule=
svc set_routes start
check_ip "the old rules of /tmp/pbr_old are removed" router "rule show" \
	'[.[] | select(.priority == 32000)] | length == 0'
check_not "/tmp/pbr_old is gone" on router test -e /tmp/pbr_old

nv bondings="bond0>eth0"
svc bonding start
check_shim "the bonding module is loaded with its options" \
	"insmod bonding miimon=1000 downdelay=200 updelay=200 mode=balance-rr max_bonds=1 xmit_hash_policy=layer2+3"
check_shim "the member is enslaved" "ifenslave bond0 eth0"

nv vlan_tags="eth0>10>3"
svc vlantagging start
check_shim "the 802.1Q interface is created" "vconfig add eth0 10"
check_shim "its egress priority map is set" "vconfig set_egress_map eth0.10 7 3"

nv port5vlans="1 16000"
nv portvlan_count=16
svc setup_vlans start
check_shim "the uplink's VLAN interface is created" "vconfig add eth0 1"
