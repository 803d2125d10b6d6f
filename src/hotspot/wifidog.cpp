// The wifidog captive portal: /tmp/wifidog/wifidog.conf from the settings,
// the daemon, and the rule that lets the portal's clients reach the
// authentication server.
//
// wifidog reads a line as a keyword and the first word after it, and ends
// at a keyword it does not know: a value that is not one word of its kind
// is left out with a log line.  The file holds the password of wifidog's
// own pages, so it is 0600.  The user's rule sets ("wd_config") are written
// as given.
#include <string>
#include <sys/stat.h>

#include "hotspot/hotspot.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "wan/wan.h"

namespace {

const char tag[] = "wifidog";
const char conf_path[] = "/tmp/wifidog/wifidog.conf";


std::string typed(const char *key, value_kind kind)
{
	return nvram_typed_get(key, kind, tag);
}

std::string number(const char *key)
{
	return nvram_number_get(key, 1, 2147483647, tag);
}


const char default_rule_sets[] = "FirewallRuleSet validating-users {\n"
				 "FirewallRule allow to 0.0.0.0/0\n"
				 "}\n"
				 "FirewallRuleSet known-users {\n"
				 "FirewallRule allow to 0.0.0.0/0\n"
				 "}\n"
				 "FirewallRuleSet unknown-users {\n"
				 "FirewallRule allow udp port 53\n"
				 "FirewallRule allow tcp port 53\n"
				 "FirewallRule allow udp port 67\n"
				 "FirewallRule allow tcp port 67\n"
				 "}\n"
				 "FirewallRuleSet locked-users {\n"
				 "FirewallRule block to 0.0.0.0/0\n"
				 "}\n";

void write_conf(const std::string &iface, const std::string &server)
{
	conf_file f(conf_path, 0600);
	if (!f)
		return;
	std::string gwid = nvram_safe_get("wd_gwid").empty() ? "router_name" : "wd_gwid";
	option(f, "GatewayID", typed(gwid.c_str(), value_kind::token));
	option(f, "ExternalInterface",
	       nvram_match("wan_proto", "disabled") ? typed("wd_extiface", value_kind::ifname) : safe_get_wan_face());
	option(f, "GatewayInterface", iface);
	option(f, "GatewayPort", typed("wd_gwport", value_kind::port));
	option(f, "HTTPDMaxConn", number("wd_httpdcon"));
	option(f, "HTTPDName", typed("wd_httpdname", value_kind::word));
	option(f, "CheckInterval", number("wd_interval"));
	option(f, "ClientTimeout", number("wd_timeout"));
	option(f, "TrustedMACList", join(list_items("wd_maclist", ", ", value_kind::mac, tag), ','));
	option(f, "HtmlMessageFile", typed("wd_messagefile", value_kind::path));

	f.line("AuthServer {\n");
	option(f, "Hostname", server);
	f.line("SSLAvailable %s\n", nvram_matchi("wd_sslavailable", 1) ? "yes" : "no");
	option(f, "SSLPort", typed("wd_sslport", value_kind::port));
	option(f, "HTTPPort", typed("wd_httpport", value_kind::port));
	option(f, "Path", typed("wd_path", value_kind::path));
	f.line("}\n");
	// The realm and account of wifidog's own pages belong to the top level:
	// inside the AuthServer block wifidog refuses them and stops.
	if (nvram_matchi("wd_auth", 1)) {
		option(f, "HTTPDRealm", typed("wd_realm", value_kind::word));
		option(f, "HTTPDUserName", typed("wd_username", value_kind::word));
		option(f, "HTTPDPassword", secret_setting("wd_password", tag));
	}
	std::string own = nvram_safe_get("wd_config");
	f.raw(own.empty() ? std::string(default_rule_sets) : own);
}

} // namespace

int start_wifidog()
{
	if (!nvram_matchi("wd_enable", 1))
		return 0;
	insmod("ipt_mark ipt_mac xt_mark xt_mac");
	mkdir("/tmp/wifidog/", 0744);
	chmod("/tmp/wifidog/", 0744);
	std::string iface = typed("wd_iface", value_kind::ifname);
	std::string server = host_setting("wd_hostname", tag);
	write_conf(iface, server);
	log_eval_va("wifidog", "-c", conf_path);
	if (iface.empty() || server.empty()) {
		qv_loginfo(tag, "no gateway interface or authentication server: no rule lets clients reach the server");
		return 0;
	}
	eval_va_silence("iptables", "-D", "FORWARD", "-i", iface, "-d", server, "-j", "ACCEPT");
	eval_va("iptables", "-I", "FORWARD", "-i", iface, "-d", server, "-j", "ACCEPT");
	return 0;
}
