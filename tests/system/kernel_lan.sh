#!/bin/bash
# The kernel lab (a router's kernel in a virtual machine): the firmware's
# module lists really load, and the LAN's tagged VLANs (802.1Q and
# 802.1ad) and a bond of two ports from the settings carry traffic.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"

# --- modules: before the lab, so that nothing else has loaded them -------

# Modules of the firmware's lists that Debian's kernel does not have, and
# why; every other one must be loaded (or built in) after the start.
declare -A absent=(
	[compat_xtables]="xtables-addons, not in Debian's kernel"
	[ipt_TRIGGER]="a vendor target"
	[nf_nat_masquerade_ipv4]="merged into nf_nat since Linux 5.2"
)
# The module is loaded or built in (by its name or the one its alias
# resolves to).
module_present() {	# NAME
	local m real
	for m in "$1" $(modprobe -R "$1" 2>/dev/null); do
		[ ! -d "/sys/module/${m//-/_}" ] || return 0
		grep -qE "/(${m//-/_}|${m//_/-})\.ko\$" "/lib/modules/$(uname -r)/modules.builtin" && return 0
	done
	return 1
}
firmware() {	# SERVICE CMD: the firmware in a sandbox of its own, with the kernel lab's insmod
	PATH=$SOURCE_DIR/tests/lab/kernel:$PATH "$SOURCE_DIR/scripts/sandbox" "$SERVICE_BUILD/service" "$@"
}
check_modules() {	# WHAT SERVICE: every module of the service's list is there after its start
	local what=$1 list=$2 m missing=
	shift 2
	for m in $list; do
		[ -z "${absent[$m]:-}" ] || continue
		module_present "$m" || missing+=" $m"
	done
	if [ -z "$missing" ]; then t_ok "$what"; else t_fail "$what" "not loaded:$missing"; fi
}

ppp_list="zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe pppox pppoe"
fw_list="iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS
	xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange
	xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT
	nf_nat_h323 ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah"
check_not "no PPP module is loaded before the firmware's start" module_present ppp_generic
firmware pppmodules start >/dev/null 2>&1 || true
check_modules "service pppmodules start loads the PPP family" "$ppp_list"
firmware loadfwmodules start >/dev/null 2>&1 || true
check_modules "service loadfwmodules start loads the firewall's modules" "$fw_list"
for m in "${!absent[@]}"; do
	check_not "$m is absent from Debian's kernel (${absent[$m]})" modprobe -n "$m"
done
# What the LAN and QoS steps load by name, through the firmware's insmod.
insmod_loads() { "$SOURCE_DIR/tests/lab/kernel/insmod" "$1" && module_present "$1"; }
for m in 8021q bonding sch_htb sch_sfq sch_hfsc sch_fq_codel gre pptp l2tp_ppp; do
	check "insmod $m loads it" insmod_loads "$m"
done
check_not "insmod of a module that does not exist fails" "$SOURCE_DIR/tests/lab/kernel/insmod" no_such_module

# --- VLANs ------------------------------------------------------------------

lab_start
nv() {
	local kv
	for kv in "$@"; do on router nvram set "$kv" >/dev/null; done
}
svc() { on router service "$@" >/dev/null 2>&1; }
ping1() { on "$1" busybox ping -c 1 -W 2 "$2"; }

# lan2 sits on the router's eth0.  VLAN 5 is 802.1Q, VLAN 6 802.1ad; the
# router's VLAN interfaces take their addresses from the settings.
on router ip link set eth0 up
on lan2 ip link set eth0 up
nv vlan_tags="eth0>5>0>0 eth0>6>0>1" eth0.5_bridged=0 eth0.5_ipaddr=192.168.5.1 eth0.5_netmask=255.255.255.0 \
	eth0.6_bridged=0 eth0.6_ipaddr=192.168.6.1 eth0.6_netmask=255.255.255.0
require "service vlantagging start runs" svc vlantagging start
check_ip "eth0.5 is an 802.1Q VLAN with id 5 and its address" router "-d addr show eth0.5" \
	'.[0] | .linkinfo.info_data.protocol == "802.1Q" and .linkinfo.info_data.id == 5 and
	 ([.addr_info[] | select(.family == "inet") | .local] == ["192.168.5.1"])'
check_ip "eth0.6 is an 802.1ad VLAN with id 6" router "-d link show eth0.6" \
	'.[0].linkinfo.info_data | .protocol == "802.1ad" and .id == 6'

on lan2 ip link add link eth0 name eth0.5 type vlan id 5
on lan2 ip addr add 192.168.5.2/24 dev eth0.5
on lan2 ip link set eth0.5 up
check_within 5 "the client's own 802.1Q VLAN 5 reaches the router's" ping1 lan2 192.168.5.1
# A tag of the other kind on the same id does not reach it: the router
# tags 802.1ad, not 802.1Q.
on lan2 ip link add link eth0 name eth0.6 type vlan proto 802.1Q id 6
on lan2 ip addr add 192.168.6.2/24 dev eth0.6
on lan2 ip link set eth0.6 up
check_not "an 802.1Q VLAN 6 does not reach the router's 802.1ad VLAN 6" ping1 lan2 192.168.6.1
on lan2 ip link del eth0.6
on lan2 ip link add link eth0 name eth0.6 type vlan proto 802.1ad id 6
on lan2 ip addr add 192.168.6.2/24 dev eth0.6
on lan2 ip link set eth0.6 up
check_within 5 "the client's own 802.1ad VLAN 6 reaches the router's" ping1 lan2 192.168.6.1
require "service vlantagging stop runs" svc vlantagging stop
check_not "stop removes eth0.5" on router ip link show eth0.5
check_not "stop removes eth0.6" on router ip link show eth0.6

# --- a bond -------------------------------------------------------------------

# Both of the router's ports eth0 and eth1 go to one client, lan2, which
# bonds them too (round robin both sides, so either member carries).
client_bond() {
	nsenter -t "$(lab_node_pid lan3)" -n ip link set eth0 name eth1 netns "$(lab_node_pid lan2)" &&
		on lan2 sh -c 'ip link del eth0.5 && ip link del eth0.6 &&
			ip link add bond0 type bond mode balance-rr miimon 100 &&
			ip link set eth0 down && ip link set eth1 down &&
			ip link set eth0 master bond0 && ip link set eth1 master bond0 &&
			ip addr add 192.168.7.2/24 dev bond0 && ip link set bond0 up'
}
nv bondings="bond0>eth0 bond0>eth1" bonding_type=balance-rr
require "service bonding start runs" svc bonding start
# After the router's start: its "rmmod bonding" would take every bond of
# the machine's one kernel with it, the client's too.
require "the client bonds both its links" client_bond
check_ip "bond0 holds eth0 and eth1, round robin" router "-d link show bond0" \
	'.[0].linkinfo.info_data.mode == "balance-rr"'
check_ip "eth0 and eth1 are its members" router "link show master bond0" '[.[].ifname] | sort == ["eth0", "eth1"]'
on router ip addr add 192.168.7.1/24 dev bond0
check_within 5 "the client reaches the router over the bond" ping1 lan2 192.168.7.1
on router ip link set eth1 down
check_within 5 "with eth1 down the bond still carries" ping1 lan2 192.168.7.1
on router ip link set eth1 up
on router ip link set eth0 down
check_within 5 "with eth0 down instead, eth1 carries" ping1 lan2 192.168.7.1
