#!/bin/bash
# The kernel lab: a WPA2-PSK access point (real hostapd on a radio of the
# router, mac80211_hwsim) and a real wpa_supplicant station in the client
# node "sta" associate and exchange traffic; a wrong passphrase does not
# associate.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

check "the router has the board's four radios" on router sh -c '[ "$(ls /sys/class/ieee80211 | wc -l)" = 4 ] &&
	for i in 0 1 2 3; do [ -d /sys/class/net/wlan$i/phy80211 ] || exit 1; done'
check "the client sta has radios of its own" on sta test -d /sys/class/net/wlan0/phy80211

on router sh -c 'cat >/tmp/wlan0_hostap.conf' <<'EOF'
interface=wlan0
driver=nl80211
ctrl_interface=/var/run/hostapd
ssid=lab-wpa2
hw_mode=g
channel=6
auth_algs=1
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=lab passphrase
EOF
station() {	# PASSPHRASE: wpa_supplicant in sta with that passphrase
	on sta sh -c 'pkill -x wpa_supplicant; sleep 0.5; cat >/tmp/wpa.conf && rm -f /tmp/wpa.log &&
		wpa_supplicant -B -D nl80211 -i wlan0 -c /tmp/wpa.conf -f /tmp/wpa.log' <<EOF
ctrl_interface=/var/run/wpa_supplicant
network={
	ssid="lab-wpa2"
	key_mgmt=WPA-PSK
	proto=RSN
	pairwise=CCMP
	psk="$1"
}
EOF
}
associated() { on sta iw dev wlan0 link | grep -q 'Connected to 02:00:00:00:00:00'; }
ap_has_station() { on router iw dev wlan0 station dump | grep -q '^Station 02:00:00:00:04:00'; }

require "hostapd starts on wlan0" on router hostapd -B -P /tmp/hostapd.pid /tmp/wlan0_hostap.conf
on router ip addr add 192.168.9.1/24 dev wlan0
require "wpa_supplicant starts in sta" station "lab passphrase"
check_within 20 "the station associates with the access point" associated
check "the AP counts the station" ap_has_station
check "the station completed the WPA2 handshake" on sta sh -c 'wpa_cli -i wlan0 status | grep -qx "wpa_state=COMPLETED" &&
	wpa_cli -i wlan0 status | grep -qx "key_mgmt=WPA2-PSK"'
on sta ip addr add 192.168.9.2/24 dev wlan0
check_within 5 "the station pings the router over the air" on sta busybox ping -c 2 -W 2 192.168.9.1
check "the router pings the station back" on router busybox ping -c 1 -W 2 192.168.9.2

require "wpa_supplicant restarts with a wrong passphrase" station "not the passphrase"
on router sh -c 'hostapd_cli -i wlan0 deauthenticate 02:00:00:00:04:00 >/dev/null' || true
check_within 20 "with a wrong passphrase the handshake fails" on sta grep -q 'WRONG_KEY\|4-Way Handshake failed\|pre-shared key may be incorrect' /tmp/wpa.log
check_not "and the station is not associated" associated
