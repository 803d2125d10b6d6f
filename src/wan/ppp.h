// The PPP links' pieces that the WAN bring-up shares.
#pragma once
#include <string>

// The interface the PPPoE session runs on: the WAN port, or with VDSL its
// VLAN 7 interface (created on the way, with VLAN 8 and its DHCP client
// for IPTV when asked for).
std::string pppoe_nic(const std::string &port);
// /tmp/ppp/options.pppoe and the secrets of the login: of the PPPoE
// protocol (dual false: dial on demand, IPv6 by "+ipv6"), or of the PPPoE
// link over a link with its own address (dual true).  False when it could
// not be written.
bool write_pppoe_options(const std::string &nic, bool dual);
// The activity daemon that dials an on-demand link: listen <lan_ifname>.
void start_listen();
