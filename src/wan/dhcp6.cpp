// The DHCPv6 client (prefix delegation) with its DUID and event script, the
// DHCPv6 server and radvd for the LAN.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lan/lan.h"
#include "platform/conffile.h"
#include "platform/dns.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/ipv6.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

// The DUID file: its length 10 in this host's byte order, then a DUID of
// type 3 (link-layer address) for an Ethernet (1) address.
void write_duid(const char *path, const std::string &mac)
{
	unsigned char m[6];
	// The old file goes first, so an address that fails the check below leaves no DUID file at all
	// rather than one made from an earlier MAC.
	unlink(path);
	if (!valid_mac(mac) || sscanf(mac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4],
				      &m[5]) != 6) {
		qv_loginfo("ipv6", "no DUID in %s: \"%s\" is no MAC address", path, log_safe(mac).c_str());
		return;
	}
	// The file comes to 12 bytes: 2 for this length, 4 for the type and hardware words, 6 for the
	// MAC. The length counts the last two parts only.
	uint16_t len = 10;
	std::string duid(reinterpret_cast<const char *>(&len), sizeof len);
	// The explicit 4 is needed because the literal starts with a NUL byte; built from the bare
	// pointer, the string would be empty.
	duid += std::string("\0\3\0\1", 4);
	duid.append(reinterpret_cast<const char *>(m), sizeof m);
	buf_to_file(path, duid);
}

bool is_hex_pairs(const std::string &text)
{
	if (text.empty() || text.size() % 2)
		return false;
	return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "send raw-option N aa:bb:...;" from a setting of hexadecimal text.
void raw_option_hex(conf_file &f, int option, const char *key)
{
	std::string hex = nvram_safe_get(key);
	if (hex.empty())
		return;
	if (!is_hex_pairs(hex)) {
		qv_loginfo("dhcp6c", "%s \"%s\" is no hexadecimal text, left out", key, log_safe(hex).c_str());
		return;
	}
	// "000b11" becomes "00:0b:11". Reading hex[i + 1] stays in range because is_hex_pairs has
	// refused text of odd length.
	std::string pairs;
	for (size_t i = 0; i < hex.size(); i += 2)
		pairs += qv_sprintf("%s%c%c", i ? ":" : "", hex[i], hex[i + 1]);
	f.line("send raw-option %d %s;\n", option, pairs.c_str());
}

// The option's bytes: its length in two bytes, then the text's bytes.
std::string length_and_bytes(const std::string &text)
{
	// "abc" gives "00:03:61:62:63". Two bytes hold lengths up to 65535, which is why the callers
	// test for 0xffff first. The loop takes unsigned char so that bytes from 0x80 up print as two
	// digits and are not sign-extended.
	std::string out = qv_sprintf("%02X:%02X", (unsigned)(text.size() >> 8) & 0xff, (unsigned)text.size() & 0xff);
	for (unsigned char c : text)
		out += qv_sprintf(":%02X", c);
	return out;
}

// std::stoi throws on text that does not begin with a number, so this relies on ipv6_prefix_len
// giving digits whatever the setting holds.
int pd_prefix_len()
{
	return std::stoi(ipv6_prefix_len("ipv6_pf_len"));
}

bool write_dhcp6c_conf(const std::string &face)
{
	conf_file f("/tmp/dhcp6c.conf");
	if (!f)
		return false;
	f.line("interface %s {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n"
	       " script \"/sbin/dhcp6c-state\";\n",
	       face.c_str());
	if (nvram_match("wan_proto", "dhcp_auth")) {
		f.line("send raw-option 6 00:0b:00:11:00:17:00:18;\n");
		raw_option_hex(f, 11, "dhcp6c_authentication");
		raw_option_hex(f, 1, "dhcp6c_clientid");
		std::string vendor = nvram_safe_get("dhcp6c_vendorclass");
		if (!vendor.empty() && vendor.size() <= 0xffff)
			f.line("send raw-option 16 00:00:04:0e:%s;\n", length_and_bytes(vendor).c_str());
		std::string user = nvram_safe_get("dhcp6c_userclass");
		if (!user.empty() && user.size() <= 0xffff)
			f.line("send raw-option 15 %s;\n", length_and_bytes(user).c_str());
	}
	int len = pd_prefix_len();
	f.line("};\nid-assoc pd 0 {\nprefix ::/%d infinity;\n", len);
	std::vector<std::string> lans = { "br0" };
	if (!nvram_matchi("dhcp6c_custom", 0))
		lans = word_list(nvram_safe_get("dnsipv6_interfaces").substr(0, 127), 32);
	// Counts only the interfaces written: when the second of three names is refused, the other two
	// still get the ids 0 and 1.
	int sla = 0;
	for (const std::string &lan : lans) {
		if (!valid_ifname(lan)) {
			qv_loginfo("dhcp6c", "dnsipv6_interfaces: \"%s\" is no interface name, left out", log_safe(lan).c_str());
			continue;
		}
		// sla-len is the number of bits between the delegated prefix and a /64 for the LAN: 8 for
		// a /56, 16 for a /48. A delegation of /64 or longer leaves no bits for it, hence 0.
		f.line(" prefix-interface %s {\n  sla-id %d;\n  sla-len %d;\n };\n", lan.c_str(), sla++,
		       len < 64 ? 64 - len : 0);
	}
	f.line("};\nid-assoc na 0 { };\n");
	return true;
}

// The words of a list the DHCPv6 client handed over that are of the kind,
// blank-separated; the others are logged and left out.  A domain may end
// in the root's '.'.
std::string checked_list(const char *var, const char *value, value_kind kind)
{
	std::string out;
	// A variable missing from the environment arrives as a null pointer and counts as an empty
	// list. Each word is a copy, since the root's dot is cut from it: "example.com." is stored as
	// "example.com", while a lone "." is left whole for the check to judge.
	for (std::string w : word_list(value ? value : "", 256)) {
		if (kind == value_kind::domain && w.size() > 1 && w.back() == '.')
			w.pop_back();
		if (!valid_value(kind, w)) {
			qv_loginfo("dhcp6c", "%s: \"%s\" is not %s, left out", var, log_safe(w).c_str(), value_kind_name(kind));
			continue;
		}
		if (!out.empty())
			out += ' ';
		out += w;
	}
	return out;
}

// Sets key to value, or unsets it for an empty value; true when that
// changed the setting.
bool update_setting(const char *key, const std::string &value)
{
	// An unset key that stays unset is no change. The result matters to dhcp6c_state_main, which
	// restarts services on true.
	if (value.empty()) {
		if (!nvram_exists(key))
			return false;
		nvram_unset(key);
		return true;
	}
	if (nvram_exists(key) && nvram_safe_get(key) == value)
		return false;
	nvram_set(key, value);
	return true;
}

// The network of the address: its first n bits.
std::string network_of(const std::string &addr, int n)
{
	in6_addr a;
	// Text that is no IPv6 address, the empty string included, gives "", and dhcp6c_state_main
	// then leaves ipv6_prefix alone.
	if (inet_pton(AF_INET6, addr.c_str(), &a) != 1)
		return "";
	// Clears every bit from n on, the highest bit of each byte first. With n = 56,
	// 2001:db8:1:2ff::1 becomes 2001:db8:1:200::. For n up to 64 the text ends in "::", the form
	// pool_range requires.
	for (int bit = n; bit < 128; bit++)
		a.s6_addr[bit / 8] &= (unsigned char)~(0x80 >> (bit % 8));
	char buf[INET6_ADDRSTRLEN];
	return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? buf : "";
}

std::vector<std::string> ipv6_servers(int family)
{
	std::vector<std::string> out;
	for (const std::string &s : get_dns_list(family))
		if (valid_ipv6(s))
			out.push_back(s);
	return out;
}

// The pool's range inside the LAN prefix: prefix1000 to prefixffff, which
// are addresses only when the prefix text ends in "::".
bool pool_range(const std::string &prefix, std::string &from, std::string &to)
{
	// For "2001:db8:1:200::" the range is 2001:db8:1:200::1000 to 2001:db8:1:200::ffff. Both
	// strings are filled in even when the result is false, so a caller must test the result before
	// using them.
	from = prefix + "1000";
	to = prefix + "ffff";
	return valid_ipv6(prefix) && prefix.size() >= 2 && prefix.compare(prefix.size() - 2, 2, "::") == 0 &&
	       valid_ipv6(from) && valid_ipv6(to);
}

bool write_dhcp6s_conf(const std::string &lan)
{
	conf_file f("/tmp/dhcp6s.conf");
	if (!f)
		return false;
	f.line("option refreshtime %d;\n", 900);
	std::vector<std::string> servers;
	// With dnsmasq on, clients are given the router's own LAN address as their server; if the
	// interface has no IPv6 address yet, the option is left out.
	if (nvram_matchi("dnsmasq_enable", 1)) {
		std::string own = getifaddr(lan.c_str(), AF_INET6);
		if (!own.empty())
			servers.push_back(own);
	} else {
		servers = ipv6_servers(DNS_ALL);
	}
	if (!servers.empty()) {
		std::string list;
		for (const std::string &s : servers)
			list += " " + s;
		f.line("option domain-name-servers%s;\n", list.c_str());
	}
	// The names are placed between double quotes in the file, so the setting is checked again here
	// even though dhcp6c_state_main stores checked words.
	std::string domains = checked_list("ipv6_get_domain", nvram_safe_get("ipv6_get_domain").c_str(), value_kind::domain);
	// One domain to a line: the server's grammar takes one name per option.
	for (const std::string &d : word_list(domains, 256))
		f.line("option domain-name \"%s\";\n", d.c_str());
	f.line("\ninterface %s {\n", lan.c_str());
	std::string from, to;
	std::string prefix = nvram_safe_get("ipv6_prefix");
	bool pool = nvram_matchi("dhcp6s_seq_ips", 1);
	if (pool && !pool_range(prefix, from, to)) {
		qv_loginfo("dhcp6s", "ipv6_prefix \"%s\" is no prefix ending in \"::\": no address pool",
			   log_safe(prefix).c_str());
		pool = false;
	}
	// With a pool, the interface block refers to pool1 and is closed before the pool's own block
	// opens. Without one, it is closed at once and no address range is offered.
	if (pool)
		f.line("\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\npool pool1 {\n \t range %s to %s;\n};\n",
		       from.c_str(), to.c_str());
	else
		f.line("\tallow rapid-commit;\n};\n");
	std::string hosts = nvram_safe_get("dhcp6s_hosts");
	// This text lands after the last closing brace, so it has to consist of complete top-level
	// statements. It goes through raw, not line, so a '%' in it is not taken as a format.
	if (!hosts.empty()) {
		f.raw("\n");
		f.raw(hosts);
		f.raw("\n");
	}
	return true;
}

// `managed` sets two flags in opposite directions: when DHCPv6 hands out addresses, AdvManagedFlag
// is on and AdvAutonomous off, so that clients do not also form their own addresses from the
// prefix.
bool write_radvd_conf(bool managed)
{
	std::string typ = nvram_safe_get("ipv6_typ");
	int mtu = ipv6_mtu(typ == "ipv6native" ? 0 : 20);
	std::string lan = ifname_setting("lan_ifname");
	if (lan.empty()) {
		qv_loginfo("radvd", "no LAN interface: radvd not started");
		return false;
	}
	std::string prefix = typ == "ipv6to4" ? "0:0:0:1::" : nvram_safe_get("ipv6_prefix");
	// radvd treats "::/64" specially and advertises the prefixes of the interface's own addresses.
	if (prefix.empty())
		prefix = "::";
	if (!valid_ipv6(prefix)) {
		qv_loginfo("radvd", "ipv6_prefix \"%s\" is no IPv6 prefix, left out", log_safe(prefix).c_str());
		prefix = "::";
	}
	std::string base6to4;
	if (typ == "ipv6to4") {
		std::string face = safe_get_wan_face();
		if (valid_ifname(face))
			base6to4 = face;
	}
	conf_file f("/tmp/radvd.conf");
	if (!f)
		return false;
	f.line("interface %s\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n"
	       " MaxRtrAdvInterval 10;\n AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n"
	       " AdvLinkMTU %d;\n prefix %s/64 \n {\n  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n"
	       "  AdvPreferredLifetime 20;\n",
	       lan.c_str(), managed ? "on" : "off", mtu, prefix.c_str(), managed ? "off" : "on");
	if (!base6to4.empty())
		f.line("  Base6to4Interface %s;\n", base6to4.c_str());
	f.line(" };\n");
	// radvd takes three addresses to an RDNSS block.
	std::vector<std::string> servers = ipv6_servers(DNS_IPV6);
	// Five servers make one block of three and one of two; an empty list writes no RDNSS line.
	for (size_t i = 0; i < servers.size(); i += 3) {
		std::string list;
		for (size_t k = i; k < servers.size() && k < i + 3; k++)
			list += " " + servers[k];
		f.line(" RDNSS%s{};\n", list.c_str());
	}
	f.line("};\n");
	return true;
}

}

int start_dhcp6c()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6pd"))
		return 0;
	// Values of the previous lease are dropped before the client starts. With the keys gone,
	// update_setting reports a change even when the same prefix comes back, so dhcp6c_state_main
	// restarts the LAN services.
	nvram_unset("ipv6_prefix");
	nvram_unset("ipv6_rtr_addr");
	nvram_unset("ipv6_get_dns");
	std::string mac = get_lan_macaddr();
	write_duid("/var/dhcp6c_duid", mac.empty() ? nvram_safe_get("et0macaddr_safe") : mac);
	std::string face = safe_get_wan_face();
	if (!valid_ifname(face)) {
		qv_loginfo("dhcp6c", "no WAN interface: dhcp6c not started");
		return 0;
	}
	if (nvram_matchi("dhcp6c_custom", 1)) {
		if (nvram_exists("dhcp6c_conf"))
			writenvram("dhcp6c_conf", "/tmp/dhcp6c.conf");
	} else {
		write_dhcp6c_conf(face);
	}
	if (nvram_match("wan_priority", "1") && isvlan(face.c_str()))
		apply_vlan_priority(face);
	if (nvram_match("dhcp6c_norelease", "1"))
		log_eval_va("dhcp6c", "-n", "-c", "/tmp/dhcp6c.conf", "-T", "LL", face);
	else
		log_eval_va("dhcp6c", "-c", "/tmp/dhcp6c.conf", "-T", "LL", face);
	return 0;
}

// Runs as the script named in the generated dhcp6c.conf. It reads the LAN address from the
// interface and the servers and names from the environment, then stores them as settings for radvd
// and dhcp6s to be configured from.
int dhcp6c_state_main(int, char **)
{
	bool changed = false;
	std::string lan = ifname_setting("lan_ifname");
	changed |= update_setting("ipv6_rtr_addr", lan.empty() ? "" : getifaddr(lan.c_str(), AF_INET6));
	// Reads back the address stored just above, so the two steps cannot be swapped. ipv6_prefix is
	// therefore the network of the LAN address, cut to the delegated length.
	std::string net = network_of(nvram_safe_get("ipv6_rtr_addr"), pd_prefix_len());
	if (!net.empty())
		changed |= update_setting("ipv6_prefix", net);
	struct {
		const char *key, *var;
		value_kind kind;
	} lists[] = {
		{ "ipv6_get_dns", "new_domain_name_servers", value_kind::ipv6 },
		{ "ipv6_get_domain", "new_domain_name", value_kind::domain },
		{ "ipv6_get_sip_name", "new_sip_name", value_kind::domain },
		{ "ipv6_get_sip_servers", "new_sip_servers", value_kind::ipv6 },
	};
	// `|=` does not short-circuit, so each setting is updated even after an earlier one has
	// changed. A variable that is absent unsets its setting.
	for (const auto &l : lists)
		changed |= update_setting(l.key, checked_list(l.var, getenv(l.var), l.kind));
	// An event that alters nothing leaves the daemons running. Otherwise both are started after
	// the settings are stored, since their start functions read ipv6_prefix and the DNS data
	// again.
	if (changed) {
		dns_to_resolv();
		stop_radvd();
		start_radvd();
		stop_dhcp6s();
		start_dhcp6s();
	}
	return 0;
}

int start_dhcp6s()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1))
		return 0;
	write_duid("/var/dhcp6s_duid", nvram_safe_get("lan_hwaddr"));
	std::string lan = ifname_setting("lan_ifname");
	if (lan.empty()) {
		qv_loginfo("dhcp6s", "no LAN interface: dhcp6s not started");
		return 0;
	}
	if (nvram_matchi("dhcp6s_custom", 1)) {
		if (nvram_exists("dhcp6s_conf"))
			writenvram("dhcp6s_conf", "/tmp/dhcp6s.conf");
	} else if (!write_dhcp6s_conf(lan)) {
		return 0;
	}
	log_eval_va("dhcp6s", "-c", "/tmp/dhcp6s.conf", lan);
	return 0;
}

int start_radvd()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
		stop_radvd();
		return 0;
	}
	// Addresses come from DHCPv6 only if the server is enabled and has either a pool or host
	// entries; otherwise clients are left to autoconfigure.
	bool managed = nvram_matchi("dhcp6s_enable", 1) &&
		       (nvram_matchi("dhcp6s_seq_ips", 1) || !nvram_safe_get("dhcp6s_hosts").empty());
	writeproc("/proc/sys/net/ipv6/conf/all/forwarding", "1");
	if (nvram_matchi("radvd_custom", 1)) {
		writenvram("radvd_conf", "/tmp/radvd.conf");
	} else if (!write_radvd_conf(managed)) {
		return 0;
	}
	// A reload is tried first, and radvd is launched only when reload_process returns nonzero. The
	// configuration must be in place before either.
	if (reload_process("radvd") != 0)
		log_eval_va("radvd", "-C", "/tmp/radvd.conf");
	return 0;
}
