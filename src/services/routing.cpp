// Dynamic routing: the routing suite (zebra with ospfd, ospf6d, bgpd and
// ripd under watchquagga) and the mesh daemon olsrd.
//
// Each word of "wk_mode" that names a protocol writes the core daemon's
// file and the protocol daemon's file; the daemons that got a file are
// started together by the supervisor.  A saved configuration text
// ("<daemon>_copt" 1 and "<daemon>_conf") replaces the generated one.
// Values from the settings that go into a generated line are checked for
// their kind first; a line whose value is not of its kind is left out with
// a log line, since the daemon would refuse the whole file for it.
#include "services/routing.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/ifaddr.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/wan.h"

namespace {

const char tag[] = "zebra";

bool addr_set(const std::string &addr)
{
	return !addr.empty() && addr != "0.0.0.0";
}

std::string ipv4_setting(const std::string &key)
{
	return nvram_typed_get(key, value_kind::ipv4, tag);
}

std::string mask_setting(const std::string &key)
{
	return nvram_typed_get(key, value_kind::netmask, tag);
}

std::string ifname_setting(const std::string &key)
{
	return nvram_typed_get(key, value_kind::ifname, tag);
}

// The WAN face when it is a name the daemons can take; "" otherwise.
std::string wan_face()
{
	std::string face = safe_get_wan_face();
	if (!face.empty() && !valid_ifname(face)) {
		qv_loginfo(tag, "WAN interface \"%s\" is not an interface name, left out", log_safe(face).c_str());
		return "";
	}
	return face;
}

// A RIP version as "ip rip send|receive version" takes it: "0" is off.
std::string rip_version(const char *key)
{
	std::string v = nvram_safe_get(key);
	if (v == "0" || v == "1" || v == "2" || v == "1 2")
		return v;
	qv_loginfo(tag, "%s \"%s\" is no RIP version, taken as 0", key, log_safe(v).c_str());
	return "0";
}

bool rip_all_off()
{
	return rip_version("dr_lan_tx") == "0" && rip_version("dr_lan_rx") == "0" && rip_version("dr_wan_tx") == "0" &&
	       rip_version("dr_wan_rx") == "0";
}

// "network <address>/<length> ..." for an address and mask, when both are
// set and of their kind.
void network_line(conf_file &f, const char *fmt, const std::string &addr, const std::string &mask)
{
	if (!addr_set(addr))
		return;
	int bits = getmask(mask);
	if (bits < 0) {
		qv_loginfo(tag, "network %s has no netmask, left out", addr.c_str());
		return;
	}
	f.line(fmt, addr.c_str(), bits);
}

// The core daemon's file, written before every protocol file.
bool write_zebra_config()
{
	conf_file f("/tmp/zebra.conf");
	if (!f)
		return false;
	if (nvram_matchi("zebra_copt", 1) && nvram_matchi("zebra_log", 1))
		f.line("log file /var/log/zebra.log\n");
	f.raw(nvram_safe_get("zebra_conf"));
	return true;
}

// The protocol daemon's file; the saved text when "<daemon>_copt" is 1.
// Returns false, with the path reported, when the file cannot be created.
template <class F> bool write_protocol(const char *daemon, F generate)
{
	if (!write_zebra_config())
		return false;
	std::string path = qv_sprintf("/tmp/%s.conf", daemon);
	conf_file f(path.c_str());
	if (!f)
		return false;
	if (nvram_matchi(qv_sprintf("%s_copt", daemon), 1))
		f.raw(nvram_safe_get(qv_sprintf("%s_conf", daemon)));
	else
		generate(f);
	return true;
}

void ospfd_interfaces(conf_file &f, const std::vector<std::string> &a, const std::vector<std::string> &b,
		      const std::string &wan, bool wan_set)
{
	for (const std::string &name : a) {
		if (name == "etherip0")
			continue;
		bool routed = nvram_nmatch("0", "%s_bridged", name.c_str()) && addr_set(ipv4_setting(name + "_ipaddr"));
		if (routed || (name == wan && wan_set))
			f.line("interface %s\n", name.c_str());
	}
	for (const std::string &name : b) {
		bool set = name == "br0" ? addr_set(ipv4_setting("lan_ipaddr"))
					 : addr_set(ipv4_setting(name + "_ipaddr")) || (name == wan && wan_set);
		if (set)
			f.line("interface %s\n", name.c_str());
	}
}

void ospfd_networks(conf_file &f, const std::vector<std::string> &a, const std::vector<std::string> &b,
		    const std::string &wan)
{
	const char fmt[] = " network %s/%d area 0.0.0.0\n";
	for (const std::string &name : a) {
		if (name == wan)
			network_line(f, fmt, ipv4_setting("wan_ipaddr"), mask_setting("wan_netmask"));
		else if (nvram_nmatch("0", "%s_bridged", name.c_str()))
			network_line(f, fmt, ipv4_setting(name + "_ipaddr"), mask_setting(name + "_netmask"));
	}
	for (const std::string &name : b) {
		if (wan != "br0" && name == wan)
			network_line(f, fmt, ipv4_setting("wan_ipaddr"), mask_setting("wan_netmask"));
		else if (name != "br0")
			network_line(f, fmt, ipv4_setting(name + "_ipaddr"), mask_setting(name + "_netmask"));
		else
			network_line(f, fmt, ipv4_setting("lan_ipaddr"), mask_setting("lan_netmask"));
	}
}

void generate_ospfd(conf_file &f)
{
	std::string list = getIfLists() + " " + getIfList("ppp") + " " + getIfList("tun");
	std::vector<std::string> a = word_list(list, 80);
	std::vector<std::string> b = word_list(getIfListB(), 80);
	std::string wan = wan_face();
	bool wan_set = addr_set(ipv4_setting("wan_ipaddr"));

	ospfd_interfaces(f, a, b, wan, wan_set);
	f.line("router ospf\n");
	f.line(" passive-interface lo\n");
	f.line(" passive-interface br0:0\n");
	std::string id = ipv4_setting("lan_ipaddr");
	if (!id.empty())
		f.line(" ospf router-id %s\n", id.c_str());
	f.line(" redistribute kernel metric-type 1\n");
	f.line(" redistribute connected metric-type 1\n");
	f.line(" redistribute static metric-type 1\n");
	ospfd_networks(f, a, b, wan);
	if (nvram_match("ospfd_default_route", "1"))
		f.line(" default-information originate\n");
	else
		f.line(" no default-information originate\n");
	std::string name = nvram_typed_get("router_name", value_kind::hostname, tag);
	if (!name.empty())
		f.line("hostname %s\n", name.c_str());
	if (nvram_matchi("zebra_log", 1)) {
		f.line("!\n");
		f.line("log file /var/log/ospf.log\n");
	}
	f.line("!\nline vty\n!\n");
}

// The WDS links of radio `radio` that run as OSPFv3 interfaces.
void ospf6d_wds(conf_file &f, int radio)
{
	if (nvram_nmatch("1", "wlan%d_br1_enable", radio)) {
		f.line("!\n! 'Subnet' WDS bridge\n");
		f.line("interface br1\n");
	}
	if (nvram_nmatch("ap", "wlan%d_mode", radio)) {
		for (int s = 1; s <= 10; s++) {
			if (!nvram_nmatch("1", "wlan%d_wds%d_enable", radio, s))
				continue;
			f.line("!\n! WDS: %s\n", nvram_nget("wlan%d_wds%d_desc", radio, s).c_str());
			std::string ifname = ifname_setting(qv_sprintf("wlan%d_wds%d_if", radio, s));
			if (!ifname.empty())
				f.line("interface %s\n", ifname.c_str());
			std::string cost = nvram_nget("wlan%d_wds%d_ospf", radio, s);
			if (atoi(cost.c_str()) > 0) {
				if (number_value(cost, 1, 65535))
					f.line(" ip ospf cost %s\n", cost.c_str());
				else
					qv_loginfo(tag, "OSPF cost \"%s\" is no number from 1 to 65535, left out",
						   log_safe(cost).c_str());
			}
		}
	}
	f.line("!\n");
}

void generate_ospf6d(conf_file &f)
{
	std::string lan = ifname_setting("lan_ifname");
	std::string wan = wan_face();
	f.line("!\n");
	f.line("!\n!\n!\n");
	if (!lan.empty())
		f.line("interface %s\n!\n", lan.c_str());
	if (!wan.empty())
		f.line("interface %s\n", wan.c_str());
	for (int radio = 0; radio < getdevicecount(); radio++)
		ospf6d_wds(f, radio);
	f.line("router ospf6\n");
	f.line(" redistribute kernel\n");
	f.line(" redistribute connected\n");
	f.line(" redistribute static\n");
	for (int s = 1; s <= 10; s++) {
		if (nvram_ngeti("wl_wds%d_ospf", s) >= 0)
			continue;
		std::string ifname = ifname_setting(qv_sprintf("wl_wds%d_if", s));
		if (!ifname.empty())
			f.line(" passive-interface %s\n", ifname.c_str());
	}
	if (nvram_matchi("zebra_log", 1)) {
		f.line("!\n");
		f.line("log file /var/log/ospf6.log\n");
	}
	f.line("!\nline vty\n!\n");
}

// An AS number: 1 to 4294967295.
std::string as_setting(const char *key)
{
	std::string as = nvram_safe_get(key);
	if (number_value(as, 1, 4294967295LL))
		return as;
	qv_loginfo(tag, "%s \"%s\" is no AS number, left out", key, log_safe(as).c_str());
	return "";
}

// The networks of the LAN and the WAN, and the neighbour.  Both networks
// take a prefix length (a dotted mask after the slash is no network to
// bgpd), and no interface gets a "local-as" line of its own: bgpd refuses
// one for a peer that has no remote AS, and the router's own AS is set by
// "router bgp".
void generate_bgpd(conf_file &f)
{
	std::string as = as_setting("routing_bgp_as");
	f.line("router bgp %s\n", as.c_str());
	network_line(f, "  network %s/%d\n", ipv4_setting("lan_ipaddr"), mask_setting("lan_netmask"));
	std::string wanip = get_wan_ipaddr();
	if (!wan_face().empty() && wanip != "0.0.0.0" && valid_ipv4(wanip))
		network_line(f, "  network %s/%d\n", wanip, mask_setting("wan_netmask"));
	std::string peer = ipv4_setting("routing_bgp_neighbor_ip");
	std::string peer_as = as_setting("routing_bgp_neighbor_as");
	if (!peer.empty() && !peer_as.empty())
		f.line("neighbor %s remote-as %s\n", peer.c_str(), peer_as.c_str());
	f.line("access-list all permit any\n");
}

void rip_versions(conf_file &f, const char *tx, const char *rx)
{
	std::string send = rip_version(tx), receive = rip_version(rx);
	if (send != "0")
		f.line("  ip rip send version %s\n", send.c_str());
	if (receive != "0")
		f.line("  ip rip receive version %s\n", receive.c_str());
}

void rip_filters(conf_file &f, const std::string &ifname, const char *tx, const char *rx)
{
	if (rip_version(tx) == "0")
		f.line("  distribute-list private out %s\n", ifname.c_str());
	if (rip_version(rx) == "0")
		f.line("  distribute-list private in  %s\n", ifname.c_str());
}

void generate_ripd(conf_file &f)
{
	std::string lan = ifname_setting("lan_ifname");
	std::string wan = wan_face();
	f.line("router rip\n");
	if (!lan.empty())
		f.line("  network %s\n", lan.c_str());
	if (!wan.empty())
		f.line("  network %s\n", wan.c_str());
	f.line("redistribute connected\n");
	if (!lan.empty()) {
		f.line("interface %s\n", lan.c_str());
		rip_versions(f, "dr_lan_tx", "dr_lan_rx");
	}
	if (!wan.empty())
		f.line("interface %s\n", wan.c_str());
	rip_versions(f, "dr_wan_tx", "dr_wan_rx");
	f.line("router rip\n");
	if (!lan.empty())
		rip_filters(f, lan, "dr_lan_tx", "dr_lan_rx");
	if (!wan.empty())
		rip_filters(f, wan, "dr_wan_tx", "dr_wan_rx");
	f.line("access-list private deny any\n");
}

// The step of one word of "wk_mode": the daemon it adds, or nullptr.
const char *protocol_step(const std::string &word)
{
	if (word == "ospf")
		return write_ospfd_config() == 0 ? "ospfd" : nullptr;
	if (word == "ospf6")
		return write_protocol("ospf6d", generate_ospf6d) ? "ospf6d" : nullptr;
	if (word == "bgp") {
		if (rip_all_off() && !nvram_matchi("zebra_copt", 1))
			return nullptr;
		if (!nvram_matchi("bgpd_copt", 1) && as_setting("routing_bgp_as").empty())
			return nullptr;
		return write_protocol("bgpd", generate_bgpd) ? "bgpd" : nullptr;
	}
	if (word == "router") {
		if (rip_all_off() && !nvram_matchi("zebra_copt", 1)) {
			fprintf(stderr, "zebra disabled.\n");
			return nullptr;
		}
		return write_protocol("ripd", generate_ripd) ? "ripd" : nullptr;
	}
	return nullptr;
}

struct saved_config {
	const char *path, *copt, *conf;
};

const saved_config saved_configs[] = {
	{ "/tmp/zebra.conf", "zebra_copt", "zebra_conf" },
	{ "/tmp/ospfd.conf", "ospfd_copt", "ospfd_conf" },
	{ "/tmp/ospf6d.conf", "ospf6d_copt", "ospf6d_conf" },
	{ "/tmp/bgpd.conf", "bgpd_copt", "bgpd_conf" },
	{ "/tmp/ripd.conf", "ripd_copt", "ripd_conf" },
};

// Olsrd's numbers: digits with at most one decimal point.
bool olsr_number(std::string_view v)
{
	if (v.empty() || v.size() > 16 || v.front() == '.' || v.back() == '.')
		return false;
	int points = 0;
	for (char c : v) {
		if (c == '.')
			points++;
		else if (c < '0' || c > '9')
			return false;
	}
	return points <= 1;
}

// "<fmt with one %s>" with a numeric setting, or a log line.
void olsr_value(conf_file &f, const char *fmt, const char *key)
{
	std::string v = nvram_safe_get(key);
	if (olsr_number(v))
		f.line(fmt, v.c_str());
	else
		qv_loginfo("olsrd", "%s \"%s\" is not a number, left out", key, log_safe(v).c_str());
}

const char *const olsr_interface_lines[] = {
	"\tHelloInterval\t%s\n", "\tHelloValidityTime\t%s\n", "\tTcInterval\t%s\n",
	"\tTcValidityTime\t%s\n", "\tMidInterval\t%s\n", "\tMidValidityTime\t%s\n",
	"\tHnaInterval\t%s\n", "\tHnaValidityTime\t%s\n", "\tLinkQualityMult\tdefault\t%s\n",
};

void olsr_interfaces(conf_file &f)
{
	for (const std::string &entry : word_list(nvram_safe_get("olsrd_interfaces"), 128)) {
		std::vector<std::string> fields;
		for (int i = 0; i < 10; i++)
			fields.push_back(getentrybyidx(entry, i).value_or(""));
		bool ok = valid_ifname(fields[0]);
		for (int i = 1; i < 10; i++)
			ok = ok && olsr_number(fields[i]);
		if (!ok) {
			qv_loginfo("olsrd", "interface entry \"%s\" needs a name and nine numbers, left out",
				   log_safe(entry).c_str());
			continue;
		}
		f.line("Interface \"%s\"\n", fields[0].c_str());
		f.line("{\n");
		for (int i = 1; i < 10; i++)
			f.line(olsr_interface_lines[i - 1], fields[i].c_str());
		f.line("}\n");
	}
}

// "Hna4" entries: pairs of network address and netmask.
void olsr_hna(conf_file &f)
{
	std::string hna = nvram_safe_get("olsrd_hna");
	if (hna.empty())
		return;
	std::vector<std::string> w = word_list(hna, 64, " \t\n");
	bool ok = !w.empty() && w.size() % 2 == 0;
	for (size_t i = 0; ok && i < w.size(); i += 2)
		ok = valid_ipv4(w[i]) && valid_netmask(w[i + 1]);
	if (!ok) {
		qv_loginfo("olsrd", "olsrd_hna \"%s\" is not a list of networks and netmasks, left out", log_safe(hna).c_str());
		return;
	}
	f.line("Hna4{\n");
	f.raw(hna);
	f.line("\n}\n");
}

void generate_olsrd(conf_file &f, const std::string &lan_ip, const std::string &net)
{
	f.line("DebugLevel\t0\n");
	f.line("IpVersion\t4\n");
	f.line("AllowNoInt\tyes\n");
	olsr_value(f, "Pollrate\t%s\n", "olsrd_pollsize");
	olsr_value(f, "TcRedundancy\t%s\n", "olsrd_redundancy");
	olsr_value(f, "MprCoverage\t%s\n", "olsrd_coverage");
	f.line("MainIp %s\n", lan_ip.c_str());
	if (nvram_matchi("olsrd_smartgw", 1)) {
		nvram_seti("ipv6_enable", 1);
		start_ipv6();
		f.line("RtTable auto\n");
		f.line("RtTableDefault auto\n");
		f.line("RtTableTunnel auto\n");
		f.line("RtTablePriority auto\n");
		f.line("RtTableDefaultOlsrPriority auto\n");
		f.line("RtTableTunnelPriority auto\n");
		f.line("RtTableDefaultPriority auto\n");
		f.line("SmartGateway yes\n");
		f.line("SmartGatewayAllowNAT yes\n");
		f.line("SmartGatewayUplink \"both\"\n");
		f.line("SmartGatewayUplinkNAT yes\n");
		f.line("SmartGatewaySpeed 128 1024\n");
	} else {
		f.line("SmartGateway no\n");
	}
	olsr_value(f, "LinkQualityFishEye\t%s\n", "olsrd_lqfisheye");
	olsr_value(f, "LinkQualityAging\t%s\n", "olsrd_lqaging");
	f.line("LinkQualityAlgorithm    \"etx_ff\"\n");
	f.line("UseHysteresis\t%s\n", nvram_matchi("olsrd_hysteresis", 1) ? "yes" : "no");
	if (nvram_matchi("olsrd_hysteresis", 0))
		olsr_value(f, "LinkQualityLevel\t%s\n", "olsrd_lqlevel");
	else
		f.line("LinkQualityLevel\t0\n");
	// The gateway plugin pings public resolvers to see whether the uplink works.
	f.line("LoadPlugin \"olsrd_dyn_gw.so\"\n");
	f.line("{\n");
	f.line("\tPlParam \"ping\"\t\"9.9.9.9\"\tPlParam \"ping\"\t\"1.1.1.1\"\tPlParam \"ping\"\t\"8.8.8.8\"}\n");
	f.line("LoadPlugin \"olsrd_httpinfo.so\"\n");
	f.line("{\n");
	f.line("\tPlParam \"port\"\t\"8080\"\n");
	f.line("\tPlParam \"Host\"\t\"127.0.0.1\"\n");
	f.line("\tPlParam \"Net\"\t\"%s 255.255.255.0\"\n", net.c_str());
	f.line("}\n");
	f.line("IpcConnect\n");
	f.line("{\n");
	f.line("\tMaxConnections\t1\n");
	f.line("\tHost\t127.0.0.1\n");
	f.line("\tNet\t%s 255.255.255.0\n", net.c_str());
	f.line("}\n");
	olsr_interfaces(f);
	olsr_hna(f);
}

}

int write_ospfd_config()
{
	if (!write_zebra_config())
		return errno ? errno : EIO;
	conf_file f("/tmp/ospfd.conf");
	if (!f)
		return errno ? errno : EIO;
	if (nvram_matchi("ospfd_copt", 1))
		f.raw(nvram_safe_get("ospfd_conf"));
	else
		generate_ospfd(f);
	return 0;
}

int start_zebra()
{
	std::string line = "watchquagga -dz -r '%s -d' zebra";
	int daemons = 0;
	for (const std::string &word : word_list(nvram_safe_get("wk_mode"), 32)) {
		const char *daemon = protocol_step(word);
		if (!daemon)
			continue;
		// A word given twice adds its daemon once.
		std::string added = std::string(" ") + daemon;
		if (line.find(added + " ") != std::string::npos || line.ends_with(added))
			continue;
		line += added;
		daemons++;
	}
	if (!daemons)
		return 0;
	qv_loginfo(tag, "(%s) successfully initiated", line.c_str());
	qv_system(line.c_str());
	return 0;
}

int stop_zebra()
{
	int r = 0;
	for (const char *daemon : { "watchquagga", "zebra", "ripd", "ospfd", "ospf6d", "bgpd" })
		r = stop_process(daemon, "daemon");
	return r;
}

int start_quagga_writememory()
{
	for (const saved_config &c : saved_configs) {
		std::optional<std::string> text = file_text(c.path);
		if (text && nvram_set(c.conf, *text) == 0) {
			nvram_seti(c.copt, 1);
		} else {
			// Unreadable, or too large to keep: the next start generates it.
			nvram_seti(c.copt, 0);
			nvram_unset(c.conf);
		}
	}
	nvram_async_commit();
	return 0;
}

int start_olsrd()
{
	if (!nvram_match("wk_mode", "olsr"))
		return 0;
	stop_olsrd();
	insmod("ipip");
	std::string lan_ip = nvram_safe_get("lan_ipaddr");
	if (!valid_ipv4(lan_ip)) {
		qv_loginfo("olsrd", "lan_ipaddr \"%s\" is not an IPv4 address, olsrd not started", log_safe(lan_ip).c_str());
		return -1;
	}
	// The mesh network is the /24 of the LAN address, whatever the LAN mask.
	std::string net = qv_sprintf("%d.%d.%d.0", get_single_ip(lan_ip, 0), get_single_ip(lan_ip, 1),
				     get_single_ip(lan_ip, 2));
	{
		conf_file f("/tmp/olsrd.conf");
		if (!f)
			return -1;
		std::string own = nvram_safe_get("olsrd_conf");
		if (!own.empty())
			f.raw(own);
		else
			generate_olsrd(f, lan_ip, net);
	}
	return log_eval_va("olsrd");
}
