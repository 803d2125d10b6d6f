// pppd's link scripts: ip-up records the link's addresses and completes the
// WAN; ip-down puts back what the tunnel replaced, keeps the traffic
// counters and restarts the dial-on-demand listener.
//
// pppd fills the environment from the peer's negotiation (addresses, name
// servers, the concentrator's names): each value is checked for its kind
// before it reaches a setting or the kernel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/config.h"
#include "platform/dns.h"
#include "platform/led.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/route.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "service/hooks.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/ppp.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

// The variable without its blanks, at most 127 bytes; false when unset.
bool copy_env_value(std::string &out, const char *name)
{
	const char *v = getenv(name);
	out.clear();
	if (!v)
		return false;
	for (; *v && out.size() < 127; v++)
		if (*v != ' ' && *v != '\t')
			out += *v;
	return true;
}

// The variable when it is set and of its kind; unset when it is not
// (logged).
bool env_of_kind(std::string &out, const char *name, value_kind kind)
{
	if (!copy_env_value(out, name))
		return false;
	if (valid_value(kind, out))
		return true;
	qv_loginfo("pppd", "%s \"%s\" is not %s, left out", name, log_safe(out).c_str(), value_kind_name(kind));
	out.clear();
	return false;
}

// A name the peer sent (the concentrator's, its service's): printable
// bytes only, for a setting that the web pages show.
bool env_name(std::string &out, const char *name)
{
	if (!copy_env_value(out, name))
		return false;
	std::string kept;
	for (unsigned char c : out)
		if (c > 0x20 && c < 0x7f)
			kept += (char)c;
	if (kept != out)
		qv_loginfo("pppd", "%s \"%s\": its control bytes left out", name, log_safe(out).c_str());
	out = kept;
	return true;
}

bool is_pppoe(const std::string &proto)
{
	return proto == "pppoe" || proto == "pppoe_dual";
}

// The two name servers the peer gave, as one blank-separated list.
std::string peer_dns()
{
	std::string dns, v;
	for (const char *name : { "DNS1", "DNS2" }) {
		if (!env_of_kind(v, name, value_kind::ipv4))
			continue;
		if (!dns.empty())
			dns += ' ';
		dns += v;
	}
	return dns;
}

long long env_count(const char *name)
{
	std::string v;
	if (!copy_env_value(v, name))
		return 0;
	return number_value(v, 0, 0x7fffffffffffffffLL).value_or(0);
}

long long setting_count(const char *key)
{
	return number_value(nvram_safe_get(key), 0, 0x7fffffffffffffffLL).value_or(0);
}

// The byte counters of the link that went down, added to the totals.
void keep_traffic_counters()
{
	long long in = setting_count("ppp_byte_in") + env_count("BYTES_RCVD");
	long long out = setting_count("ppp_byte_out") + env_count("BYTES_SENT");
	nvram_set("ppp_byte_in", qv_sprintf("%lld", in));
	nvram_set("ppp_byte_out", qv_sprintf("%lld", out));
	time_t now = time(nullptr);
	// A clock before the summer of 2004 was never set.
	if (now <= 1087818159)
		now = 0;
	nvram_set("ppp_byte_stamp", qv_sprintf("%lld", (long long)now));
	nvram_async_commit();
}

} // namespace

int ipup_main(int argc, char **argv)
{
	std::string ifname;
	env_of_kind(ifname, "IFNAME", value_kind::ifname);
	const char *arg1 = argc > 1 && argv[1] ? argv[1] : "";
	const char *arg2 = argc > 2 && argv[2] ? argv[2] : "";
	if (!strcmp(arg1, "wwan0") && !strcmp(arg2, "fastpath")) {
		wan_done("wwan0");
		return 0;
	}
	stop_process("listen", "activity listener");
	nvram_set("wan_iface", ifname);
	if (check_action())
		return -1;

	if (int err = mark_ppp_link(arg1))
		return err;

	std::string proto = nvram_safe_get("wan_proto");
	nvram_set("pppd_pppifname", ifname);
	if (is_pppoe(proto))
		nvram_set("pppoe_ifname", ifname);

	std::string local, remote, v;
	if (env_of_kind(local, "IPLOCAL", value_kind::ipv4)) {
		if (!ifname.empty())
			ifconfig(ifname.c_str(), IFUP, local.c_str(), "255.255.255.255");
		if (is_pppoe(proto)) {
			nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
			nvram_set("wan_ipaddr", local);
			nvram_set("wan_netmask", "255.255.255.255");
		} else if (proto == "pptp" || proto == "l2tp") {
			nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
			nvram_set(proto == "pptp" ? "pptp_get_ip" : "l2tp_get_ip", local);
		}
	}
	if (env_of_kind(remote, "IPREMOTE", value_kind::ipv4)) {
		nvram_set("wan_gateway", remote);
		if (proto == "pptp") {
			eval_va("route", "del", "default");
			route_add(ifname, 0, "0.0.0.0", remote, "0.0.0.0");
		}
	}
	nvram_set("wan_get_dns", peer_dns());
	if (env_name(v, "AC_NAME"))
		nvram_set("ppp_get_ac", v);
	if (env_name(v, "SRV_NAME"))
		nvram_set("ppp_get_srv", v);
	if (env_of_kind(v, "MTU", value_kind::port))
		nvram_set("wan_run_mtu", v);
	wan_done(ifname);
	return 0;
}

int ipdown_main(int, char **)
{
	if (check_action())
		return -1;
	run_config_scripts(".ipdown");
	led_control(LED_WAN, LED_OFF);
	run_config_scripts(".ipdown");
	stop_ddns();
	stop_ntpc();
	unlink("/tmp/ppp/link");

	std::string proto = nvram_safe_get("wan_proto");
	std::string wan_ifname = ifname_setting("wan_ifname");
	std::string buf = nvram_typed_get("wan_gateway_buf", value_kind::ipv4, "pppd");
	if (proto == "l2tp") {
		nvram_set("wan_get_dns", "");
		dns_to_resolv();
		std::string server = nvram_typed_get("l2tp_server_ip", value_kind::ipv4, "pppd");
		if (!server.empty())
			route_del(wan_ifname, 0, server, buf, "255.255.255.255");
		nvram_set("wan_gateway", buf);
		if (!buf.empty())
			route_add(wan_ifname, 0, "0.0.0.0", buf, "0.0.0.0");
	} else if (proto == "pptp") {
		eval_va("route", "del", "default");
		nvram_set("wan_gateway", buf);
		if (!buf.empty())
			eval_va("route", "add", "default", "gw", buf);
		std::string pptp_ifname = ifname_setting("pptp_ifname");
		if (!pptp_ifname.empty())
			eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", pptp_ifname, "-j", "MASQUERADE");
	}
	nvram_set("pppoe_ifname", "");
	nvram_set("pppd_pppifname", "");
	if (nvram_matchi("ppp_traffic", 1))
		keep_traffic_counters();
	if (nvram_matchi("ppp_demand", 1) && (proto == "pptp" || proto == "l2tp" || is_pppoe(proto))) {
		stop_process("listen", "activity listener");
		start_listen();
	}
	return 1;
}
