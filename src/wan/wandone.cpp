// wan_done: the WAN link has its address; stop_wan: the WAN goes down;
// checkwanip: the WAN address for scripts.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bridge.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/led.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/route.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "service/hooks.h"
#include "service/ops.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

void delete_default_routes(const std::string &ifname)
{
	// A name that fails the check leaves the routing table alone. Otherwise routes are removed one
	// per call until route_del fails, as an interface can hold several default routes with
	// different metrics.
	if (!valid_ifname(ifname))
		return;
	while (route_del(ifname, 0, "", "", "") == 0)
		;
}

void default_route(const std::string &ifname, const std::string &proto)
{
	std::string gw = nvram_safe_get(proto == "pptp" ? "pptp_get_ip" : "wan_gateway");
	if (gw == "0.0.0.0" || !valid_ifname(ifname))
		return;
	if (!valid_ipv4(gw)) {
		qv_loginfo("wan", "gateway \"%s\" is not an address: no default route", log_safe(gw).c_str());
		return;
	}
	// A link that dials on demand may not have its interface ready yet.
	bool retry = (proto == "pppoe" || proto == "pppoa" || proto == "pppoe_dual") && nvram_matchi("ppp_demand", 1);
	// With retry that is at most six attempts and five one-second waits; without it there is a
	// single attempt.
	for (int i = 0; route_add(ifname, 0, "0.0.0.0", gw, "0.0.0.0") != 0 && retry && i < 5; i++)
		sleep(1);
}

void host_route(bool add, const std::string &dev, const std::string &dst, const std::string &gw = "")
{
	// Callers pass settings as they are stored; an empty or malformed destination is simply
	// skipped. An empty gw makes the route a direct one on dev.
	if (!valid_ipv4(dst))
		return;
	if (add)
		route_add(dev, 0, dst, gw, "255.255.255.255");
	else
		route_del(dev, 0, dst, gw, "255.255.255.255");
}

void tunnel_routes(const std::string &proto)
{
	// wan_done sets "wan_iface" only later, so this is still the value from before that update.
	std::string iface = nvram_safe_get("wan_iface");
	std::string gw = nvram_safe_get("wan_gateway");
	if (proto == "pptp") {
		// The routes to the gateway and the server on this interface make way for one to the
		// address in "pptp_get_ip", which default_route has used as its gateway.
		host_route(false, iface, gw);
		host_route(false, iface, nvram_safe_get("pptp_server_ip"));
		host_route(true, iface, nvram_safe_get("pptp_get_ip"));
	} else if (proto == "l2tp") {
		host_route(false, iface, gw);
		host_route(true, iface, nvram_safe_get("l2tp_get_ip"));
		// The L2TP server must stay reachable through the underlying link's gateway; otherwise the
		// tunnel's own packets would follow the default route into the tunnel.
		if (nvram_matchi("l2tp_use_dhcp", 1))
			host_route(true, nvram_safe_get("wan_ifname"), nvram_safe_get("l2tp_server_ip"),
				   nvram_safe_get("wan_gateway_buf"));
	}
}

void accept_ra(const std::string &ifname)
{
	// The value 2 makes Linux accept router advertisements even on an interface that forwards, as
	// a router's does; 1 would ignore them there.
	if (valid_ifname(ifname))
		writeproc(("/proc/sys/net/ipv6/conf/" + ifname + "/accept_ra").c_str(), "2");
}

void ipv6_default_route(const std::string &ifname)
{
	// The lower metric wins in Linux, so this route steps back behind a default route learned from
	// a router advertisement, which usually has 1024.
	if (valid_ifname(ifname))
		eval_va("ip", "route", "add", "::/0", "dev", ifname, "metric", "2048");
}

// The LAN's address of a native IPv6 link: "ipv6_addr" written the one
// way, else the prefix's address ::1.
std::string ipv6_lan_address()
{
	in6_addr a;
	char buf[INET6_ADDRSTRLEN];
	std::string addr = nvram_safe_get("ipv6_addr");
	// Parsing and printing again gives the short form: "2001:DB8:0:0::5" becomes "2001:db8::5". An
	// address that does not parse gives "", without falling back to the prefix.
	if (!addr.empty())
		return inet_pton(AF_INET6, addr.c_str(), &a) == 1 ? inet_ntop(AF_INET6, &a, buf, sizeof buf) : "";
	std::string prefix = nvram_safe_get("ipv6_prefix");
	if (prefix.empty() || inet_pton(AF_INET6, prefix.c_str(), &a) != 1)
		return "";
	// Only the last two bytes are replaced, so "2001:db8:1:2::" gives "2001:db8:1:2::1". The
	// prefix must be stored without a "/64", which inet_pton does not accept.
	a.s6_addr[14] = 0;
	a.s6_addr[15] = 1;
	return inet_ntop(AF_INET6, &a, buf, sizeof buf);
}

void wan_ipv6(const std::string &ifname, const std::string &proto)
{
	// The flush names no device, so global addresses go from all interfaces, and those still
	// wanted are added again below.
	eval_va("ip", "-6", "addr", "flush", "scope", "global");
	std::string typ = nvram_safe_get("ipv6_typ");
	std::string lan = ifname_setting("lan_ifname");
	// With the WAN disabled ifname is empty, and the native and delegated cases use the LAN
	// interface for their default route.
	std::string dev = proto == "disabled" ? lan : ifname;
	if (typ == "ipv6native") {
		accept_ra(dev);
		std::string addr = ipv6_lan_address();
		if (!addr.empty() && !lan.empty()) {
			// A length that is 0, missing or out of range becomes 64 in the command below.
			long long len = number_value(nvram_safe_get("ipv6_pf_len"), 0, 128).value_or(0);
			eval_va("ip", "-6", "addr", "add", qv_sprintf("%s/%lld", addr.c_str(), len ? len : 64), "dev", lan);
		}
		ipv6_default_route(dev);
	} else if (typ == "ipv6pd") {
		accept_ra(ifname);
		eval_va("stopservice", "dhcp6c", "-f");
		eval_va("startservice", "dhcp6c", "-f");
		ipv6_default_route(dev);
	} else if (typ == "ipv6in4") {
		stop_ipv6_tunnel(ifname);
		start_ipv6_tunnel(ifname);
	}
	// The DHCPv6 server is restarted last, after the LAN address and the tunnel have been set up.
	eval_va("stopservice", "dhcp6s", "-f");
	eval_va("startservice", "dhcp6s", "-f");
}

void pptp_custom_ipup()
{
	if (nvram_safe_get("pptp_customipup").empty())
		return;
	const char *script = "/tmp/ppp/sh_pptp_customipup";
	mkdir("/tmp/ppp", 0700);
	// The script is written anew from the setting for each PPTP link, then made executable,
	// because it is run directly by its path.
	writenvram("pptp_customipup", script);
	chmod(script, 0744);
	eval_va(script);
}

in_addr_t ipv4_of(const std::string &text)
{
	// Text that is no IPv4 address leaves the zero value, which the caller takes as "no WAN
	// address".
	in_addr a = {};
	inet_pton(AF_INET, text.c_str(), &a);
	return a.s_addr;
}

// The WAN's address lies in the LAN's network (or the LAN's in the WAN's).
void signal_address_conflict(const std::string &proto)
{
	in_addr_t wan = ipv4_of(get_wan_ipaddr()), wmask = ipv4_of(nvram_safe_get("wan_netmask"));
	in_addr_t lan = ipv4_of(nvram_safe_get("lan_ipaddr")), lmask = ipv4_of(nvram_safe_get("lan_netmask"));
	if (wan && proto != "disabled" && ((wan & wmask) == (lan & wmask) || (wan & lmask) == (lan & lmask)))
		eval_va("ledtool", "5");
}

void write_uptime()
{
	// Seconds since boot are stored rather than the time of day, so setting the clock later does
	// not distort the WAN's uptime.
	buf_to_file("/tmp/.wanuptime", qv_sprintf("%u", (unsigned)system_uptime()));
}

void tunnel_broker_update(const std::string &ifname)
{
	std::string url = nvram_safe_get("ipv6_tun_upd_url");
	// Only a web address reaches wget, so a value beginning with "-" cannot be taken for an
	// option.
	if (url.starts_with("http://") || url.starts_with("https://"))
		eval_va("wget", url, "-O", "/tmp/tunnelstat");
	else if (!url.empty())
		qv_loginfo("wan", "ipv6_tun_upd_url \"%s\" is no web address", log_safe(url).c_str());
	if (nvram_matchi("wshaper_enable", 1)) {
		stop_ipv6_tunnel(ifname);
		start_ipv6_tunnel(ifname);
	}
}

} // namespace

void wan_done(const std::string &ifname)
{
	// In test mode the interface may be configured, but routes, resolver and services stay as they
	// were.
	if (nvram_matchi("wan_testmode", 1)) {
		fprintf(stderr, "[WAN IF] testmode: skipping wan_done\n");
		return;
	}
	std::string proto = nvram_safe_get("wan_proto");
	// Old default routes go before the new one is added. With L2TP the underlying port may hold
	// one as well, and with PPPoE a second connection that is up.
	if (proto == "l2tp")
		delete_default_routes(nvram_safe_get("wan_ifname"));
	delete_default_routes(ifname);
	if ((proto == "pppoe" || proto == "pppoe_dual") && check_wan_link(1))
		delete_default_routes(nvram_safe_get("wan_ifname_1"));
	if (proto != "disabled")
		default_route(ifname, proto);
	// The order matters: routes first, then the resolver and IPv6, and only then the services,
	// which can rely on them when they start.
	tunnel_routes(proto);
	dns_to_resolv();
	if (!nvram_matchi("ipv6_enable", 0))
		wan_ipv6(ifname, proto);

	start_set_routes();
	stop_upnpd();
	stop_zebra();
	start_zebra();
	start_upnpd();
	stop_wland();
	start_wland();
	if (proto == "pptp")
		pptp_custom_ipup();
	std::string lan = nvram_safe_get("lan_ifname");
	br_set_stp_state(lan, getBridgeSTP(lan));
	signal_address_conflict(proto);
	run_config_scripts(".ipup");

	// The LED is switched off first, so a disabled WAN leaves it dark.
	led_control(LED_WAN, LED_OFF);
	if (proto != "disabled") {
		led_control(LED_WAN, LED_ON);
		qv_loginfo("wan", "WAN is up. IP: %s", get_wan_ipaddr().c_str());
		if (proto == "3g") {
			stop_redial();
			start_redial();
		}
	}
	write_uptime();
	nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

	restart_dnsmasq();
	stop_openvpn_wandone();
	start_openvpn();
	stop_openvpnserverwan();
	start_openvpnserverwan();
	stop_dhcpfwd();
	start_dhcpfwd();
	stop_radvd();
	start_radvd();
	if (nvram_matchi("wan_vdsl", 0) || (!nvram_matchi("dtag_vlan8", 1) && !nvram_matchi("dtag_bng", 1)))
		stop_igmprt();
	start_igmprt();
	start_duallink();
	start_firewall();
	if (nvram_matchi("ipv6_enable", 1) && nvram_match("ipv6_typ", "ipv6in4"))
		tunnel_broker_update(ifname);
	start_wan_service();
	// Set last, so "wanup" turns 1 only after the whole sequence has run; stop_wan resets it as
	// its first change.
	nvram_set("wanup", "1");
}

int stop_wan()
{
	std::string wanface = safe_get_wan_face();
	nvram_set("wanup", "0");
	led_control(LED_WAN, LED_OFF);
	unlink("/tmp/.wanuptime");
	stop_openvpnserverwan();
	stop_openvpn_wandone();
	stop_dhcpfwd();
	stop_firewall();
	stop_ipv6_tunnel(wanface);
	// The clients of all these protocols are stopped, not just the configured one: "wan_proto" may
	// already name the next protocol while the old one still runs.
	stop_pppoe();
	stop_pppoe_dual();
	stop_l2tp();
	stop_dhcpc();
	stop_heartbeat();
	stop_pptp();
	stop_ntpc();
	stop_redial();
	nvram_set("wan_get_dns", "");
	nvram_set("pppd_pppifname", "");
	// With the WAN disabled wanface is empty and there is no interface to take down.
	if (valid_ifname(wanface)) {
		ifconfig(wanface.c_str(), 0, nullptr, nullptr);
		eval_va("ifconfig", wanface, "down");
	}
	return 0;
}

int checkwanip_main(int, char **)
{
	if (!check_wan_link(0))
		return -1;
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "disabled")
		return -1;
	// The tunnels keep their address under their own keys, as in get_wan_ipaddr.
	std::string ip = nvram_safe_get(proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_ipaddr");
	const char *provider = getenv("INADYN_PROVIDER");
	std::string typ = nvram_safe_get("ipv6_typ");
	// An IPv6 address replaces the IPv4 one only if the provider's name contains "ipv6" and one of
	// the three IPv6 types is set; if no IPv6 address is found, the IPv4 one is still printed.
	if (provider && std::string_view(provider).find("ipv6") != std::string_view::npos &&
	    (typ == "ipv6native" || typ == "ipv6in4" || typ == "ipv6pd")) {
		std::string face = safe_get_wan_face();
		std::string v6 = getifaddr(typ == "ipv6in4" ? "ip6tun" : face.c_str(), AF_INET6);
		if (v6.empty())
			v6 = getifaddr(face.c_str(), AF_INET6);
		if (!v6.empty())
			ip = v6;
	}
	// Without an address nothing is printed and the result is -1, so a script can tell failure
	// from the status.
	if (ip == "0.0.0.0" || ip.empty())
		return -1;
	printf("%s\n", ip.c_str());
	return 0;
}
