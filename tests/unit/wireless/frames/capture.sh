#!/bin/bash
# Captures the beacons of mac80211_hwsim access points and a mesh point in
# the kernel lab's machine and writes each one's information elements as
# hex into the directory given (the fixtures of ies_frames_test.cpp):
#   VM_SHARE=$PWD/tests/unit/wireless/frames scripts/vm tests/unit/wireless/frames/capture.sh $PWD/tests/unit/wireless/frames
set -eu
out=$1
modprobe mac80211_hwsim radios=7
sleep 1
conf() {	# NAME IFACE LINES...
	local name=$1 ifname=$2
	shift 2
	printf 'interface=%s\ndriver=nl80211\nhw_mode=g\n' "$ifname" >/tmp/$name.conf
	printf '%s\n' "$@" >>/tmp/$name.conf
	hostapd -B /tmp/$name.conf >/tmp/$name.log
}
conf open wlan0 ssid=fx-open channel=1
conf wpa2 wlan1 ssid=fx-wpa2 channel=6 wpa=2 wpa_key_mgmt=WPA-PSK rsn_pairwise=CCMP "wpa_passphrase=fixture passphrase"
conf wpa3 wlan2 ssid=fx-wpa3 channel=11 wpa=2 wpa_key_mgmt=SAE rsn_pairwise=CCMP ieee80211w=2 "sae_password=fixture sae"
conf ht40 wlan3 ssid=fx-ht40 channel=6 ieee80211n=1 "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]" wmm_enabled=1
conf hidden wlan4 ssid=fx-hidden channel=1 ignore_broadcast_ssid=1
conf mixed wlan5 ssid=fx-mixed channel=11 wpa=3 wpa_key_mgmt=WPA-PSK wpa_pairwise=TKIP rsn_pairwise=CCMP "wpa_passphrase=fixture passphrase"
iw dev wlan6 set type mp && ip link set wlan6 up && iw dev wlan6 mesh join fx-mesh freq 2437
ip link set hwsim0 up
/usr/bin/python3 - "$out" <<'PY'
import socket, sys, time
out = sys.argv[1]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind(('hwsim0', 0))
s.settimeout(1)
names = {'02:00:00:00:00:00': 'open', '02:00:00:00:01:00': 'wpa2', '02:00:00:00:02:00': 'wpa3',
         '02:00:00:00:03:00': 'ht40', '02:00:00:00:04:00': 'hidden', '02:00:00:00:05:00': 'mixed',
         '02:00:00:00:06:00': 'mesh'}
seen = {}
end = time.time() + 20
while time.time() < end and len(seen) < len(names):
    try:
        f = s.recv(4096)
    except socket.timeout:
        continue
    rt = f[2] | f[3] << 8
    d = f[rt:]
    if len(d) < 36 or d[0] != 0x80:	# beacons only
        continue
    bssid = ':'.join('%02x' % b for b in d[16:22])
    name = names.get(bssid)
    if name and name not in seen:
        seen[name] = d[36:]
        with open('%s/%s.hex' % (out, name), 'w') as fh:
            fh.write(d[36:].hex() + '\n')
print('captured:', ' '.join(sorted(seen)))
PY
