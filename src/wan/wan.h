// The WAN as the other subsystems see it: its interface, its address and
// whether it carries traffic now.
#pragma once
#include <string>
#include <string_view>

// The interface that carries WAN traffic: "ppp0" for the PPP protocols,
// "" when "wan_proto" is "disabled", else the WAN port ("wan_ifname", or
// the wireless station interface when there is one).
std::string safe_get_wan_face();
// The current WAN address by protocol; "0.0.0.0" when there is none.
std::string get_wan_ipaddr();
// The WAN is up with that address: a real address on an enabled WAN.
bool wanactive(std::string_view wanaddr);
// The router translates addresses (gateway mode) rather than routing.
bool has_gateway();
// The interface is an 802.1Q VLAN interface.
bool isvlan(const char *ifname);
// Interfaces taking part in multicast forwarding (IGMP proxy); 0 for none.
int doMultiCast();
// The WAN connection by "wan_proto"; redial 1 keeps what a boot set up.
void start_wan(int redial);
// The heartbeat login and the L2TP link, in boot (0) or redial (1) mode.
void start_heartbeat(int redial);
void start_l2tp(int redial);
