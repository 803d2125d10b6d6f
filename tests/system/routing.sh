#!/bin/bash
# Dynamic routing in the router lab: with "wk_mode" "ospf router" the
# router's zebra, ospfd and ripd (FRR, under watchfrr in watchquagga's
# place) talk to an FRR of the test's own in the ISP node.  The OSPF
# adjacency comes up and a network only the ISP's ospfd announces lands in
# the router's kernel table; so does one only its ripd announces.  Stopping
# the suite ends every daemon.
. "$(dirname "$0")/lib.sh"
lab_start


require "the WAN port gets a lease from the ISP" dhcp router ixp0
wanip=$(on router ip -4 -o addr show dev ixp0 | awk '{ print $4 }' | cut -d/ -f1)
nv "bridges=br0>Off>32768>1500>4>6"
require "service lan start runs" on router service lan start
nv wan_ifname=ixp0 "wan_ipaddr=$wanip" wan_netmask=255.255.255.0 lan_ifname=br0
nv "wk_mode=ospf router" dr_lan_tx=0 dr_lan_rx=0 dr_wan_tx=2 dr_wan_rx=2

# The ISP: OSPF on its LAN side, which announces its connected networks
# (10.99.7.0/24 among them), RIP with the route 10.99.8.0/24.
on isp ip addr add 10.99.7.1/24 dev lo
on isp sh -c 'mkdir -p /tmp/frr && install -d -o frr -g frr /run/frr &&
	printf "hostname isp\n" >/tmp/frr/zebra.conf &&
	printf "router ospf\n ospf router-id 10.99.0.1\n network 10.99.0.0/24 area 0.0.0.0\n redistribute connected\n" >/tmp/frr/ospfd.conf &&
	printf "router rip\n network 10.99.0.0/24\n route 10.99.8.0/24\n" >/tmp/frr/ripd.conf &&
	/usr/lib/frr/zebra -d -f /tmp/frr/zebra.conf &&
	/usr/lib/frr/ospfd -d -f /tmp/frr/ospfd.conf &&
	/usr/lib/frr/ripd -d -f /tmp/frr/ripd.conf' >/dev/null 2>&1
require "the ISP's zebra, ospfd and ripd run" on isp pidof zebra ospfd ripd

require "service zebra start runs" on router service zebra start
check_log "the suite is started by its supervisor" "(watchquagga -dz -r '%s -d' zebra ospfd ripd) successfully initiated"
check_within 10 "zebra, ospfd and ripd run under watchquagga" on router pidof watchquagga zebra ospfd ripd
# The checks run outside the lab, on copies (not under /run, which they
# make their own).
copies=$(mktemp -d)
for d in ospfd ripd; do
	on router cat "/tmp/$d.conf" >"$copies/$d.conf"
	check "FRR accepts the router's /tmp/$d.conf" frr_accepts "$copies/$d.conf"
done
rm -rf "$copies"

in_kernel() {	# PREFIX PROTO
	on router ip -j route show "$1" | jq -e --arg p "$2" '.[0].protocol == $p' >/dev/null
}
# OSPF waits out its dead interval (40 s) before it elects a designated
# router on a broadcast network.
check_within 20 "RIP: 10.99.8.0/24 from the ISP is in the router's kernel table" in_kernel 10.99.8.0/24 rip
check_within 75 "OSPF: the adjacency with the ISP is full" \
	sh -c "LAB=$LAB '$SOURCE_DIR/scripts/router' exec router vtysh -c 'show ip ospf neighbor' | grep -q Full"
check_within 15 "OSPF: 10.99.7.0/24 from the ISP is in the router's kernel table" in_kernel 10.99.7.0/24 ospf
check_ip "the OSPF route goes through the ISP" router "route show 10.99.7.0/24" '.[0].gateway == "10.99.0.1"'

require "service zebra stop runs" on router service zebra stop
check_not "no daemon of the suite is left" on router pidof watchquagga zebra ospfd ripd
check_within 10 "the routes go with the daemons" sh -c "! LAB=$LAB '$SOURCE_DIR/scripts/router' exec router ip route show proto ospf | grep -q ."
