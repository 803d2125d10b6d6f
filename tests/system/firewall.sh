#!/bin/bash
# The firewall on real traffic: source NAT for the LAN, a port forward,
# remote web management, the DMZ, an access restriction with a schedule
# switched by the filter command, and the IPv6 rules.  The router's WAN
# gets a static address by hand; the LAN bridge and the clients' addresses
# are set by hand too, so that only the firewall's rules decide.
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
on router sh -ec "
	ip addr add $WAN/24 dev ixp0 && ip link set ixp0 up
	ip route add default via $LAB_ISP_ADDR
	ip link add br0 type bridge
	for p in ixp1 eth0 eth1; do ip link set \"\$p\" master br0 up; done
	ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up
	mkdir -p /tmp/www && echo 'router admin page' >/tmp/www/index.html
	busybox httpd -p 80 -h /tmp/www"
for i in 1 2; do
	on "lan$i" sh -ec "
		ip addr add 192.168.1.1$i/24 dev eth0 && ip route add default via 192.168.1.1
		mkdir -p /tmp/www && echo 'page of lan$i' >/tmp/www/index.html
		busybox httpd -p 8000 -h /tmp/www"
done

nv() { on router nvram set "$1" >/dev/null; }
for kv in wan_proto=static wan_ifname=ixp0 wan_ipaddr=$WAN wan_netmask=255.255.255.0 \
	wan_gateway=$LAB_ISP_ADDR lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
	wk_mode=gateway filter=on block_wan=1 block_loopback=0 ipv6_enable=0 sfe=0 log_enable=0; do
	nv "$kv"
done
firewall() { on router service firewall start >/dev/null 2>&1; }

firewall
check_rule "the LAN is translated to the WAN address" nat \
	"^-A POSTROUTING -s 192.168.1.0/24 -o ixp0 -j SNAT --to-source $WAN\$"
check_rule "the filter table is loaded" filter '^-A INPUT -j DROP$'
check_fetch "lan1 fetches the ISP's page through the router" lan1 "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"
check_no_connect "without a forward the ISP cannot reach lan1's server" isp "$WAN" 8080
check_no_connect "remote web management is closed on the WAN" isp "$WAN" 80

nv "forward_spec=web:on:tcp:8080:192.168.1.11:8000"
firewall
check_fetch "with a forward the ISP reaches lan1's server at the WAN address" isp "http://$WAN:8080/" "page of lan1"
nv "forward_spec=web:off:tcp:8080:192.168.1.11:8000"
firewall
check_no_connect "a forward turned off closes the port again" isp "$WAN" 8080

nv remote_management=1
nv http_wanport=8081
nv http_lanport=80
firewall
check_fetch "remote web management opens the router's page on its WAN port" isp "http://$WAN:8081/" "router admin page"
nv remote_management=0
firewall
check_no_connect "and closes it when turned off" isp "$WAN" 8081

nv dmz_enable=1
nv dmz_ipaddr=12
firewall
check_fetch "the DMZ host gets unsolicited traffic" isp "http://$WAN:8000/" "page of lan2"
nv dmz_enable=0
firewall
check_no_connect "without the DMZ it does not" isp "$WAN" 8000

# A restriction in force for the hour around now, on every day.
h=$(on router date +%H)
h=$((10#$h))
nv 'filter_rule1=$STAT:1$NAME:kids$DENY:1$$'
nv filter_ip_grp1=11
nv "filter_tod1=$(((h + 23) % 24)):0 $(((h + 1) % 24)):59 0-6"
firewall
check_rule "the rule is in force" filter '^-A lan2wan -j grp_1$'
check_no_connect "the restricted host is blocked" lan1 "$LAB_WEB_ADDR" 80
check_fetch "another host is not" lan2 "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"
check_eq "the schedule is recorded as in force" "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0," router_file /tmp/.rule
on router /sbin/filter del 1 >/dev/null 2>&1	# as the cron line runs it
check_no_rule "filter del takes the rule out" filter '^-A lan2wan -j grp_1$'
check_fetch "and the host is free again" lan1 "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"
on router /sbin/filter add 1 >/dev/null 2>&1
check_rule "filter add puts it back" filter '^-A lan2wan -j grp_1$'
check_no_connect "and blocks the host again" lan1 "$LAB_WEB_ADDR" 80
nv filter_rule1=
firewall

nv ipv6_enable=1
firewall
check_eq "the IPv6 input policy drops" "-P INPUT DROP" on router sh -c 'ip6tables -S INPUT | head -n 1'
check "the IPv6 rules are in the kernel" on router sh -c 'ip6tables -S INPUT | grep -qx -- "-A INPUT -i br0 -j ACCEPT"'
check_fetch "IPv4 still flows with IPv6 on" lan1 "http://$LAB_WEB_ADDR/" "$LAB_WEB_PAGE"

# The terminal shows only what matters: a kernel file this kernel lacks, a
# rule or an alias deleted before it is set again, are no news.  (The lab's
# own note on a rule it leaves out is not the firmware's.)
shown() { on router service "$@" 2>&1 | grep -v 'is not in the lab kernel)' || true; }
check_eq "a firewall start prints nothing" "" shown firewall start
nv sfe=2
nv forward_ip=nat1:on:10.99.0.40:192.168.1.11
check_eq "nor one that stops and starts the fast path" "" shown firewall start
check_eq "nor a firewall stop" "" shown firewall stop
check_eq "nor a second one, whose one-to-one NAT alias is gone" "" shown firewall stop
nv wan_ipaddr=0.0.0.0
check_eq "nor a firewall start with the WAN down" "" shown firewall start
nv wan_ipaddr=$WAN
nv sfe=0
nv forward_ip=
firewall

# iptables-restore got every rule but those this kernel cannot hold.
check_eq "only the port-trigger rules were left out by the lab" "" \
	sh -c "grep -v 'TRIGGER is not in the lab kernel' '$LAB_DIR/ipt-dropped.log' || true"
