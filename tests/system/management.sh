#!/bin/bash
# The management daemons in the router lab, from the settings: dropbear
# takes a LAN client's key and offers no password login; telnetd and the
# web server answer on the LAN; with remote management off nothing of them
# is reached from the ISP; snmpd answers its community only; cron runs a
# job of the settings; syslogd sends to a log host in the ISP node.  The
# start rule leaves a daemon alone while its keys stay the same and starts
# it again when one changes.
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
static_net "$WAN"
on lan2 sh -ec "ip addr add 192.168.1.12/24 dev eth0 && ip route add default via 192.168.1.1"

nv wan_proto=static wan_ifname=ixp0 "wan_ipaddr=$WAN" wan_netmask=255.255.255.0 "wan_gateway=$LAB_ISP_ADDR" \
	lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wk_mode=gateway filter=on block_wan=1 \
	ipv6_enable=0 sfe=0 log_enable=0 remote_management=0 remote_mgt_ssh=0 remote_mgt_telnet=0 \
	http_wanport=8080 sshd_wanport=2200 telnet_wanport=2300 \
	'http_passwd=$1$lab$0123456789abcdefghijkl' http_enable=1 https_enable=0 http_lanport=80
# What the account and banner steps of the boot leave: root's home, the
# login banner.
on router sh -c 'echo "root:x:0:0:Root User,,,:/tmp/root:/bin/sh" >/etc/passwd && echo "lab router" >/tmp/loginprompt'
require "service firewall start runs" on router service firewall start

# SSH: a key of lan2's, password logins off.
on lan2 ssh-keygen -q -t ed25519 -N '' -C lan2 -f /tmp/id_lan2
nv sshd_enable=1 sshd_port=22 sshd_rw=262144 sshd_passwd_auth=0 sshd_forwarding=0 \
	"sshd_authorized_keys=not a key
$(on lan2 cat /tmp/id_lan2.pub)"
require "service sshd start runs" on router service sshd start
check_within 5 "dropbear runs" on router pidof dropbear
ssh_lan2() {	# PORT ARGS...: ssh from lan2 to the router, nothing kept of the host's
	local port=$1
	shift
	on lan2 ssh -q -F /dev/null -o UserKnownHostsFile=/tmp/known_hosts -o StrictHostKeyChecking=no -o BatchMode=yes \
		-o ConnectTimeout=3 -p "$port" "$@"
}
check_eq "lan2 logs in with its key" "root" ssh_lan2 22 -i /tmp/id_lan2 root@192.168.1.1 id -un
methods() { ssh_lan2 22 -v -o PubkeyAuthentication=no root@192.168.1.1 true 2>&1 | tr -d '\r' | sed -n 's/^debug1: Authentications that can continue: //p' | head -n 1; }
check_eq "the server offers no password login" "publickey" methods
check_eq "the line that is no key is left out" "1" on router grep -c . /tmp/root/.ssh/authorized_keys
check_eq "the host key is kept in the settings" "-----BEGIN OPENSSH PRIVATE KEY-----" \
	sh -c "LAB=$LAB '$SOURCE_DIR/scripts/router' nvram get sshd_ed25519_host_key | head -n 1"
check_not "no key is on a command line in the log" grep -q "AAAA" "$LAB_DIR/syslog.log"

# telnet and the web server on the LAN.
nv telnetd_enable=1
require "service telnetd start runs" on router service telnetd start
telnet_answers() {	# NODE HOST PORT: the first byte is telnet's IAC
	[ "$(on "$1" sh -c "timeout 3 busybox nc $2 $3 </dev/null | head -c 1 | od -An -tu1" | tr -d ' ')" = 255 ]
}
check_within 5 "telnetd answers lan2" telnet_answers lan2 192.168.1.1 23
require "service httpd start runs" on router service httpd start
check_shim "the web server's command line" "httpd -n -p 80"
check_within 5 "the web server answers lan2" on lan2 curl -sf --max-time 3 -o /dev/null http://192.168.1.1/

# With remote management off nothing of them is reached from the WAN.
check_no_connect "the web server is closed to the ISP" isp "$WAN" 80
check_no_connect "the web server's WAN port is closed to the ISP" isp "$WAN" 8080
check_no_connect "SSH is closed to the ISP" isp "$WAN" 22
check_no_connect "SSH's WAN port is closed to the ISP" isp "$WAN" 2200
check_no_connect "telnet is closed to the ISP" isp "$WAN" 23
check_not "telnetd does not answer the ISP" telnet_answers isp "$WAN" 23
# Opened, the web server is reached on its WAN port: the closed checks above
# can see a difference.
nv remote_management=1
on router service firewall start >/dev/null 2>&1
check_within 5 "remote management on: the ISP reaches the web server on 8080" \
	on isp curl -sf --max-time 3 -o /dev/null "http://$WAN:8080/"
nv remote_management=0
on router service firewall start >/dev/null 2>&1

# SNMP: the configured community answers, another does not.
nv snmpd_enable=1 snmpd_sysname=labgw snmpd_rocommunity=Lab-Comm1
require "service snmp start runs" on router service snmp start
sysname() {	# COMMUNITY
	on lan2 env HOME=/tmp SNMP_PERSISTENT_DIR=/tmp/snmp snmpget -m "" -v2c -c "$1" -t 1 -r 1 -Ovq \
		192.168.1.1 .1.3.6.1.2.1.1.5.0 2>&1
}
sysname_is_labgw() { [ "$(sysname "$1")" = '"labgw"' ]; }
check_within 5 "snmpd answers sysName to its community" sysname_is_labgw Lab-Comm1
check_eq "another community gets no answer" "Timeout: No Response from 192.168.1.1." sysname public

# cron: a job of the settings runs (at cron's start), a bad line is left out.
nv "cron_jobs=@reboot root echo ran >/tmp/cron_ran
not a cron line"
require "service cron start runs" on router service cron start
check_within 10 "cron runs the job of the settings" on router test -s /tmp/cron_ran
check_file "the bad line is left out of the job file" /tmp/cron.d/cron_jobs "@reboot root echo ran >/tmp/cron_ran"

# syslogd to a log host in the ISP node.
on isp sh -c "socat -u UDP-RECV:514,bind=$LAB_ISP_ADDR OPEN:/tmp/remote.log,creat,append </dev/null >/dev/null 2>&1 &"
nv "syslogd_rem_ip=$LAB_ISP_ADDR"
require "service syslog start runs" on router service syslog start
check_within 5 "syslogd runs" on router pidof syslogd
on router logger -t labtest "for the log host"
check_within 5 "the log host in the ISP node gets the router's lines" on isp grep -q "labtest: for the log host" /tmp/remote.log

# The start rule, with the real daemons: unchanged keys leave each daemon
# alone; a changed key starts it again with the new value.
pid() { on router pidof "$1"; }
for svc in sshd:dropbear telnetd:telnetd syslog:syslogd; do
	before=$(pid "${svc#*:}")
	on router service "${svc%%:*}" start >/dev/null 2>&1
	check_eq "${svc%%:*}: keys unchanged, ${svc#*:} is left running" "$before" pid "${svc#*:}"
done
before=$(pid dropbear)
nv sshd_port=2022
on router service sshd start >/dev/null 2>&1
not_pid() { [ "$(pid "$1")" != "$2" ]; }
check_within 5 "sshd: a new port starts dropbear again" not_pid dropbear "$before"
check_eq "lan2 logs in on the new port" "root" ssh_lan2 2022 -i /tmp/id_lan2 root@192.168.1.1 id -un
reloads() { grep -cE 'snmpd\[[0-9]+\]: config reloaded' "$LAB_DIR/syslog.log" || true; }
marks=$(reloads)
on router service snmp start >/dev/null 2>&1
check_eq "snmp: keys unchanged, the agent is not reloaded" "$marks" reloads
nv snmpd_rocommunity=Other-2
on router service snmp start >/dev/null 2>&1
check_within 5 "snmp: a new community reloads the agent, which answers it" sysname_is_labgw Other-2
check_eq "snmp: it was reloaded once" "$((marks + 1))" reloads
