// The port-mapping daemon.
//
// start_upnpd runs "upnpd -D -W <WAN face>", or tells a running one that
// the WAN address changed (SIGUSR1).  upnpd is this program under that
// name: it writes /tmp/upnp.conf for miniupnpd from the settings and
// becomes miniupnpd, still called upnpd, whose mappings go into the
// firewall's "upnp" chains of the nat and filter tables (and the source
// port rule of a mapping into nat POSTROUTING).  A LAN client may
// map ports to its own address only (secure mode), unprivileged ports of
// the LAN only.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/ifaddr.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/applets.h"
#include "service/ops.h"
#include "wan/wan.h"

namespace {

const char conf_path[] = "/tmp/upnp.conf";
const char tag[] = "upnpd";

// The LAN's network, "a.b.c.d/len"; "" when the LAN has no address.
std::string lan_network()
{
	std::string ip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, tag);
	std::string mask = nvram_typed_get("lan_netmask", value_kind::netmask, tag);
	if (ip.empty() || mask.empty())
		return "";
	int bits = getmask(mask);
	uint32_t a = 0;
	for (int i = 0; i < 4; i++)
		a = a << 8 | uint32_t(get_single_ip(ip, i));
	uint32_t m = bits ? ~0u << (32 - bits) : 0;
	a &= m;
	return qv_sprintf("%u.%u.%u.%u/%d", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, bits);
}

bool write_config(const std::string &wan)
{
	std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, tag);
	std::string net = lan_network();
	if (lan.empty() || net.empty()) {
		qv_loginfo(tag, "the LAN has no interface or address to serve, not started");
		return false;
	}
	conf_file f(conf_path);
	if (!f)
		return false;
	f.line("ext_ifname=%s\n", wan.c_str());
	f.line("listening_ip=%s\n", lan.c_str());
	f.line("port=0\n");
	f.line("enable_upnp=yes\n");
	f.line("enable_natpmp=yes\n");
	f.line("secure_mode=yes\n");
	f.line("system_uptime=yes\n");
	f.line("clean_ruleset_interval=600\n");
	f.line("upnp_forward_chain=upnp\n");
	f.line("upnp_nat_chain=upnp\n");
	// The rule that keeps a mapped client's source port on its replies.
	f.line("upnp_nat_postrouting_chain=POSTROUTING\n");
	std::string name = nvram_typed_get("router_name", value_kind::hostname, tag);
	if (!name.empty())
		f.line("friendly_name=%s\n", name.c_str());
	std::string mac = nvram_typed_get("lan_hwaddr", value_kind::mac, tag);
	if (!mac.empty()) {
		std::string hex;
		for (char c : mac)
			if (c != ':')
				hex += char(tolower((unsigned char)c));
		f.line("uuid=fc4ec57e-b051-11db-88f8-%s\n", hex.c_str());
	}
	// Behind another NAT the WAN address is private: a STUN server tells
	// whether mappings can still be reached from outside.
	std::string stun = nvram_safe_get("upnp_stun_host");
	if (valid_ipv4(stun) || valid_domain(stun)) {
		f.line("ext_perform_stun=yes\n");
		f.line("ext_stun_host=%s\n", stun.c_str());
	} else if (!stun.empty()) {
		qv_loginfo(tag, "upnp_stun_host \"%s\" is no host, left out", log_safe(stun).c_str());
	}
	f.line("allow 1024-65535 %s 1024-65535\n", net.c_str());
	f.line("deny 0-65535 0.0.0.0/0 0-65535\n");
	return true;
}

}

int start_upnpd()
{
	if (nvram_match("wan_proto", "disabled"))
		return 0;
	std::string wan = safe_get_wan_face();
	if (nvram_matchi("upnp_enable", 0)) {
		stop_upnpd();
		return 0;
	}
	if (killall("upnpd", SIGUSR1) == 0)
		return 0;
	if (!valid_ifname(wan)) {
		qv_loginfo(tag, "WAN interface \"%s\" is no interface name, not started", log_safe(wan).c_str());
		return 0;
	}
	log_eval_va("upnpd", "-D", "-W", wan);
	return 0;
}

// upnpd [-D] -W <WAN interface>: -D runs it in the background.
int upnpd_main(int argc, char **argv)
{
	bool daemon = false;
	std::string wan;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-D"))
			daemon = true;
		else if (!strcmp(argv[i], "-W") && i + 1 < argc)
			wan = argv[++i];
		else {
			fprintf(stderr, "usage: upnpd [-D] -W <WAN interface>\n");
			return 1;
		}
	}
	if (!valid_ifname(wan)) {
		fprintf(stderr, "upnpd: \"%s\" is no interface name\n", log_safe(wan).c_str());
		return 1;
	}
	if (!write_config(wan))
		return 1;
	const char *args[] = { "upnpd", "-f", conf_path, "-P", "/var/run/upnpd.pid", daemon ? nullptr : "-d", nullptr };
	execvp("miniupnpd", const_cast<char *const *>(args));
	fprintf(stderr, "upnpd: miniupnpd: %s\n", strerror(errno));
	return 1;
}
