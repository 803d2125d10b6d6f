#!/bin/bash
# The kernel lab: from the router's settings, "service lan start" brings up
# a WPA2 access point (the router's hostapd on an hwsim radio, in br0); a
# real wpa_supplicant station in the client node "sta" associates, gets a
# lease from the router's dnsmasq and pings the router; the watchdog starts
# a killed hostapd again; a virtual access point serves a second station;
# the router as a station joins a client's access point; deconfigurewifi
# leaves no radio interface and no daemon.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

svc() { on router service "$@" >/dev/null 2>&1; }

# Radio 0 serves "lab-router" with WPA2-PSK on channel 6; the other radios
# are off.  br0 forwards at once (no STP), so that DHCP need not wait.
nv wlan0_mode=ap wlan0_net_mode=mixed wlan0_channel=2437 wlan0_channelbw=20 wlan0_akm=psk2 wlan0_ccmp=1 \
	"wlan0_wpa_psk=lab router passphrase" wlan0_ssid=lab-router wlan0_bridged=1 \
	wlan1_net_mode=disabled wlan2_net_mode=disabled wlan3_net_mode=disabled \
	"bridges=br0>Off>32768>1500>15>20"

require "service lan start runs" svc lan start
check_within 120 "the global hostapd runs" on router sh -c '[ -s /var/run/global_hostapd.pid ] &&
	kill -0 "$(cat /var/run/global_hostapd.pid)"'
check_within 120 "wlan0 is a member of br0" on router sh -c 'ip -o link show master br0 | grep -q " wlan0[:@]"'
check_within 120 "hostapd serves the BSS on wlan0" on router sh -c \
	'hostapd_cli -i wlan0 status | grep -qx "ssid\[0\]=lab-router"'
# The radio's capabilities come from nl80211: hwsim's HT radio offers a
# short guard interval at 20 MHz.
check_eq "the HT capabilities are the radio's" "ht_capab=[HT20][SHORT-GI-20]" \
	on router grep '^ht_capab=' /tmp/wlan0_hostap.conf
for r in 1 2 3; do
	check "the disabled radio $r has no interface" on router sh -c "! ls /sys/class/ieee80211/phy$r/device/net/* 2>/dev/null"
done
require "service dnsmasq start runs" svc dnsmasq start

station() {	# wpa_supplicant in sta for the router's network
	on sta sh -c 'pkill -x wpa_supplicant; cat >/tmp/wpa.conf && rm -f /tmp/wpa.log &&
		wpa_supplicant -B -D nl80211 -i wlan0 -c /tmp/wpa.conf -f /tmp/wpa.log' <<'EOF'
ctrl_interface=/var/run/wpa_supplicant
network={
	ssid="lab-router"
	key_mgmt=WPA-PSK
	proto=RSN
	pairwise=CCMP
	psk="lab router passphrase"
}
EOF
}
completed() { on sta sh -c 'wpa_cli -i wlan0 status | grep -qx "wpa_state=COMPLETED"'; }

require "wpa_supplicant starts in sta" station
check_within 120 "the station completes the WPA2 handshake with the router" completed
check_within 120 "the station gets a lease from the router" dhcp sta wlan0
check_ip "its address is on the LAN" sta "-4 addr show dev wlan0" \
	'[.[0].addr_info[].local | startswith("192.168.1.")] | any'
check_within 120 "the station pings the router" on sta busybox ping -c 1 -W 2 192.168.1.1

# The watchdog: a hostapd killed outright leaves its pid file behind;
# "service checkhostapd start" starts the daemon again and the station
# comes back.
old=$(on router cat /var/run/global_hostapd.pid)
on router kill -9 "$old"
check_within 120 "the killed hostapd is gone" on router sh -c "! kill -0 $old 2>/dev/null"
require "service checkhostapd start runs" svc checkhostapd start
new_daemon() {
	on router sh -c 'p=$(cat /var/run/global_hostapd.pid) && [ "$p" != "$1" ] && kill -0 "$p" &&
		hostapd_cli -i wlan0 status | grep -qx "state=ENABLED"' check "$old"
}
check_within 120 "the watchdog started hostapd again" new_daemon
check_within 120 "the station associates again" completed
check_within 120 "and pings the router again" on sta busybox ping -c 1 -W 2 192.168.1.1
check_log "the restart is in the log" "died, restarting"

# A virtual access point with an SSID of its own serves a second station
# (the client's wlan1).
nv wlan0_vifs=wlan0.1 wlan0.1_ssid=lab-guest wlan0.1_akm=psk2 wlan0.1_ccmp=1 "wlan0.1_wpa_psk=guest passphrase" \
	wlan0.1_bridged=1
require "service configurewifi start runs" svc configurewifi start
check_within 120 "hostapd serves the guest BSS on wlan0.1, with a control socket of its own" on router sh -c \
	'hostapd_cli -i wlan0 status | grep -qx "ssid\[1\]=lab-guest" &&
	 hostapd_cli -i wlan0.1 status | grep -qx "ssid\[1\]=lab-guest"'
on sta sh -c 'cat >/tmp/guest.conf && wpa_supplicant -B -D nl80211 -i wlan1 -c /tmp/guest.conf -P /tmp/guest.pid \
	-f /tmp/guest.log >/dev/null 2>&1' <<'EOF'
ctrl_interface=/var/run/wpa_supplicant
network={
	ssid="lab-guest"
	key_mgmt=WPA-PSK
	psk="guest passphrase"
}
EOF
check_within 120 "a second station joins the guest BSS" on sta sh -c 'wpa_cli -i wlan1 status | grep -qx "ssid=lab-guest" &&
	wpa_cli -i wlan1 status | grep -qx "wpa_state=COMPLETED"'
check_within 120 "the first station is back on lab-router" completed
check_within 120 "the guest station gets a lease from the router" dhcp sta wlan1

# The router as a station: its radio 0 joins an access point of the client
# node (wlan2 there) and takes its own address.
on sta sh -c 'cat >/tmp/node-ap.conf && ip addr add 192.168.50.1/24 dev wlan2 &&
	hostapd -B -P /tmp/node-ap.pid /tmp/node-ap.conf >/tmp/node-ap.log 2>&1' <<'EOF'
interface=wlan2
driver=nl80211
ctrl_interface=/var/run/hostapd
ssid=node-ap
hw_mode=g
channel=1
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=node passphrase
EOF
nv wlan0_mode=sta wlan0_vifs= wlan0_ssid=node-ap "wlan0_wpa_psk=node passphrase" wlan0_bridged=0 \
	wlan0_ipaddr=192.168.50.2 wlan0_netmask=255.255.255.0
require "service configurewifi start runs for the station" svc configurewifi start
check_within 120 "the router's supplicant completes the handshake" on router sh -c \
	'wpa_cli -i wlan0 status | grep -qx "wpa_state=COMPLETED" && wpa_cli -i wlan0 status | grep -qx "ssid=node-ap"'
check_ip "the router's station has its own address" router "-4 addr show dev wlan0" \
	'[.[0].addr_info[].local] == ["192.168.50.2"]'
check_within 120 "the router pings the access point over the air" on router busybox ping -c 1 -W 2 192.168.50.1

require "service deconfigurewifi start runs" svc deconfigurewifi start
check "no radio interface is left" on router sh -c '! ls /sys/class/ieee80211/*/device/net/* 2>/dev/null'
check_within 120 "no hostapd and no wpa_supplicant are left" on router sh -c '! pidof hostapd && ! pidof wpa_supplicant'
