// start_wan: the WAN port's MAC address, MTU and queue, then the
// connection by "wan_proto": a static address, the DHCP client, or the
// options of a PPP link and its pppd.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lan/lan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/config.h"
#include "platform/dns.h"
#include "platform/fd.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/route.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/ppp.h"
#include "wan/wan.h"
#include "wan/wanlib.h"
#include "wireless/wireless.h"

namespace {

constexpr int board_wan_sysmac = 48409;	// the WAN side uses the system address

// The PPP links whose pppd runs over the WAN port itself.
bool port_link(const std::string &proto)
{
	return proto == "pppoe" || proto == "pppoe_dual" || proto == "l2tp" || proto == "pptp";
}

bool named_ioctl(int fd, unsigned long request, ifreq &ifr, const std::string &dev)
{
	// The name is checked before the copy because memcpy takes the whole string with its
	// terminator into the fixed-size ifr_name and has no bound of its own.
	if (!valid_ifname(dev))
		return false;
	memcpy(ifr.ifr_name, dev.c_str(), dev.size() + 1);
	return ioctl(fd, request, &ifr) == 0;
}

std::string mac_plus(std::string mac, int n)
{
	// Steps the address n times with MAC_ADD; n of zero or less returns it unchanged.
	while (n-- > 0)
		mac = MAC_ADD(mac);
	return mac;
}

// The WAN's MAC address: a cloned one, else one derived from the board's.
std::string wan_mac(const std::string &proto, const std::string &linkdev, const std::string &wif)
{
	std::string clone = nvram_safe_get("def_hwaddr");
	// A clone counts only when the switch is on and the stored address is neither empty nor all
	// zeros; otherwise the choice falls through to the board's addresses.
	if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00")
		return clone;
	// This branch needs a wireless interface that is itself the link, or one present while a PPP
	// protocol runs. With "port_swap" the base is et1's address plus 2, or et0's plus 3 when et1
	// has none.
	if (!wif.empty() && (wif == linkdev || port_link(proto))) {
		if (nvram_matchi("port_swap", 1)) {
			std::string et1 = nvram_safe_get("et1macaddr");
			return et1.empty() ? mac_plus(nvram_safe_get("et0macaddr"), 3) : mac_plus(et1, 2);
		}
		if (getRouterBrand() == board_wan_sysmac)
			return nvram_safe_get("pci/1/1/macaddr");
		return mac_plus(getSystemMac(), 2);
	}
	return get_wan_macaddr();
}

bool zero_mac(const std::string &mac)
{
	// A malformed or empty address counts as zero too, so the caller has one test for "nothing
	// usable to write".
	return !valid_mac(mac) || mac == "00:00:00:00:00:00";
}

// "wan_mtu" clamped for the protocol and written back; the MTU the link
// device gets.
int wan_mtu(const std::string &proto, const std::string &linkdev)
{
	// A setting that does not read as a number from 0 to 65535 counts as 1500.
	long long m = number_value(nvram_safe_get("wan_mtu"), 0, 65535).value_or(1500);
	bool enabled = nvram_matchi("mtu_enable", 1);
	long long clamped = m;
	// PPPoE takes 8 bytes of each 1500-byte Ethernet payload, hence 1492. With "mtu_enable" off it
	// is switched on and 1492 stored; with it on, 1500 becomes 1492, 500 becomes 576 and 1400
	// stays.
	if (proto == "pppoe" || proto == "pppoe_dual") {
		if (!enabled) {
			nvram_set("mtu_enable", "1");
			clamped = 1492;
		} else {
			clamped = m > 1492 ? 1492 : m < 576 ? 576 : m;
		}
	} else if (proto == "pptp" || proto == "l2tp") {
		// The tunnels are held to 1200..1460 whether or not "mtu_enable" is set, so 1500 becomes
		// 1460.
		clamped = m > 1460 ? 1460 : m < 1200 ? 1200 : m;
	} else if (!enabled) {
		clamped = 1500;
	} else if (m < 576) {
		clamped = 576;
	}
	// The second test also rewrites text that is not the plain decimal form: an empty setting
	// under DHCP reads as 1500 and is stored as "1500".
	if (clamped != m || nvram_safe_get("wan_mtu") != std::to_string(m))
		nvram_set("wan_mtu", std::to_string(clamped));
	std::string device_mtu = getMTU(linkdev);
	// For the PPP protocols the clamped value is meant for the tunnel, so the port below keeps its
	// own getMTU value. DHCP with 1400 gives the device 1400; with 1500 it also gets the getMTU
	// value.
	if (!port_link(proto) && clamped != 1500)
		return (int)clamped;
	return atoi(device_mtu.c_str());
}

void remember_tv_nic()
{
	if (nvram_matchi("pptp_iptv", 1))
		nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
	else
		nvram_unset("tvnicfrom");
}

// The underlying link gets its address by DHCP; the lease's bound event
// starts the tunnel.
void dhcp_underlay(const std::string &port)
{
	nvram_set("wan_get_dns", "");
	launch_dhcpc(port);
}

void pppoe_on_demand()
{
	// ppp0 exists only once pppd has created it, so this tries up to six times, a second apart.
	for (int i = 0; i < 6 && ifconfig("ppp0", IFUP, nullptr, nullptr) != 0; i++)
		sleep(1);
	nvram_set("wan_ipaddr", demand_address("ppp0", SIOCGIFADDR));
	nvram_set("wan_netmask", "255.255.255.255");
	nvram_set("wan_gateway", demand_address("ppp0", SIOCGIFDSTADDR));
	wan_done("ppp0");
	// The request is cleared once served, so a later start does not force another dial.
	if (nvram_match("action_service", "start_pppoe")) {
		sleep(3);
		start_force_to_dial();
		nvram_unset("action_service");
	}
}

void start_pppoe(int redial, const std::string &port)
{
	make_ppp_dir();
	// A failed write returns before anything is stopped, so a session already running is left
	// alone.
	if (!write_pppoe_options(pppoe_nic(port), false))
		return;
	for (const char *f : { "/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid" })
		unlink(f);
	stop_dhcpc();
	stop_pptp();
	stop_process("pppd", "PPP daemon");
	start_pppmodules();
	log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
	// An on-demand link is completed here, before any dialing. Otherwise the redialer is started,
	// except when this call is itself a redial.
	if (nvram_matchi("ppp_demand", 1))
		pppoe_on_demand();
	else if (redial != 1)
		start_redial();
}

void start_pppoe_dual_link(int redial, const std::string &port)
{
	remember_tv_nic();
	if (nvram_matchi("pptp_use_dhcp", 1)) {
		dhcp_underlay(port);
		return;
	}
	std::string sta = getSTA();
	// The address goes on the station interface if there is one, then on "wan_iface", and on the
	// port as the last resort.
	std::string dev = sta.empty() ? ifname_setting("wan_iface") : sta;
	if (dev.empty())
		dev = port;
	ifconfig_address(dev, nvram_safe_get("wan_ipaddr_static"), nvram_safe_get("wan_netmask_static"));
	dns_to_resolv();
	std::string gw = nvram_safe_get("pptp_wan_gateway_static");
	// The host routes keep the DNS servers reachable through the underlying gateway after its
	// default route is removed in the next step.
	dns_host_routes(gw, true);
	route_del("", 0, "0.0.0.0", gw, "0.0.0.0");
	start_firewall();
	start_pppoe_dual(redial);
}

void enable_ip_forward()
{
	unique_file f(fopen("/proc/sys/net/ipv4/ip_forward", "we"));
	if (!f) {
		perror("/proc/sys/net/ipv4/ip_forward");
		return;
	}
	fputc('1', f.get());
}

// PPTP: pppd runs the pptp client as its line; false when its files could
// not be written and pppd was not started.
bool start_pptp(int redial)
{
	remember_tv_nic();
	stop_dhcpc();
	stop_pppoe();
	stop_vpn_modules();
	ppp_login login = ppp_credentials();
	// A redial reuses the modules, the secrets and the options from the first start; only the DHCP
	// branch below rewrites the options in both modes.
	if (redial != 1) {
		start_pppmodules();
		insmod("gre pptp");
		if (!write_pptp_options(nvram_safe_get("pptp_server_name"), login.user) || !write_ppp_secrets(login))
			return false;
		enable_ip_forward();
	}
	std::string port = wan_port();
	nvram_set("pptp_ifname", port);
	if (nvram_matchi("pptp_use_dhcp", 1)) {
		nvram_set("wan_get_dns", "");
		// Cleared before the client starts, or the wait below would end at once on the mark of an
		// earlier lease. The wait lasts at most 60 seconds.
		nvram_unset("dhcpc_done");
		launch_dhcpc(port);
		for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); i++)
			sleep(1);
		stop_dhcpc();
		// The options are written again, now with "pptp_server_ip" in place of the server's name.
		if (!write_pptp_options(nvram_safe_get("pptp_server_ip"), login.user))
			return false;
	} else {
		// Without DHCP the port gets its address and the server its own route before pppd starts,
		// so the tunnel's packets have a path outside the tunnel.
		route_tunnel_server(port, "wan_ipaddr", "wan_netmask", "pptp_wan_gateway", "pptp_server_name",
				    "pptp_server_ip");
	}
	log_eval_va("pppd", "file", "/tmp/ppp/options.pptp");
	if (nvram_matchi("ppp_demand", 1)) {
		if (nvram_match("action_service", "start_pptp") || nvram_match("action_service", "start_l2tp")) {
			start_force_to_dial();
			nvram_unset("action_service");
		} else {
			start_listen();
		}
	}
	stop_wland();
	stop_firewall();
	start_firewall();
	start_wland();
	return true;
}

void start_static(const std::string &wanface)
{
	ifconfig_address(wanface, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
	wan_done(wanface);
	if (valid_ifname(wanface))
		log_eval_va("gratarp", wanface);
}

// What every protocol ends with.
void wan_tail(const std::string &proto, const std::string &wanface)
{
	// A ppp interface has no Ethernet address, so the MAC is read from the port under it.
	std::string dev = wanface.starts_with("ppp") ? nvram_safe_get("wan_ifname") : wanface;
	std::string mac = get_hwaddr(dev);
	if (!mac.empty())
		nvram_set("wan_hwaddr", mac);
	if (proto == "l2tp") {
		std::string face = safe_get_wan_face();
		// Each call removes one default route; the loop ends when route_del finds no more.
		while (route_del(face, 0, "", "", "") == 0)
			;
	}
	br_set_stp_state("br0", getBridgeSTP("br0"));
}

} // namespace

void start_wan(int redial)
{
	std::string wanface = safe_get_wan_face();
	std::string proto = nvram_safe_get("wan_proto");
	std::string sta = getSTA();
	// Gives a wireless station interface up to ten seconds to appear, since the steps below
	// configure it by name.
	for (int i = 0; !sta.empty() && i < 10 && !ifexists(sta.c_str()); i++)
		sleep(1);
	rmmod("n_hdlc");
	std::string wan_ifname = ifname_setting("wan_ifname");
	if (wanface != "wwan0" && !wan_ifname.empty())
		eval_va("ifconfig", wan_ifname, "allmulti", "promisc");
	start_firewall();
	if (nvram_matchi("wan_testmode", 1)) {
		fprintf(stderr, "[SERVICE WAN] testmode\n");
		redial = 0;
	}
	if (nvram_matchi("wan_vdsl", 0) || (!nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 1)))
		stop_igmprt();
	std::string port = wan_port();

	// The socket carries no packets; it is only the handle for the MTU ioctl. If it cannot be
	// opened the bring-up ends here.
	unique_fd raw(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
	if (raw.fd < 0)
		return;
	// With PPPoE, wanface is "ppp0", which may not exist yet, so the MAC, the MTU and the flags go
	// to the port; with DHCP or a static address both names are the same.
	std::string linkdev = port_link(proto) ? port : wanface;
	bool has_link = valid_ifname(linkdev);
	if (has_link)
		ifconfig(linkdev.c_str(), 0, nullptr, nullptr);
	std::string wif = sta.empty() ? getWET() : sta;

	std::string mac = wan_mac(proto, linkdev, wif);
	if (proto != "disabled") {
		if (zero_mac(mac)) {
			fprintf(stderr, "Write WAN mac fail : %s\n", strerror(EINVAL));
		} else if (wif.empty() && wanface != "br0" && wanface != "wwan0" && has_link) {
			// Many Ethernet drivers refuse a new address while the interface is up, so it goes
			// down first and comes up again further on, after the MTU.
			eval_va("ifconfig", linkdev, "down");
			set_hwaddr(linkdev, mac);
		}
	}
	int mtu = wan_mtu(proto, linkdev);
	ifreq ifr = {};
	ifr.ifr_mtu = mtu;
	if (has_link && !named_ioctl(raw.fd, SIOCSIFMTU, ifr, linkdev))
		qv_loginfo("wan", "%s: mtu %d: %s", linkdev.c_str(), mtu, strerror(errno));
	if (valid_ifname(wanface))
		eval_va("ifconfig", wanface, "txqueuelen", getTXQ(wanface));

	// Even a disabled WAN runs wan_done, because that also restarts the services of the LAN side;
	// the connection and wan_tail are skipped.
	if (proto == "disabled") {
		std::string hw = has_link ? get_hwaddr(linkdev) : "";
		if (!hw.empty())
			nvram_set("wan_hwaddr", hw);
		wan_done(wanface);
		return;
	}
	if (has_link)
		ifconfig(linkdev.c_str(), IFUP, nullptr, nullptr);
	if (nvram_match("wl0_mode", "infra")) {
		eval_va("wl", "infra", "0");
		eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
	}
	set_host_domain_name();
	nvram_set("pppd_pppifname", "");

	if (proto == "pppoe") {
		start_pppoe(redial, port);
	} else if (proto == "pppoe_dual") {
		start_pppoe_dual_link(redial, port);
	} else if (proto == "dhcp" || proto == "dhcp_auth" || proto == "heartbeat") {
		// This only starts the client; the lease's bound event completes the WAN later, possibly
		// after wan_tail has run.
		launch_dhcpc(wanface);
	} else if (proto == "pptp") {
		start_pptp(redial);
	} else if (proto == "l2tp") {
		remember_tv_nic();
		if (nvram_matchi("l2tp_use_dhcp", 1))
			dhcp_underlay(port);
		else
			start_l2tp(redial);
	} else {
		start_static(wanface);
	}
	wan_tail(proto, wanface);
}
