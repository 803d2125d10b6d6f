// IPv6 on the WAN and the LAN: what the DHCPv6 client and server, radvd
// and the tunnel share.
#pragma once
#include <string>

// The MTU of the IPv6 link: "ipv6_mtu" when set, else "wan_mtu" (1500 when
// unset or no MTU) less wan_mtu_less.  A bad value is logged and left out.
int ipv6_mtu(int wan_mtu_less);
// A prefix length setting as text: "64" when it is unset, 0 or no number
// from 0 to 128 (logged).
std::string ipv6_prefix_len(const char *key);
