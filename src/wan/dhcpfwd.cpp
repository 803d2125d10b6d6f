// The DHCP forwarder: relays the DHCP requests of the LAN and of the
// additional DHCP interfaces set to forwarding to an upstream server.
//
// dhcp-fwd reads a line as a keyword and its words: an interface or a
// server address from the settings that is not of its kind is left out
// with its line (and with no client side or no server, it is not started).
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "services/dnsmasq.h"
#include "wan/wanlib.h"
#include "wireless/wireless.h"

namespace {

const char conf_path[] = "/tmp/dhcp-fwd/dhcp-fwd.conf";

const char header[] = "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\n"
		      "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\n"
		      "ulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n";

// The additional DHCP interfaces in state "fwd", in index order.
std::vector<std::string> forwarded_ifaces()
{
	std::vector<std::string> out;
	if (!nvram_exists("mdhcpd_count"))
		return out;
	int count = nvram_geti("mdhcpd_count");
	for (int i = 0; i < count; i++) {
		if (get_mdhcpd_field(1, i) != "fwd")
			continue;
		std::string ifname = get_mdhcpd_field(0, i);
		if (valid_ifname(ifname))
			out.push_back(ifname);
		else
			qv_loginfo("dhcpfwd", "mdhcpd entry %d: \"%s\" is no interface name, left out", i,
				   log_safe(ifname).c_str());
	}
	return out;
}

std::string server_side(const std::string &proto)
{
	std::string ifname = nvram_safe_get("dhcpfwd_ifname");
	if (!ifname.empty())
		return ifname_setting("dhcpfwd_ifname");
	if (proto == "pppoe" || proto == "pptp" || proto == "pppoe_dual" || proto == "l2tp" || proto == "heartbeat")
		return "ppp0";
	return wan_port();
}

} // namespace

int start_dhcpfwd()
{
	if (!getWET().empty()) {
		nvram_set("lan_proto", "static");
		return 0;
	}
	std::vector<std::string> fwd = forwarded_ifaces();
	bool lan_fwd = nvram_matchi("dhcpfwd_enable", 1);
	if (!lan_fwd && fwd.empty())
		return 0;
	nvram_set("lan_proto", "static");
	mkdir("/tmp/dhcp-fwd", 0700);
	mkdir("/var/run/dhcp-fwd", 0700);

	std::vector<std::string> clients;
	if (lan_fwd) {
		std::string lan = ifname_setting("lan_ifname");
		if (!lan.empty())
			clients.push_back(lan);
	}
	clients.insert(clients.end(), fwd.begin(), fwd.end());
	std::string server = server_side(nvram_safe_get("wan_proto"));
	std::string ip = nvram_typed_get("dhcpfwd_ip", value_kind::ipv4, "dhcpfwd");
	{
		conf_file f(conf_path);
		if (!f)
			return 0;
		f.raw(header);
		for (const std::string &c : clients)
			f.line("if\t%s\ttrue\tfalse\ttrue\n", c.c_str());
		if (!server.empty())
			f.line("if\t%s\tfalse\ttrue\ttrue\n", server.c_str());
		for (const std::string &c : clients)
			f.line("name\t%s\tws-c\n", c.c_str());
		f.line("server\tip\t%s\n", ip.c_str());
	}
	if (clients.empty() || server.empty() || ip.empty()) {
		qv_loginfo("dhcpfwd", "no client interface, server interface or server address: not started");
		return 0;
	}
	log_eval_va("dhcpfwd", "-c", conf_path);
	return 0;
}
