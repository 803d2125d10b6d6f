#!/bin/bash
# The kernel lab: two hwsim radios in mesh mode with the same mesh ID (the
# router's wlan1 and the node sta's wlan2) peer, and `service mesh_params
# main` applies every 802.11s parameter of the router's mesh interface, its
# settings and its defaults, as iw reads them back.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

join='iw dev $0 set type mp && ip link set $0 up && iw dev $0 mesh join labmesh freq 2412'
require "the router's wlan1 joins the mesh" on router sh -c "$join" wlan1
require "sta's wlan2 joins the mesh" on sta sh -c "$join" wlan2
peered() { on router sh -c 'iw dev wlan1 station dump | grep -A30 "^Station 02:00:00:00:06:00" | grep -q "mesh plink:.*ESTAB"'; }
check_within 120 "the two mesh points peer" peered

nv wlan1_mode=mesh wlan2_net_mode=disabled wlan3_net_mode=disabled \
	wlan1_mesh_ttl=7 wlan1_mesh_max_peer_links=5 wlan1_mesh_hwmp_rootmode=2 wlan1_mesh_rssi_threshold=-70 \
	wlan1_mesh_power_mode=light wlan1_mesh_plink_timeout=600 wlan1_mesh_gate_announcements=1
require "service mesh_params main runs" on router service mesh_params main

expected="mesh_fwding 1
mesh_retry_timeout 100
mesh_confirm_timeout 100
mesh_holding_timeout 100
mesh_max_peer_links 5
mesh_max_retries 3
mesh_ttl 7
mesh_element_ttl 3
mesh_auto_open_plinks 1
mesh_hwmp_max_preq_retries 2
mesh_path_refresh_time 1000
mesh_min_discovery_timeout 100
mesh_hwmp_active_path_timeout 5000
mesh_hwmp_preq_min_interval 10
mesh_hwmp_net_diameter_traversal_time 50
mesh_hwmp_rootmode 2
mesh_hwmp_rann_interval 5000
mesh_gate_announcements 1
mesh_sync_offset_max_neighor 10
mesh_rssi_threshold -70
mesh_hwmp_active_path_to_root_timeout 6000
mesh_hwmp_confirmation_interval 5000
mesh_power_mode light
mesh_awake_window 10
mesh_plink_timeout 600
mesh_nolearn 0
mesh_connected_to_gate 0
mesh_connected_to_as 0"
params=$(echo "$expected" | cut -d' ' -f1 | tr '\n' ' ')
check_eq "iw reads back every parameter as the settings and defaults give it" "$expected" \
	on router sh -c 'for p in $0; do echo "$p $(iw dev wlan1 get mesh_param $p | cut -d" " -f1)"; done' "$params"
check "the mesh still holds its peer" peered

# The VHT capability text of a radio, against the VHT capabilities iw lists
# for its phy.
nv wlan3_channelbw=160 wlan3_subf=1
vht_matches_phy() {
	on router sh -c 'out=$(service vhtcaps main wlan3) || exit 1
		phy=phy$(iw dev wlan3 info | sed -n "s/.*wiphy \([0-9]*\).*/\1/p")
		info=$(iw phy "$phy" info | sed -n "/VHT Capabilities/,/VHT RX MCS/p")
		case "$out" in "vhtcaps: caps = ["*) ;; *) echo "no flags: $out"; exit 1;; esac
		for pair in "short GI (80 MHz)=[SHORT-GI-80]" "short GI (160/80+80 MHz)=[SHORT-GI-160]" \
			"SU Beamformer=[SU-BEAMFORMER]" "RX LDPC=[RXLDPC]" "TX STBC=[TX-STBC-2BY1]"; do
			has_iw=0; has_out=0
			echo "$info" | grep -qF "${pair%%=*}" && has_iw=1
			case "$out" in *"${pair#*=}"*) has_out=1;; esac
			[ "$has_iw" = "$has_out" ] || { echo "${pair%%=*}: iw $has_iw, text $has_out: $out"; exit 1; }
		done
		echo "$out" | grep -qF "[SHORT-GI-80]"'
}
check "vhtcaps gives the flags the phy has" vht_matches_phy
