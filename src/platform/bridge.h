// Ethernet bridges: creating them, their ports, their spanning-tree and
// port settings (netlink and sysfs), and which bridge the settings give an
// interface.
#pragma once
#include <string>
#include <string_view>

// Each returns 0, or -1 with a log line.
int br_add_bridge(std::string_view br);
int br_del_bridge(std::string_view br);
int br_add_interface(std::string_view br, std::string_view dev);
int br_del_interface(std::string_view br, std::string_view dev);

int br_set_stp_state(std::string_view br, int on);
int br_set_bridge_max_age(std::string_view br, int seconds);
int br_set_bridge_forward_delay(std::string_view br, int seconds);
int br_set_bridge_prio(std::string_view br, int prio);
int br_set_port_prio(std::string_view br, std::string_view port, int prio);
int br_set_port_hairpin(std::string_view br, std::string_view port, int on);
int br_set_path_cost(std::string_view br, std::string_view port, int cost);
// The port takes part in the spanning tree or not.  The kernel's bridge has
// no such switch; the spanning-tree daemon filters BPDUs on the port.
int br_set_port_stp(std::string_view br, std::string_view port, int on);

// The bridge an interface belongs to: the bridge of its first "bridgesif"
// entry, else the LAN bridge ("lan_ifname", "br0" when unset).
std::string getBridge(std::string_view ifname);
// The STP mode text of the bridge's "bridges" entry ("Off", "STP", "RSTP",
// "MSTP", other texts mean on); "STP" for a bridge without an entry.
std::string getBridgeSTPType(std::string_view br);
int getBridgeSTP(std::string_view br);			// 1 unless the mode is "Off"
int getBridgeMaxAge(std::string_view br);		// seconds; 20 by default
int getBridgeForwardDelay(std::string_view br);		// seconds; 15 by default
