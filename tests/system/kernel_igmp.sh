#!/bin/bash
# The kernel lab (multicast routing, which the host's kernel lacks): the
# IGMP proxy the firmware starts (Debian's igmpproxy, as igmprt, on the
# file the firmware writes) forwards a group that a sender in the ISP node
# sends to the LAN client that joined it, and not to one that did not.
LAB_KERNEL=vm
. "$(dirname "$0")/lib.sh"
lab_start

group=239.5.5.5
port=5000

static_net 10.99.0.2
nv wan_proto=static wan_ifname=ixp0 wan_ipaddr=10.99.0.2 wan_netmask=255.255.255.0 lan_ifname=br0 \
	block_multicast=0
for n in 1 2; do
	on lan$n sh -c "ip link set eth0 up && ip addr add 192.168.1.2$n/24 dev eth0 && ip route add default via 192.168.1.1"
done

require "service igmprt start runs" on router service igmprt start
check "the IGMP proxy runs as igmprt, and ixp0 and br0 are multicast routing interfaces" wait_in router 120 \
	'pgrep -f "^igmprt /tmp/igmpproxy.conf" && grep -q " ixp0 " /proc/net/ip_mr_vif && grep -q " br0 " /proc/net/ip_mr_vif'

# A receiver: joins the group on eth0 (with "join") or only listens on the
# port, and appends every datagram it gets to its node's /tmp/received.
receiver=$(cat <<'EOF'
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", int(sys.argv[2])))
if sys.argv[3] == "join":
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(sys.argv[1]), socket.inet_aton(sys.argv[4])))
while True:
    data = s.recv(100)
    with open("/tmp/received", "ab") as f:
        f.write(data + b"\n")
EOF
)
for n in 1 2; do
	printf "%s\n" "$receiver" | on lan$n sh -c "cat >/tmp/receiver.py"
done
on lan1 sh -c "setsid python3 /tmp/receiver.py $group $port join 192.168.1.21 </dev/null >/dev/null 2>&1 &"
on lan2 sh -c "setsid python3 /tmp/receiver.py $group $port listen 192.168.1.22 </dev/null >/dev/null 2>&1 &"
check "lan1 has joined the group" wait_in lan1 120 "ip maddr show dev eth0 | grep -qw '$group'"

# The sender in the ISP node: a datagram every 0.2 s, TTL 8, from isp0.
on isp sh -c "cat >/tmp/sender.py" <<'EOF'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 8)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.99.0.1"))
for i in range(3000):
    s.sendto(b"multicast %d" % i, (sys.argv[1], int(sys.argv[2])))
    time.sleep(0.2)
EOF
on isp sh -c "setsid python3 /tmp/sender.py $group $port </dev/null >/dev/null 2>&1 &"

check "the router forwards the group from ixp0 to br0" wait_in router 120 \
	"ip mroute show | grep -q '(10.99.0.1,$group).*Iif: ixp0.*Oifs:.*br0'"
check "lan1, which joined, receives the ISP's datagrams" wait_in lan1 120 \
	'[ "$(grep -c "^multicast [0-9]" /tmp/received)" -ge 5 ]'
# By now lan1 has had datagrams for a while; lan2, on the same bridge but
# not a member, has had none.
check_not "lan2, which did not join, receives none" on lan2 test -s /tmp/received
