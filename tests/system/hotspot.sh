#!/bin/bash
# The hotspot gateway and the captive portals in the router lab.  The
# daemons are not in Debian: the lab's stand-ins record their calls, and
# chilli's brings its tun device up and runs the link scripts as chilli
# does, so that the rules they add are checked in the kernel.  ixp1 (lan1's
# port) is the hotspot's own interface, outside the LAN bridge.
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
NET=192.168.182.0/24
on router sh -ec "
	ip addr add $WAN/24 dev $LAB_WAN_PORT && ip link set $LAB_WAN_PORT up
	ip route add default via $LAB_ISP_ADDR
	ip link add br0 type bridge
	for p in eth0 eth1; do ip link set \"\$p\" master br0 up; done
	ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up
	ip link set ixp1 up"
nv wan_proto=static wan_ifname=ixp0 "wan_ipaddr=$WAN" wan_netmask=255.255.255.0 "wan_gateway=$LAB_ISP_ADDR" \
	lan_ifname=br0 wk_mode=gateway ipv6_enable=0 sfe=0 log_enable=0 cron_enable=1 \
	chilli_enable=1 chilli_interface=ixp1 chilli_radius=10.99.1.1 chilli_pass=lab-secret \
	chilli_url=https://portal.lab.test/hotspotlogin.cgi "chilli_net=$NET" chilli_uamanydns=0 \
	"fon_userlist=ann=pw1"

# The gateway: the firewall's rebuild starts chilli, whose link script puts
# its rules into the kernel.
require "service firewall start runs" on router service firewall start
check_ip "chilli's tun device has its address" router "addr show dev tun0" '.[0].addr_info[0].local == "192.168.182.1"' 
check_shim "chilli's command line" "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/chilli.conf"
check_rule "chilli's clients reach the router" filter "^-A INPUT -i tun0 -j ACCEPT$"
check_rule "chilli's clients are forwarded" filter "^-A FORWARD -i tun0 -j ACCEPT$"
check_rule "and answered" filter "^-A FORWARD -o tun0 -j ACCEPT$"
check_rule "only chilli's clients reach the router from ixp1" filter "^-A INPUT ! -s $NET -i ixp1 -j DROP$"
check_rule "chilli's network leaves by the WAN address" nat "^-A POSTROUTING -s $NET -o ixp0 -j SNAT --to-source $WAN$"
check_eq "reverse path filtering on ixp1" 1 on router cat /proc/sys/net/ipv4/conf/ixp1/rp_filter
check_eq "the secrets' files are 0600 in a 0700 directory" "700 600 600" \
	on router sh -c "stat -c %a /tmp/chilli /tmp/chilli/chilli.conf /tmp/chilli/fonusers.local | paste -sd ' '"
check_not "no secret is on a command line" grep -q lab-secret "$LAB_DIR/shims.log"

# A second start only has the running daemon reread its file.
require "service chilli start runs" on router service chilli start
check_within 3 "the running chilli got the reload signal" grep -qx "chilli SIGHUP" "$LAB_DIR/shims.log"
check_eq "and was not started again" 1 grep -c "^chilli --statedir" "$LAB_DIR/shims.log"

# The stop: the link-down script takes the rules out again.
require "service chilli stop runs" on router service chilli stop
check_not "no chilli runs" on router pgrep -x chilli
check_no_rule "the tun device's rules are gone" filter "tun0"
check_no_rule "the INPUT rule of ixp1 is gone" filter "^-A INPUT .*-i ixp1 .*-j DROP$"
check_no_rule "the source NAT is gone" nat "$NET"
check_not "the configuration is deleted" on router test -e /tmp/chilli/chilli.conf

# The hosted hotspot: a web server in the ISP's node stands for the
# operator's check-in host and records the registration.
REG=10.99.1.2
on isp ip addr add "$REG/32" dev lo
on isp sh -c "socat -u TCP-LISTEN:80,bind=$REG,reuseaddr SYSTEM:'head -n 1 >/tmp/register.txt; printf \"HTTP/1.0 200 OK\\r\\n\\r\\n\"' \
	</dev/null >/dev/null 2>&1 &"
nv chilli_enable=0 hotss_enable=1 hotss_interface=ixp1 hotss_operatorid=lab hotss_locationid=7 \
	hotss_sharedsecret=lab-shared "hotss_net=$NET" wl0_hwaddr=02:4c:41:42:00:09 "hotss_checkin_host=$REG"
require "service chilli start runs in hosted mode" on router service chilli start
check_shim "chilli runs on the hosted file" "chilli --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/hotss.conf"
check_within 12 "the router registered with the operator once" on isp test -s /tmp/register.txt
KEY=$(LAB=$LAB "$SOURCE_DIR/scripts/router" nvram get hotss_remotekey)
check_eq "the registration names the radio, operator, location and key" \
	"GET /up.php?mac=02-4c-41-42-00-09&operator=lab&location=7&remotekey=$KEY HTTP/1.1" \
	on isp sh -c "tr -d '\\r' </tmp/register.txt"
check_eq "the device key is twelve digits" 12 sh -c "printf %s '$KEY' | tr -cd 0-9 | wc -c"
check_eq "the hosted mode switched the gateway on" 1 sh -c "LAB=$LAB '$SOURCE_DIR/scripts/router' nvram get chilli_enable"
check_eq "the SSID is preset" HSS-lab_7 sh -c "LAB=$LAB '$SOURCE_DIR/scripts/router' nvram get wl0_ssid"
check_within 5 "cron runs again after the hosted file" on router pgrep -x cron
check_eq "the hourly check-in is in the cron table" 1 \
	on router sh -c "grep -c '^[0-9]* \\* \\* \\* \\* root /usr/bin/wget .*http://$REG/up.php?mac=.*nasid=lab_7&' /etc/cron.d/hotss_checkalive"
check_not "cron took the job file" grep -qi "error.*hotss_checkalive\|hotss_checkalive.*error" "$LAB_DIR/syslog.log"

# The gateway was off when the link scripts were written; the firewall's
# rebuild writes them again with the hotspot interface's rule.
require "service firewall start runs in hosted mode" on router service firewall start
check_ip "chilli's tun device is there again" router "addr show dev tun0" '.[0].addr_info[0].local == "192.168.182.1"' 
check_rule "only the hotspot's clients reach the router from ixp1" filter "^-A INPUT ! -s $NET -i ixp1 -j DROP$"
check_eq "the device key stays" "$KEY" sh -c "LAB=$LAB '$SOURCE_DIR/scripts/router' nvram get hotss_remotekey"
check_not "no shared secret is on a command line" grep -q lab-shared "$LAB_DIR/shims.log"
require "service chilli stop runs" on router service chilli stop

# The portals.
nv wd_enable=1 wd_iface=br0 wd_hostname=10.99.1.1 wd_gwid=lab ND_enable=1
require "service wifidog start runs" on router service wifidog start
check_shim "wifidog's command line" "wifidog -c /tmp/wifidog/wifidog.conf"
check_rule "the portal's clients reach the authentication server" filter "^-A FORWARD -d 10.99.1.1/32 -i br0 -j ACCEPT$"
check_within 3 "wifidog runs" on router pgrep -x wifidog
require "service splashd start runs" on router service splashd start
check_shim "nodogsplash's command line" "nodogsplash -c /tmp/nodogsplash.conf"
check_log "nodogsplash's start is logged" "nocatsplash daemon successfully started"
# The firewall's rebuild restarts both, and its rule set keeps the rule.
require "service firewall start runs with the portals" on router service firewall start
check_rule "the server's rule is there after the rebuild" filter "^-A FORWARD -d 10.99.1.1/32 -i br0 -j ACCEPT$"
check_eq "wifidog was started again" 2 grep -c "^wifidog -c" "$LAB_DIR/shims.log"
require "service wifidog stop runs" on router service wifidog stop
require "service splashd stop runs" on router service splashd stop
check_not "no wifidog runs" on router pgrep -x wifidog
check_not "no nodogsplash runs" on router pgrep -x nodogsplash
