#!/bin/bash
# The kernel lab: an htb tree with an sfq and an fq_codel leaf, and an hfsc
# tree, on the router's WAN port are accepted and hold a TCP flow (iperf3,
# router to ISP) to within 10 % of the configured rate.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

on router ip addr add 10.99.0.2/24 dev ixp0
on router ip link set ixp0 up
on isp iperf3 -s -D -p 5201
on isp iperf3 -s -D -p 5202
wait_for 5 on router busybox ping -c 1 -W 1 "$LAB_ISP_ADDR"

tc_batch() { on router tc -batch -; }

# The rate a 4-second TCP flow to PORT got, in kbit/s, at the receiver.
rate() {	# PORT
	on router iperf3 -c "$LAB_ISP_ADDR" -p "$1" -t 4 -J | jq -r '.end.sum_received.bits_per_second / 1000 | floor'
}
check_rate() {	# WHAT PORT KBIT
	local got
	got=$(rate "$2" 2>&1) || true
	if [[ $got =~ ^[0-9]+$ ]] && [ "$got" -ge $(($3 * 90 / 100)) ] && [ "$got" -le $(($3 * 110 / 100)) ]; then
		t_ok "$1 ($got kbit/s)"
	else
		t_fail "$1" "got ${got:-nothing} kbit/s, configured $3"
	fi
}

faster_than() {	# KBIT PORT
	local got
	got=$(rate "$2") && [ "$got" -ge "$1" ] || { echo "got ${got:-nothing} kbit/s"; return 1; }
}

# Unshaped, the link is much faster than any rate below: a limit seen is
# the qdisc's.
check "unshaped, a flow runs above 20 Mbit/s" faster_than 20000 5201

# htb: 1:10 (4 Mbit/s, sfq) takes what no filter sends elsewhere, 1:20
# (2 Mbit/s, fq_codel) the flow to port 5202.
require "the htb tree with sfq and fq_codel leaves is accepted" tc_batch <<'EOF'
qdisc add dev ixp0 root handle 1: htb default 10
class add dev ixp0 parent 1: classid 1:1 htb rate 8mbit ceil 8mbit
class add dev ixp0 parent 1:1 classid 1:10 htb rate 4mbit ceil 4mbit
class add dev ixp0 parent 1:1 classid 1:20 htb rate 2mbit ceil 2mbit
qdisc add dev ixp0 parent 1:10 handle 10: sfq perturb 10
qdisc add dev ixp0 parent 1:20 handle 20: fq_codel
filter add dev ixp0 parent 1: protocol ip prio 1 u32 match ip dport 5202 0xffff flowid 1:20
EOF
check_tc "the kernel holds htb with an sfq and an fq_codel leaf" router "qdisc show dev ixp0" \
	'[.[].kind] | sort == ["fq_codel", "htb", "sfq"]'
check_rate "the sfq leaf holds its flow to 4 Mbit/s" 5201 4000
check_rate "the fq_codel leaf holds its flow to 2 Mbit/s" 5202 2000
# The bytes a class sent (tc prints classes as text only).
sent() { on router tc -s class show dev ixp0 classid "$1" | awk '$1 == "Sent" { print $2 }'; }
check "each flow went through its own leaf" sh -c "[ $(sent 1:10) -gt 500000 ] && [ $(sent 1:20) -gt 500000 ]"

# hfsc: one class of 3 Mbit/s (service curve and upper limit) under the root.
require "the hfsc tree is accepted" tc_batch <<'EOF'
qdisc del dev ixp0 root
qdisc add dev ixp0 root handle 1: hfsc default 10
class add dev ixp0 parent 1: classid 1:1 hfsc sc rate 6mbit ul rate 6mbit
class add dev ixp0 parent 1:1 classid 1:10 hfsc sc rate 3mbit ul rate 3mbit
qdisc add dev ixp0 parent 1:10 handle 10: sfq
EOF
check "the kernel holds the hfsc class with its curves" on router sh -c \
	'tc class show dev ixp0 | grep -q "^class hfsc 1:10 parent 1:1 leaf 10: sc .* m2 3Mbit ul .* m2 3Mbit"'
check_rate "the hfsc class holds its flow to 3 Mbit/s" 5201 3000
