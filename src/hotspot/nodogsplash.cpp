// The nodogsplash captive portal (service splashd): /tmp/nodogsplash.conf
// from the ND_* settings, then the daemon on the file the flash may hold
// instead.
//
// nodogsplash splits a line at its first blank or tab into the keyword and
// its one-word value, and ends at a keyword it does not know: a value with
// a blank would make a keyword of "GatewayName\tMy", so every value must be
// one word of its kind or is left out with a log line.
#include <string>

#include "hotspot/hotspot.h"
#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"

namespace {

const char tag[] = "nodogsplash";

// The setting, or its default stored back when it is unset, if of its kind.
std::string defaulted(const char *key, const char *def, value_kind kind)
{
	std::string v = nvram_default_get(key, def);
	if (v.empty() || valid_value(kind, v))
		return v;
	qv_loginfo(tag, "%s \"%s\" is not %s, left out", key, log_safe(v).c_str(), value_kind_name(kind));
	return "";
}

std::string number(const char *key, const char *def, long long min)
{
	nvram_default_get(key, def);
	return nvram_number_get(key, min, 2147483647, tag);
}

// A page of the web root: a file name there.
std::string page(const char *key, const char *def)
{
	return defaulted(key, def, value_kind::token);
}

void opt(conf_file &f, const char *name, const std::string &value)
{
	option(f, name, value, '\t');
}

void write_rule_sets(conf_file &f)
{
	f.line("FirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n");
	f.line("FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n");
	std::string ports = nvram_safe_get("ND_ExcludePorts");
	for (const std::string &port : word_list(ports, 64)) {
		if (valid_port(port))
			f.line("\tFirewallRule allow tcp port %s\n\tFirewallRule allow udp port %s\n", port.c_str(), port.c_str());
		else
			qv_loginfo(tag, "ND_ExcludePorts: \"%s\" is not a port, left out", log_safe(port).c_str());
	}
	f.line("}\n");
	f.line("FirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
	       "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow tcp port 80\n"
	       "\tFirewallRule allow tcp port 443\n}\n");
}

void write_gateway(conf_file &f)
{
	opt(f, "GatewayName", nvram_typed_get("ND_GatewayName", value_kind::word, tag));
	std::string addr = defaulted("ND_GatewayAddr", "0.0.0.0", value_kind::ipv4);
	if (addr != "0.0.0.0")
		opt(f, "GatewayAddress", addr);
	std::string range = nvram_safe_get("ND_GatewayIPRange"), mask = nvram_safe_get("ND_GatewayIPRange_mask");
	if (!range.empty() && range != "0.0.0.0" && !mask.empty()) {
		std::string net = range + "/" + mask;
		if (valid_ipv4_net(net))
			opt(f, "GatewayIPRange", net);
		else
			qv_loginfo(tag, "ND_GatewayIPRange \"%s\" is not an IPv4 network, left out", log_safe(net).c_str());
	}
}

void write_conf()
{
	conf_file f("/tmp/nodogsplash.conf");
	if (!f)
		return;
	f.line("#\n");
	opt(f, "GatewayInterface", defaulted("ND_ifname", nvram_safe_get("lan_ifname").c_str(), value_kind::ifname));
	write_rule_sets(f);
	write_gateway(f);
	opt(f, "WebRoot", nvram_typed_get("ND_DocumentRoot", value_kind::path, tag));
	opt(f, "StatusPage", page("ND_StatusPage", "status.html"));
	opt(f, "SplashPage", page("ND_SplashPage", "splash.html"));
	if (nvram_match("ND_ForcedRedirect", "1"))
		opt(f, "RedirectURL", nvram_typed_get("ND_HomePage", value_kind::url, tag));
	opt(f, "GatewayPort", defaulted("ND_GatewayPort", "2050", value_kind::port));
	opt(f, "MaxClients", number("ND_MaxClients", "250", 1));
	opt(f, "PreAuthIdleTimeout", number("ND_PreAuthIdleTimeout", "30", 1));
	opt(f, "AuthIdleTimeout", number("ND_LoginTimeout", "120", 1));
	opt(f, "CheckInterval", number("ND_CheckInterval", "600", 1));
	f.line("TrafficControl yes\n");
	opt(f, "DownloadLimit", number("ND_dl", "0", 0));
	opt(f, "UploadLimit", number("ND_ul", "0", 0));
	opt(f, "AllowedMACList", join(list_items("ND_MACWhiteList", ", ", value_kind::mac, tag), ','));
}

} // namespace

int start_splashd()
{
	if (!nvram_matchi("ND_enable", 1))
		return 0;
	insmod("ifb ipt_mark ipt_mac xt_mark xt_mac");
	write_conf();
	std::string path = getdefaultconfig("nodogsplash", "nodogsplash.conf");
	int status = eval_va("nodogsplash", "-c", path);
	if (status == 0)
		qv_loginfo(tag, "nocatsplash daemon successfully started");
	else
		qv_loginfo(tag, "nocatsplash daemon failed to start (status %d)", status);
	return 0;
}
