// The values one firewall build computes once, the jump targets, and the
// checks that keep a malformed settings entry out of the rule set.
#include "firewall/firewall.h"
#include "platform/ifaddr.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

fw_targets log_target;
// get_fw_run sets this anew on each call; until then it is port 80.
int web_lanport = 80;

namespace {

// For settings where "0" means off. Only the exact text "0" counts as zero, so "00" passes here
// and needs a further check.
bool set_and_not_zero(const char *key)
{
	std::string v = nvram_safe_get(key);
	return !v.empty() && v != "0";
}

// The DMZ host is the text after the LAN prefix: a host number.
bool valid_host_number(std::string_view text)
{
	// At most three characters also keeps n below 1000, so the sum cannot overflow.
	if (text.empty() || text.size() > 3)
		return false;
	int n = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		// "254" builds up as 2, 25, 254; leading zeros are accepted, so "007" gives 7.
		n = n * 10 + (c - '0');
	}
	// 0 and 255 are the network and broadcast addresses of a /24 LAN, not hosts.
	return n >= 1 && n <= 254;
}

bool dmz_enabled()
{
	// A DMZ that is switched off or unset ends here without a log line; only a bad host number
	// below is worth one.
	if (!has_gateway() || !nvram_matchi("dmz_enable", 1) || !set_and_not_zero("dmz_ipaddr") ||
	    !valid_ipv4(nvram_safe_get("lan_ipaddr")))
		return false;
	if (!valid_host_number(nvram_safe_get("dmz_ipaddr"))) {
		qv_loginfo("firewall", "DMZ host \"%s\" is not a host number, DMZ left off",
			   nvram_safe_get("dmz_ipaddr").c_str());
		return false;
	}
	return true;
}

std::string lan_prefix()
{
	int a, b, c, d;
	if (sscanf(nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall").c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4)
		return "";
	return qv_sprintf("%d.%d.%d.", a, b, c);
}

// A value the build found (not a setting of its own): "" when it is not of
// its kind, logged.
std::string checked_value(const std::string &value, value_kind kind, const char *what)
{
	// An empty value passes through without a log line, since nothing was found rather than
	// something refused.
	if (value.empty() || valid_value(kind, value))
		return value;
	qv_loginfo("firewall", "%s \"%s\" is not %s, left out", what, log_safe(value).c_str(), value_kind_name(kind));
	return "";
}

std::string wan_face_of_run()
{
	// PPTP without an address from the tunnel yet: the rules are built for the link underneath,
	// the station interface if there is one, else wan_ifname.
	if (nvram_match("wan_proto", "pptp") && nvram_safe_get("pptp_get_ip").empty()) {
		std::string sta = getSTA();
		return sta.empty() ? nvram_typed_get("wan_ifname", value_kind::ifname, "firewall") : sta;
	}
	return safe_get_wan_face();
}

} // namespace

// The loopback carries none of the router's networks: the generators
// that walk the interfaces never write rules for it.
std::string fw_iflist()
{
	std::string out;
	std::string all = getIfLists();
	char word[64];
	for (const char *p = foreach_first(all.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word)))
		if (strcmp(word, "lo") != 0)
			out += (out.empty() ? "" : " ") + std::string(word);
	return out;
}

// A service counts as reachable from outside only with its switch on and a nonzero WAN port; SSH
// and telnet also need their daemon enabled.
void remote_access(fw_run &run)
{
	run.remote_web = nvram_matchi("remote_management", 1) && set_and_not_zero("http_wanport");
	run.remote_ssh = nvram_matchi("remote_mgt_ssh", 1) && set_and_not_zero("sshd_wanport") &&
			 nvram_matchi("sshd_enable", 1);
	run.remote_telnet = nvram_matchi("remote_mgt_telnet", 1) && set_and_not_zero("telnet_wanport") &&
			    nvram_matchi("telnetd_enable", 1);
}

// Gathers the values for one build. It also sets the global web_lanport, so code that reads that
// port has to run after this call.
fw_run get_fw_run()
{
	fw_run run;
	std::string wanface = wan_face_of_run();
	run.wanface = checked_value(wanface, value_kind::ifname, "WAN interface");
	// Tells a name that was found but failed the check from no WAN interface at all; both leave
	// wanface empty.
	run.wanface_refused = run.wanface.empty() && !wanface.empty();
	run.lanface = nvram_typed_get("lan_ifname", value_kind::ifname, "firewall");
	run.wanaddr = checked_value(get_wan_ipaddr(), value_kind::ipv4, "WAN address");
	run.lan_prefix = lan_prefix();
	run.iflist = fw_iflist().substr(0, 255);
	// One bit for each filter: Java 1, ActiveX 2, cookies 4, proxy 8. Java and cookies together
	// give 5.
	run.webfilter = (nvram_matchi("block_java", 1) ? 1 : 0) | (nvram_matchi("block_activex", 1) ? 2 : 0) |
			(nvram_matchi("block_cookie", 1) ? 4 : 0) | (nvram_matchi("block_proxy", 1) ? 8 : 0);
	run.dmz = dmz_enabled();
	run.dual_access = dual_access();
	run.lanip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "firewall");
	remote_access(run);
	// The port follows the protocol of remote management; an unset, zero or negative port falls
	// back to 443 or 80.
	if (nvram_matchi("remote_mgt_https", 1))
		web_lanport = nvram_geti("https_lanport") > 0 ? nvram_geti("https_lanport") : 443;
	else
		web_lanport = nvram_geti("http_lanport") > 0 ? nvram_geti("http_lanport") : 80;
	return run;
}

void set_log_targets()
{
	// Starting from fresh defaults drops the logging chains of an earlier call once logging is
	// turned off.
	log_target = fw_targets();
	if (nvram_matchi("log_enable", 1) && nvram_geti("log_level") > 0) {
		log_target.drop = "logdrop";
		// Level 1 logs drops and rejects only; accepted packets are logged from level 2 on.
		log_target.accept = nvram_geti("log_level") >= 2 ? "logaccept" : "ACCEPT";
		log_target.reject = "logreject";
	}
}

// PPPoE with a second link, or PPTP or L2TP with access to the network
// of the underlying link.
bool dual_access()
{
	return nvram_match("wan_proto", "pppoe_dual") ||
	       ((nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "l2tp")) && nvram_matchi("wan_dualaccess", 1));
}

bool isbridge(const std::string &ifname)
{
	// The name becomes part of a path, so it is checked first. The kernel creates the "bridge"
	// directory only for bridge devices.
	return valid_ifname(ifname) && f_exists(("/sys/class/net/" + ifname + "/bridge").c_str());
}

bool is_routed_iface(const std::string &ifname)
{
	// An interface set as not bridged has its own network; otherwise only a bridge itself counts
	// as routed.
	if (nvram_nmatch("0", "%s_bridged", ifname.c_str()))
		return true;
	return isbridge(ifname);
}

std::string setting_net(const std::string &name)
{
	std::string addr = nvram_typed_get(name + "_ipaddr", value_kind::ipv4, "firewall");
	std::string mask = nvram_typed_get(name + "_netmask", value_kind::netmask, "firewall");
	if (addr.empty() || mask.empty())
		return "";
	return qv_sprintf("%s/%d", addr.c_str(), getmask(mask));
}

// An empty result tells the caller to write no rule; an unset port gives it silently, a malformed
// one with a log line.
std::string port_setting(const char *key)
{
	std::string port = nvram_safe_get(key);
	if (valid_port(port))
		return port;
	if (!port.empty())
		qv_loginfo("firewall", "%s \"%s\" is not a port, its rules are left out", key, port.c_str());
	return "";
}
