// The WAN as the other subsystems see it: its interface, its address and
// whether it carries traffic now; the bring-up by protocol, its completion,
// the DHCP client and the PPP links.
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
// WAN link 0 (the connection) or 1 (the second PPPoE connection) is up: a
// PPP link's marker file is there, or a DHCP or static WAN has an address.
bool check_wan_link(int num);
// That marker for link 0: text appended to /tmp/ppp/link; 0, or the errno
// (reported as perror does).
int mark_ppp_link(const char *text);
// Seconds since boot.
long system_uptime();

// The WAN connection by "wan_proto"; redial 1 keeps what a boot set up.
void start_wan(int redial);
// The heartbeat login and the L2TP link, in boot (0) or redial (1) mode.
void start_heartbeat(int redial);
void start_l2tp(int redial);
// The IPv6-in-IPv4 tunnel over the WAN interface.
void start_ipv6_tunnel(const std::string &ifname);
void stop_ipv6_tunnel(const std::string &ifname);
// The WAN link on ifname has its address: default route, resolver, and
// every service that depends on the WAN, restarted in order.
void wan_done(const std::string &ifname);

// The DHCP client on ifname.  Without a pid file it is the WAN's own
// client (/var/run/udhcpc.pid, with the host name and requested address);
// the script defaults to /tmp/dhcpc.
void launch_dhcpc(const std::string &ifname, const char *pidfile = nullptr, const char *script = nullptr);
// The lease's bound and renew events: records the lease, and when it
// changed configures the interface and completes the WAN.
int dhcpc_bound();
int dhcpc_tv_bound();
// /tmp/udhcpc.expires: uptime plus seconds, when the lease runs out.
void write_lease_expiry(long long seconds);
// VLAN priority 0 for the WAN's traffic on a VLAN interface, 6 for DHCP.
void apply_vlan_priority(const std::string &ifname);

// PPPoE over a link that has an address of its own.
void start_pppoe_dual(int redial);
// /tmp/ppp/options.pptp for the server; false when it was not written.
bool write_pptp_options(const std::string &server, const std::string &user);
// The multi-connection PPPoE client for connection 0 or 1.
void start_pppoecd(int index);
