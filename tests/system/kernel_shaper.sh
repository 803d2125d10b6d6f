#!/bin/bash
# The kernel lab: "service qos start" builds the htb tree, its leaves and
# filters from the settings (every tc and iptables command accepted), holds
# an upload to the uplink and a download (through the ifb queue device) to
# the downlink, gives a client its own lower limit without holding the
# others back, sends a service, a MAC client and pings to their classes,
# and "service qos stop" leaves nothing of it behind; then the same in LAN
# mode with hfsc (both directions through the queue devices) and a device
# with its own limit.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

WAN=10.99.0.2
static_net "$WAN"
for i in 1 2 3; do
	on "lan$i" sh -ec "ip addr add 192.168.1.1$i/24 dev eth0 && ip link set eth0 up && ip route add default via 192.168.1.1"
done
for p in 5201 5202 5203; do on isp iperf3 -s -D -p $p; done
LAN3_MAC=$(on lan3 cat /sys/class/net/eth0/address)

nv wan_proto=static wan_ifname=ixp0 wan_ipaddr=$WAN wan_netmask=255.255.255.0 wan_gateway=$LAB_ISP_ADDR \
	lan_ifname=br0 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 wk_mode=gateway filter=on block_wan=1 \
	block_loopback=0 ipv6_enable=0 sfe=0 log_enable=0 \
	wshaper_enable=1 wshaper_dev=WAN wshaper_uplink=2000 wshaper_downlink=4000 qos_type=0 svqos_aqd=fq_codel \
	"svqos_svcs=bulk tcp 5203 40 |" "svqos_pkts=ICMP |" \
	"svqos_macs=$LAN3_MAC 800 800 x 0 0 |" "svqos_ips=192.168.1.12 500 1000 0 0 |"
wait_for 60 on lan1 busybox ping -c 1 -W 1 192.168.1.1
on router service firewall start >/dev/null 2>&1
wait_for 60 on lan1 busybox ping -c 1 -W 1 "$LAB_ISP_ADDR"

# tc and iptables as the shaper runs them (the real ones: the lab's
# iptables shim would find the wrapper again), each refusal of an add,
# insert or new chain written down (deletes of what may not be there are
# allowed to fail).
on router sh -ec '
	mkdir -p /tmp/wrap
	for t in tc iptables; do
		real=/usr/sbin/$t
		printf "%s\n" "#!/bin/sh" "\"$real\" \"\$@\" && exit 0" "rc=\$?" \
			"case \" \$* \" in *\" del \"*|*\" -D \"*|*\" -F \"*|*\" -X \"*) ;; *) echo \"$t \$* (\$rc)\" >>/tmp/wrap/failed ;; esac" \
			"exit \$rc" >/tmp/wrap/$t
		chmod +x /tmp/wrap/$t
	done
	: >/tmp/wrap/failed'
qos() { on router sh -c "PATH=/tmp/wrap:\$PATH service qos $1" 2>&1; }
qos start >/dev/null
check_eq "tc and iptables accept every command of the start" "" on router cat /tmp/wrap/failed

check_tc "the WAN port has the htb root 1: defaulting to 1:30" router "qdisc show dev ixp0 root" \
	'.[0].kind == "htb" and .[0].handle == "1:"'
check_tc "the queue device imq0 (an ifb) has its htb tree" router "qdisc show dev imq0 root" '.[0].kind == "htb"'
check_tc "each shared class has an fq_codel leaf" router "qdisc show dev ixp0" \
	'[.[] | select(.kind == "fq_codel") | .parent] | sort == ["1:10", "1:100", "1:20", "1:211", "1:212", "1:213", "1:214", "1:221", "1:222", "1:223", "1:224", "1:30", "1:40"]'
check "the shared and client classes are in the tree" on router sh -c \
	'tc class show dev ixp0 | awk "\$2 == \"htb\" { print \$3 }" | sort | tr "\n" " " | grep -qx "1:1 1:10 1:100 1:20 1:210 1:211 1:212 1:213 1:214 1:220 1:221 1:222 1:223 1:224 1:30 1:40 "'
check "the class 1:10 borrows up to the uplink" on router sh -c \
	'tc class show dev ixp0 classid 1:10 | grep -q "rate 600Kbit ceil 2Mbit"'
check "the client 192.168.1.12 is held to its 500 kbit/s" on router sh -c \
	'tc class show dev ixp0 classid 1:220 | grep -q "rate 500Kbit ceil 500Kbit"'
check "a mark filter sends 1:100's mark to 1:100" on router sh -c \
	'tc filter show dev ixp0 parent 1: | grep -A1 "flowid 1:100 " | grep -q "mark 0x0064 0xffff"'
check "the WAN's arrivals are redirected to imq0" on router sh -c \
	'tc filter show dev ixp0 ingress | grep -q "Egress Redirect to device imq0"'
check_rule "PREROUTING jumps to FILTER_IN first" mangle '^-A PREROUTING -j FILTER_IN$'
check_rule "the MAC client's packets get its standard class's mark" mangle \
	"^-A FILTER_IN -m mac --mac-source $LAN3_MAC -m mark --mark 0x0/0xffff -j MARK --set-xmark 0xd5/0xffff\$"
check_rule "the service's packets get the mark of 1:40" mangle \
	'^-A SVQOS_SVCS -p tcp -m tcp --dport 5203 -j MARK --set-xmark 0x28/0xffff$'
check_rule "pings go to the top class" mangle '^-A FILTER_OUT -p icmp -j CLASSIFY --set-class 0001:0100$'

qos start >/dev/null
check_eq "a second start does not stack the jumps" 1 on router sh -c 'iptables -t mangle -S PREROUTING | grep -c -- "-j FILTER_IN"'
check_eq "nor the filters" 1 on router sh -c 'tc filter show dev ixp0 parent 1: | grep -c "mark 0x0064 0xffff"'

# The rate a TCP flow from NODE to PORT got over 6 s (the first one
# left out), in kbit/s at the receiver; ARGS go to iperf3 (-R: download).
rate() {	# NODE PORT [ARGS]
	on "$1" timeout 60 iperf3 -c "$LAB_ISP_ADDR" -p "$2" -t 7 -O 1 --connect-timeout 5000 -J "${@:3}" |
		jq -r '.end.sum_received.bits_per_second / 1000 | floor'
}
# A loaded guest can miss once: one more try before a rate counts as wrong.
within() {	# KBIT PERCENT NODE PORT [ARGS]
	local got try
	for try in 1 2; do
		got=$(rate "${@:3}" 2>/dev/null) || got=
		if [[ $got =~ ^[0-9]+$ ]] && [ "$got" -ge $(($1 * (100 - $2) / 100)) ] &&
			[ "$got" -le $(($1 * (100 + $2) / 100)) ]; then
			echo "$got kbit/s"
			return 0
		fi
	done
	echo "got ${got:-nothing} kbit/s, expected $1 within $2 %"
	return 1
}
check "an upload from lan1 runs at the 2 Mbit/s uplink" within 2000 10 lan1 5201
check "a download to lan1 runs at the 4 Mbit/s downlink through imq0" within 4000 10 lan1 5201 -R

sent() { on router tc -s class show dev "$1" classid "$2" | awk '$1 == "Sent" { print $2 }'; }
# lan2 (192.168.1.12, 500 kbit/s) and lan1 at once: lan2 at its limit,
# lan1 with the rest of the uplink.
two_clients() {
	local lan2 lan1 try
	for try in 1 2; do
		rate lan2 5202 >/tmp/qos-lan2.$$ 2>/dev/null &
		lan1=$(rate lan1 5201 2>/dev/null) || lan1=
		wait $! || true
		lan2=$(cat /tmp/qos-lan2.$$)
		rm -f /tmp/qos-lan2.$$
		if [[ $lan2 =~ ^[0-9]+$ && $lan1 =~ ^[0-9]+$ ]] && [ "$lan2" -ge 450 ] && [ "$lan2" -le 550 ] &&
			[ "$lan1" -ge 1200 ]; then
			echo "lan2 $lan2 kbit/s, lan1 $lan1 kbit/s"
			return 0
		fi
	done
	echo "lan2 ${lan2:-nothing} kbit/s (expected 450 to 550), lan1 ${lan1:-nothing} kbit/s (expected 1200 or more)"
	return 1
}
check "a client with its own limit gets it while another is not held back" two_clients
check "the client's flow went through its standard class 1:223" sh -c "[ $(sent ixp0 1:223) -gt 200000 ]"

before=$(sent ixp0 1:40)
rate lan1 5203 >/dev/null 2>&1 || true
check "the service's flow went through 1:40" sh -c "[ $(sent ixp0 1:40) -gt $((before + 200000)) ]"
rate lan3 5201 >/dev/null 2>&1 || true
check "the MAC client's flow went through its class 1:213" sh -c "[ $(sent ixp0 1:213) -gt 200000 ]"
# Packets a class sent.
sent_pkts() { on router tc -s class show dev "$1" classid "$2" | awk '$1 == "Sent" { print $4 }'; }
pings_on_top() {
	local before after
	before=$(sent_pkts ixp0 1:100)
	on lan1 busybox ping -c 5 -i 0.2 -W 1 "$LAB_ISP_ADDR" >/dev/null || true
	after=$(sent_pkts ixp0 1:100)
	[ "$after" -ge $((before + 5)) ] || { echo "1:100 sent $before, then $after packets"; return 1; }
}
check "pings went through the top class" pings_on_top

qos stop >/dev/null
check_tc "the stop removes the WAN port's tree" router "qdisc show dev ixp0" '[.[] | select(.kind == "htb" or .kind == "ingress")] == []'
check_not "the stop removes the queue devices" on router ip link show imq0
check_not "the stop leaves no mangle rule or chain of the shaper" on router sh -c \
	'iptables-save -t mangle | grep -E "FILTER_|SVQOS|CONNMARK"'
check "the stop leaves the firewall's other tables" on router sh -c 'iptables-save -t nat | grep -q SNAT'
unshaped() {
	local got
	got=$(rate lan1 5201 2>/dev/null) || got=0
	[ "$got" -gt 20000 ] || { echo "got $got kbit/s"; return 1; }
}
check "without the shaper an upload runs far above the uplink" unshaped

# LAN mode with hfsc and sfq leaves: the upload through imq1 (from the LAN
# bridge's ports), the download through imq0, and lan3's port eth1 as a
# device with its own 600 kbit/s.
nv wshaper_dev=LAN qos_type=1 svqos_aqd=sfq svqos_macs= svqos_ips= "svqos_devs=eth1 600 600 0 0 none |" eth1_bridged=1
: | on router tee /tmp/wrap/failed
qos start >/dev/null
check_eq "tc and iptables accept every command of the LAN mode's start" "" on router cat /tmp/wrap/failed
# (tc's JSON of an hfsc qdisc does not parse: its text, then.)
check_eq "imq1 and imq0 hold hfsc trees, the WAN port none" "imq0 imq1" on router sh -c \
	'tc qdisc show | awk "\$2 == \"hfsc\" { print \$5 }" | sort | tr "\n" " " | sed "s/ \$//"'
check "the device's class is held to its 600 kbit/s" on router sh -c \
	'tc class show dev imq1 classid 1:210 | grep -q "ls m1 0bit d 0us m2 600Kbit ul m1 0bit d 0us m2 600Kbit"'
check_tc "the LAN bridge's ports send their arrivals to imq1" router "filter show dev eth0 ingress" \
	'[.[] | .options.actions[]? | select(.kind == "mirred") | .to_dev] == ["imq1"]'
check_rule "the device's chain marks its packets" mangle '^-A FILTER_eth1_IN -m mark --mark 0x0/0xffff -j MARK --set-xmark 0xd5/0xffff$'
check "an upload from lan1 runs at the uplink through imq1" within 2000 10 lan1 5201
check "a download to lan1 runs at the downlink through imq0" within 4000 10 lan1 5201 -R
check "the device's upload runs at its own limit" within 600 10 lan3 5201
check "the device's flow went through its class 1:213 on imq1" sh -c "[ $(sent imq1 1:213) -gt 200000 ]"
qos stop >/dev/null
check_tc "the stop leaves no hfsc tree and no redirect" router "qdisc show" \
	'[.[] | select(.kind == "hfsc" or .kind == "ingress")] == []'
check_not "nor the queue devices" on router ip link show imq1
