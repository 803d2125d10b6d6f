// The LAN: the LAN bridge and its members, further bridges, bonds, VLAN
// interfaces, the switch VLANs and the static and policy routes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

// Gives the interface the LAN MAC address ("lan_hwaddr"; when empty, filled
// in first with the interface's current address, else "et0macaddr").
void set_lan_hwaddr(std::string_view ifname);
// Adds a LAN member to its bridge, or gives an unbridged one
// ("<if>_bridged" 0) its own address.
void attach_lan_member(std::string_view ifname);
// The MAC addresses of the LAN side and the WAN side, from the board's
// system address and "port_swap"; "" when the board has none.
std::string get_lan_macaddr();
std::string get_wan_macaddr();

// Applies an STP mode text ("Off", "STP", "RSTP", "MSTP", other: on).
void set_bridge_stp(std::string_view br, std::string_view mode);
// The bridge of the interface's "bridgesif" entry; "" when it has none.
std::string find_bridge_of(std::string_view ifname);
// Sets the port priority, hairpin mode, port STP and path cost that the
// "bridgesif" entry holds (those present) on dev of bridge br.
void apply_port_settings(std::string_view br, std::string_view dev, std::string_view entry);

// Adds ("add") or removes ("del") the policy rules of a rules text in the
// format of "pbr_rule".
void apply_pbr_rules(std::string_view action, std::string_view rules);

// The logical switch ports 0 to 5 in physical port numbers.
int getPortMapping(int port);
// The directory of the switch's kernel files; the unit tests point it at a
// directory of their own.
extern const char *proc_switch;

// Helpers of this directory.
// Walks the blank-separated entries of a list setting (at most 255
// characters each) until f returns false.
template <class F> void walk_list(const char *key, F f)
{
	std::string list = nvram_safe_get(key);
	char entry[256];
	for (const char *p = list.c_str(); (p = foreach_last(p, entry, " ", sizeof entry));)
		if (!f(std::string_view(entry)))
			return;
}
// "<if>_bridged" is 1 or unset.
bool is_bridged(std::string_view ifname);
// A whole decimal (base 10) or hexadecimal (base 16, "0x" allowed) number.
std::optional<long long> parse_number(std::string_view text, int base = 10);
// Runs `ifconfig <dev> <ip> netmask <mask> up` when both are addresses;
// logs and leaves the interface alone otherwise.
void ifconfig_address(const std::string &dev, const std::string &ip, const std::string &mask);
