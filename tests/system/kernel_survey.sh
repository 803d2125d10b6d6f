#!/bin/bash
# The kernel lab: the site survey of the router's radio (mac80211_hwsim)
# finds the access points that the client node runs with hostapd, with
# their SSID, BSSID, channel and security, in the survey file at the
# record's offsets and in its printed lines; radio_off and radio_on take a
# radio's interfaces down and bring them back.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

# Two access points in the node "sta": WPA2-PSK on channel 11 (wlan0,
# 02:00:00:00:04:00) and an open one on channel 1 (wlan1, 02:00:00:00:05:00).
on sta sh -c 'cat >/tmp/ap0.conf' <<'EOF2'
interface=wlan0
driver=nl80211
ssid=survey-wpa2
hw_mode=g
channel=11
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=survey passphrase
EOF2
on sta sh -c 'cat >/tmp/ap1.conf' <<'EOF2'
interface=wlan1
driver=nl80211
ssid=survey-open
hw_mode=g
channel=1
EOF2
require "hostapd runs the two access points in sta" on sta sh -c \
	'hostapd -B -P /tmp/ap0.pid /tmp/ap0.conf >/tmp/ap0.log && hostapd -B -P /tmp/ap1.pid /tmp/ap1.conf >/tmp/ap1.log'
ap_up() { on sta sh -c 'iw dev wlan0 info | grep -q "type AP" && iw dev wlan1 info | grep -q "type AP"'; }
check_within 120 "both access points are up" ap_up

nv wifi_display=wlan0
on router ip link set wlan0 up
# One record of the survey file, decoded at its offsets: ssid|bssid|channel
# number|frequency|encryption words, for the record of BSSID $1.
record() {	# BSSID
	on router /usr/bin/python3 - "$1" <<'EOF2'
import struct, sys
data = open('/tmp/site_survey', 'rb').read()
assert len(data) == 256 * 248, len(data)
for i in range(256):
    r = data[i * 248:(i + 1) * 248]
    bssid = r[33:51].split(b'\0')[0].decode()
    if bssid != sys.argv[1]:
        continue
    ssid = r[0:33].split(b'\0')[0].decode()
    chan, freq = struct.unpack_from('=HH', r, 52)
    enc = r[66:194].split(b'\0')[0].decode()
    print('%s|%s|%d|%d|%s' % (ssid, bssid, chan & 0xff, freq, enc))
EOF2
}
# A scan of a busy guest may miss a beacon: scan until both are seen.
both_found() {
	on router sh -c 'service site_survey main >/tmp/survey.out 2>&1' || return 1
	[ -n "$(record 02:00:00:00:04:00)" ] && [ -n "$(record 02:00:00:00:05:00)" ]
}
check_within 120 "site_survey finds both access points" both_found
check_eq "the WPA2 access point's record" "survey-wpa2|02:00:00:00:04:00|11|2462|CCMP PSK2" record 02:00:00:00:04:00
check_eq "the open access point's record" "survey-open|02:00:00:00:05:00|1|2412|" record 02:00:00:00:05:00
check "the survey prints the WPA2 access point" on router grep -q \
	'SSID\[         survey-wpa2\] BSSID\[02:00:00:00:04:00\] channel\[11/' /tmp/survey.out
check "the survey prints the open access point" on router grep -q \
	'SSID\[         survey-open\] BSSID\[02:00:00:00:05:00\] channel\[ 1/' /tmp/survey.out
check "records end at the first empty one" on router /usr/bin/python3 -c '
import struct
d = open("/tmp/site_survey", "rb").read()
n = next(i for i in range(256) if struct.unpack_from("=H", d, i * 248 + 54)[0] == 0)
assert d[n * 248:] == bytes(len(d) - n * 248)'

# The radio switches: radio 0's interfaces (wlan0 and a virtual one) go down
# and come back; radio 1 is left alone.
require "a virtual interface on radio 0" on router sh -c 'iw dev wlan0 interface add wlan0.1 type managed &&
	ip link set wlan0.1 address 02:00:00:00:00:01 && ip link set wlan0.1 up && ip link set wlan1 up'
nv wlan0_vifs=wlan0.1
is_up() { on router sh -c 'ip -o link show "$0" | grep -q "[<,]UP[,>]"' "$1"; }
require "service radio_off_0 start runs" on router service radio_off_0 start
check_not "radio_off_0 takes wlan0 down" is_up wlan0
check_not "and its virtual interface" is_up wlan0.1
check "but not radio 1" is_up wlan1
require "service radio_on_0 start runs" on router service radio_on_0 start
check "radio_on_0 brings wlan0 up" is_up wlan0
check "and its virtual interface" is_up wlan0.1
require "service radio_off start runs" on router service radio_off start
radio_down() { on router sh -c '! ip -o link show | grep -E "^[0-9]+: wlan[0-3](\.1)?[:@].*[<,]UP[,>]"'; }
check "radio_off takes every radio down" radio_down
require "service radio_on start runs" on router service radio_on start
check "radio_on brings them all up" on router sh -c 'for i in wlan0 wlan0.1 wlan1 wlan2 wlan3; do
	ip -o link show "$i" | grep -q "[<,]UP[,>]" || { echo "$i is down"; exit 1; }; done'
