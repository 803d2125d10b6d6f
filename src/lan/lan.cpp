// The LAN bridge br0 and its members, and the LAN and WAN MAC addresses.
#include <cstdio>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "lan/lan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/route.h"
#include "platform/text.h"
#include "service/ops.h"
#include "services/dnsmasq.h"
#include "wireless/wireless.h"

namespace {

// Board codes that change the LAN.
constexpr int board_no_ixp1 = 10511;	// one network-processor port, ixp0 the WAN
constexpr int board_wl0_base = 15895;	// base address derived from the radio's
constexpr int board_wan_sysmac = 48409;	// the WAN side uses the system address

constexpr const char *lan_bridge = "br0";

// The LAN is built only where the process may open raw IPv4 sockets.
bool raw_sockets_allowed()
{
	// Only the success of opening counts, and the socket is closed at once. On Linux this needs
	// the CAP_NET_RAW capability.
	int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

bool valid_mac_setting(const std::string &mac)
{
	return !mac.empty() && mac != "00:00:00:00:00:00";
}

// Brings one member of the board list into the LAN.
void add_member(const char *name)
{
	fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", name, lan_bridge);
	// An interface that cannot be brought up is left out of the LAN.
	if (ifconfig(name, IFUP, "0.0.0.0", nullptr) < 0)
		return;
	// Wired members are taken down while MTU, queue length and address change, and brought up
	// again before they join; radios stay up throughout.
	bool radio = std::string_view(name).starts_with("wlan");
	if (!radio)
		eval_va("ifconfig", name, "down");
	eval_va("ifconfig", name, "mtu", getMTU(name));
	eval_va("ifconfig", name, "txqueuelen", getTXQ(name));
	std::string hw = nvram_nget("%s_hwaddr", name);
	if (!hw.empty())
		set_hwaddr(name, hw);
	if (!radio)
		eval_va("ifconfig", name, "up");
	attach_lan_member(name);
}

void lan_address()
{
	std::string ip = nvram_safe_get("lan_ipaddr");
	std::string mask = nvram_safe_get("lan_netmask");
	ifconfig(lan_bridge, IFUP, ip.c_str(), mask.c_str());
}

}

// Builds the LAN in a fixed order: interface names are settled in nvram, br0 is created, the
// members join, wireless is configured, and then br0 gets its hardware address, IP address and
// routes. Later steps read nvram values that earlier ones wrote, such as "wan_ifname".
int start_lan()
{
	// With these three at 0, frames that are only bridged between ports do not pass through
	// arptables, ip6tables and iptables.
	writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
	writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
	writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
	writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
	writeprocsysnet("ipv4/neigh/default/gc_interval",
			nvram_default_get("net.ipv4.neigh.default.gc_interval", "120"));

	if (!raw_sockets_allowed())
		return 0;

	bool one_npe = getRouterBrand() == board_no_ixp1;
	const char *members = one_npe ? "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"
				      : "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
	std::string sta = getSTA();
	nvram_set("wan_ifnames", "");
	std::string wan;
	// With a station or WET interface, or with the WAN disabled, wan stays empty and the member
	// loop holds no port back for the WAN.
	if (sta.empty() && getWET().empty() && !nvram_match("wan_proto", "disabled")) {
		wan = nvram_safe_get("wan_ifname2");
		if (wan.empty())
			wan = one_npe ? "ixp0" : "ixp1";
		nvram_set("wan_ifnames", wan);
	}

	if (nvram_safe_get("et0macaddr").empty()) {
		std::string mac = get_hwaddr("ixp0");
		if (!mac.empty())
			nvram_set("et0macaddr", mac);
	}
	// Writing and committing only on a difference spares a commit on a start that changes nothing.
	if (!nvram_match("lan_ifname", lan_bridge) || !nvram_match("wan_ifname", wan) ||
	    !nvram_match("lan_ifnames", members)) {
		nvram_set("lan_ifname", lan_bridge);
		nvram_set("wan_ifname", wan);
		nvram_set("lan_ifnames", members);
		nvram_async_commit();
	}

	std::string wdev = get_wdev();
	deconfigurewifi();
	if (!wdev.empty())
		ifconfig(wdev.c_str(), 0, nullptr, nullptr);
	if (!sta.empty())
		nvram_set("wan_hwaddr", get_wan_macaddr());
	if (!wdev.empty())
		ifconfig(wdev.c_str(), IFUP, nullptr, nullptr);

	// The bridge has to be there before the member loop, which attaches interfaces to it.
	br_add_bridge(lan_bridge);
	eval_va("ifconfig", lan_bridge, "promisc");
	br_set_stp_state(lan_bridge, getBridgeSTP(lan_bridge));
	br_set_bridge_max_age(lan_bridge, getBridgeMaxAge(lan_bridge));
	br_set_bridge_forward_delay(lan_bridge, getBridgeForwardDelay(lan_bridge));

	killall("ead", SIGKILL);
	std::vector<std::string> ead = { "ead" };
	char name[80];
	// foreach_last copies the next word into name and returns where to go on, so p advances inside
	// the condition and a null ends the loop.
	for (const char *p = members; (p = foreach_last(p, name, " ", sizeof name));) {
		if (!ifexists(name))
			continue;
		std::string_view n = name;
		// This stands before the WAN check, so ead also gets the WAN port when it is a wired one
		// that exists.
		if (!n.starts_with("wlan") && !n.starts_with("ra"))
			ead.insert(ead.end(), { "-d", name });
		fprintf(stderr, "check %s\n", name);
		if (nvram_match("wan_ifname", name))
			continue;
		add_member(name);
	}
	// The vector starts with the program name alone, so more than one element means an interface
	// was found. With eth0 as the sole one the command is "ead -d eth0 -B".
	if (ead.size() > 1) {
		ead.emplace_back("-B");
		eval_argv(ead, false, false);
	}

	ifconfig(lan_bridge, IFUP, nullptr, nullptr);
	eval_va("ifconfig", lan_bridge, "promisc");
	eval_va_silence("ifconfig", "eth0:0", "down");	// an alias that is seldom there

	std::string clone = nvram_safe_get("def_whwaddr");
	// The cloned address is set while wifi0 is down and before configurewifi runs.
	if (nvram_matchi("mac_clone_enable", 1) && valid_mac_setting(clone)) {
		eval_va("ifconfig", "wifi0", "down");
		set_hwaddr("wifi0", clone);
	}

	lan_address();
	configurewifi();
	nvram_set("sta_ifname", sta);
	// Runs after the members have joined, because an empty "lan_hwaddr" is filled from the address
	// the bridge has by then. The IP address is set once more afterwards, and gratarp comes last
	// so that it announces the final pair.
	set_lan_hwaddr(lan_bridge);
	lan_address();
	log_eval_va("gratarp", lan_bridge);

	std::string gw = nvram_safe_get("lan_gateway");
	if (gw != "0.0.0.0" && valid_ipv4(gw))
		eval_va("ip", "route", "add", "default", "via", gw, "dev", lan_bridge);

	ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
	route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");
	start_set_routes();
	br_set_stp_state(lan_bridge, getBridgeSTP(lan_bridge));
	write_hosts_file();
	return 0;
}

int stop_lan()
{
	std::string lan = nvram_safe_get("lan_ifname");
	ifconfig(lan.c_str(), 0, nullptr, nullptr);
	// A LAN on a plain interface has no members to release, so taking it down is all there is to
	// do.
	if (!lan.starts_with("br"))
		return 0;
	std::string members = nvram_safe_get("lan_ifnames");
	std::string wan = nvram_safe_get("wan_ifname");
	char name[80];
	for (const char *p = members.c_str(); (p = foreach_last(p, name, " ", sizeof name));) {
		// The WAN port was not put into the bridge by start_lan, so it is neither taken down nor
		// removed here.
		if (wan == name || !ifexists(name))
			continue;
		ifconfig(name, 0, nullptr, nullptr);
		br_del_interface(lan, name);
	}
	br_del_bridge(lan);
	return 0;
}

void attach_lan_member(std::string_view ifname)
{
	std::string name(ifname);
	if (is_bridged(name)) {
		br_add_interface(getBridge(name), name);
		return;
	}
	std::string ip = nvram_nget("%s_ipaddr", name.c_str());
	std::string mask = nvram_nget("%s_netmask", name.c_str());
	// Empty settings are passed as null, so an unbridged interface without an address of its own
	// is still brought up.
	ifconfig(name.c_str(), IFUP, ip.empty() ? nullptr : ip.c_str(), mask.empty() ? nullptr : mask.c_str());
	log_eval_va("gratarp", name);
}

// An empty "lan_hwaddr" takes the interface's current address (a bridge's is
// its lowest port's), so that the address it has now is the one it keeps;
// "et0macaddr" only when the interface has none.
void set_lan_hwaddr(std::string_view ifname)
{
	std::string current = get_hwaddr(ifname);
	if (!current.empty()) {
		if (nvram_safe_get("lan_hwaddr").empty())
			nvram_set("lan_hwaddr", current);
		// Twelve characters is a MAC address written without colons; with them it has 17.
		if (getRouterBrand() == board_wl0_base && nvram_safe_get("et0macaddr").size() == 12) {
			nvram_set("et0macaddr", MAC_SUB(nvram_safe_get("wl0_hwaddr")));
			// Unsetting the LAN address makes the test further down fill it from the new
			// "et0macaddr" in this same call.
			nvram_unset("lan_hwaddr");
			nvram_unset("wan_hwaddr");
			nvram_commit();
			eval_va("event", "5", "1", "15");
		}
	}
	if (nvram_safe_get("lan_hwaddr").empty())
		nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
	std::string mac = nvram_safe_get("lan_hwaddr");
	if (!mac.empty())
		set_hwaddr(ifname, mac);
}

std::string get_lan_macaddr()
{
	std::string mac = getSystemMac();
	// With swapped ports the LAN side takes the second port's address, or the one MAC_ADD makes
	// from the system address when none is stored.
	if (nvram_matchi("port_swap", 1)) {
		std::string et1 = nvram_safe_get("et1macaddr");
		mac = et1.empty() ? MAC_ADD(mac) : et1;
	}
	return mac;
}

std::string get_wan_macaddr()
{
	std::string mac = getSystemMac();
	if (getRouterBrand() == board_wan_sysmac || nvram_match("wan_proto", "disabled"))
		return mac;
	// From here on the result is MAC_ADD of what get_lan_macaddr gives: of the system address
	// normally, of "et1macaddr" with swapped ports, and of the already advanced system address
	// when that key is empty. Keep the two functions in step, or both sides can end up with one
	// address.
	mac = MAC_ADD(mac);
	if (nvram_matchi("port_swap", 1)) {
		std::string et1 = nvram_safe_get("et1macaddr");
		if (!et1.empty())
			mac = et1;
		mac = MAC_ADD(mac);
	}
	return mac;
}
