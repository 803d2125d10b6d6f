// dnsmasq: the LAN's DNS forwarder and DHCP server.
//
// start_dnsmasq writes /tmp/dnsmasq.conf from the settings, line by line in
// a fixed order, and starts the daemon.  Values from the settings go into
// comma-separated dnsmasq options, so a value that would add a field or a
// line (a blank, a comma, a control character) is left out with a log line;
// the user's own block "dnsmasq_options" is copied as given.
#include "services/dnsmasq.h"
#include "platform/fd.h"

#include "platform/config.h"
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
#include "services/dnsmasq_lists.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char conf_path[] = "/tmp/dnsmasq.conf";
const char hosts_path[] = "/tmp/hosts";
const char lease_script[] = "/etc/lease_update.sh";
// dnsmasq reads a line of up to 1024 bytes with its line break; the tail of
// a longer one would be read as a line of its own.
constexpr size_t DNSMASQ_LINE_MAX = 1024;

// A number setting in [min, max]; `def` when it is unset or not one (logged).
long long number_or(const char *key, long long min, long long max, long long def)
{
	// The text that nvram_number_get lets through is parsed again with the same bounds. The result
	// is dereferenced unchecked, so both calls must keep the same min and max.
	std::string v = nvram_number_get(key, min, max, "dnsmasq");
	return v.empty() ? def : *number_value(v, min, max);
}

// A setting of a kind; "" (logged) when it is not of it.
std::string typed(const char *key, value_kind kind)
{
	return nvram_typed_get(key, kind, "dnsmasq");
}

// One field of a dnsmasq option or hosts line: not empty, no blank, no
// control character, and no comma unless the value is a list by design.
bool field_ok(std::string_view v, bool commas = false)
{
	if (v.empty())
		return false;
	// The bytes are compared unsigned: where plain char is signed, UTF-8 bytes from 0x80 up would
	// be negative and fail the test meant for blanks and control characters.
	for (unsigned char c : v) {
		if (c <= ' ' || c == 0x7f || (c == ',' && !commas))
			return false;
	}
	return true;
}

bool all_digits(std::string_view v)
{
	return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}

// Checks the named values; logs the first one that is not a single field.
bool fields_ok(const char *what, std::initializer_list<std::string_view> values)
{
	for (std::string_view v : values) {
		if (!field_ok(v)) {
			qv_loginfo("dnsmasq", "%s skipped: a value is empty or holds a blank, comma or control character", what);
			return false;
		}
	}
	return true;
}

bool addr_set(std::string_view v)
{
	return !v.empty() && v != "0.0.0.0";
}

uint32_t ip_number(std::string_view ip)
{
	return uint32_t(get_single_ip(ip, 0)) << 24 | uint32_t(get_single_ip(ip, 1)) << 16 |
	       uint32_t(get_single_ip(ip, 2)) << 8 | uint32_t(get_single_ip(ip, 3));
}

std::string ip_text(uint32_t n)
{
	return qv_sprintf("%u.%u.%u.%u", n >> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
}

// The words of a list, each cut to size - 1 bytes.
std::vector<std::string> words(std::string_view list, size_t size, const char *delims = " ")
{
	std::vector<std::string> out;
	// The copy gives the C-style iterator a terminated string, which a string_view does not
	// promise. It has to live as long as the loop, since p walks through it.
	std::string text(list);
	std::vector<char> word(size);
	for (const char *p = foreach_first(text.c_str(), word.data(), delims, size); p;
	     p = foreach_last(p, word.data(), delims, size))
		out.emplace_back(word.data());
	return out;
}

// The head of an option followed by items joined with commas.
struct item_line {
	std::string text;
	// Length of the bare option. Text longer than this already holds an item, so the next one
	// needs a comma: "interface=" has a head of 10, takes br0 without a comma and then br1 as
	// ",br1".
	size_t head;

	explicit item_line(std::string_view h) : text(h), head(h.size()) {}
	void add(std::string_view item, const char *what, bool list = false)
	{
		// An empty item is passed over without a log line, so callers can add optional settings
		// and lookups without testing them first.
		if (item.empty())
			return;
		if (!field_ok(item, list)) {
			qv_loginfo("dnsmasq", "%s skipped: it holds a blank, comma or control character", what);
			return;
		}
		if (text.size() > head)
			text += ',';
		text += item;
	}
	// The items of a comma list setting, each of its kind.
	void add_each(std::string_view list, const char *what, value_kind kind)
	{
		// Items are checked one at a time, so a bad one costs only itself and the rest of the list
		// still gets onto the line.
		for (const std::string &item : word_list(list, 256, ",")) {
			if (valid_value(kind, item))
				add(item, what);
			else
				qv_loginfo("dnsmasq", "%s: \"%s\" is not %s, left out", what, log_safe(item).c_str(),
					   value_kind_name(kind));
		}
	}
};

// One further DHCP network beside the LAN. Its state is tested in two ways: write_listen skips a
// network only when it is "Off", while a range and a gateway need exactly "On". Both need an
// address and a netmask that passed their checks.
struct mdhcpd_entry {
	std::string ifname, state, first, count, lease, ipaddr, netmask;
	bool has_net() const { return !ipaddr.empty() && !netmask.empty(); }
	bool enabled() const { return state == "On" && has_net(); }
};

std::vector<mdhcpd_entry> mdhcpd_entries()
{
	std::vector<mdhcpd_entry> list;
	if (!nvram_exists("mdhcpd_count"))
		return list;
	int n = nvram_geti("mdhcpd_count");
	for (int i = 0; i < n; i++) {
		// The braces fill the members in their declared order, so fields 0 to 4 must match ifname,
		// state, first, count and lease. If mdhcpd_count is larger than the list, the surplus
		// entries have an empty ifname, hence no network, and the writers pass over them.
		mdhcpd_entry e{get_mdhcpd_field(0, i), get_mdhcpd_field(1, i), get_mdhcpd_field(2, i),
			       get_mdhcpd_field(3, i), get_mdhcpd_field(4, i), "", ""};
		if (!e.ifname.empty()) {
			e.ipaddr = nvram_typed_get(e.ifname + "_ipaddr", value_kind::ipv4, "dnsmasq");
			e.netmask = nvram_typed_get(e.ifname + "_netmask", value_kind::netmask, "dnsmasq");
		}
		list.push_back(std::move(e));
	}
	return list;
}

void write_listen(conf_file &f, const std::vector<mdhcpd_entry> &mdhcpd)
{
	bool pptpd = nvram_matchi("pptpd_enable", 1);
	bool ipv6 = nvram_matchi("ipv6_enable", 1);
	std::string lan = typed("lan_ifname", value_kind::ifname);
	std::string wan = safe_get_wan_face();
	// The other interfaces that have an address of their own.
	auto side_networks = [&](item_line &l, bool by_address) {
		for (const std::string &ifname : words(getIfLists(), 80)) {
			// The WAN interface is left out so that dnsmasq is not told to listen there. The LAN
			// is left out because the branches below add it themselves, subject to
			// dns_serves_lan().
			if (ifname == wan || ifname == lan)
				continue;
			std::string ip = nvram_typed_get(ifname + "_ipaddr", value_kind::ipv4, "dnsmasq");
			if (addr_set(ip))
				l.add(by_address ? std::string_view(ip) : std::string_view(ifname), "listen interface");
		}
	};

	bool hotspot = nvram_matchi("hotss_enable", 1);
	bool chilli = nvram_matchi("chilli_enable", 1);
	// A hotspot or chilli picks "interface=" even when pptpd is on; pptpd without either of them
	// picks "listen-address=".
	item_line l(hotspot || chilli || !pptpd ? "interface=" : "listen-address=");
	if (hotspot || chilli) {
		// With both switches on, the hotspot's interface is taken and chilli's is not read. The
		// LAN is added after it only when it is a different interface, so that no name appears
		// twice.
		std::string hs = typed(hotspot ? "hotss_interface" : "chilli_interface", value_kind::ifname);
		l.add(hs, "hotspot interface");
		if (dns_serves_lan() && lan != hs)
			l.add(lan, "lan_ifname");
	} else if (pptpd) {
		// With "interface=" dnsmasq serves the loopback by itself, but with only "listen-address="
		// it does not, so the router's own lookups need this entry.
		l.add("127.0.0.1", "loopback");
		if (dns_serves_lan()) {
			l.add(typed("lan_ipaddr", value_kind::ipv4), "lan_ipaddr");
			if (ipv6)
				l.add(getifaddr_any(lan.c_str(), AF_INET6), "LAN IPv6 address");
		}
		side_networks(l, true);
		if (nvram_exists("dnsmasq_addlisten"))
			l.add_each(nvram_safe_get("dnsmasq_addlisten"), "dnsmasq_addlisten", value_kind::ipv4);
	} else {
		if (dns_serves_lan())
			l.add(lan, "lan_ifname");
		side_networks(l, false);
		if (nvram_exists("dnsmasq_addif"))
			l.add_each(nvram_safe_get("dnsmasq_addif"), "dnsmasq_addif", value_kind::ifname);
		if (nvram_exists("dnsmasq_addifvpn"))
			l.add_each(nvram_safe_get("dnsmasq_addifvpn"), "dnsmasq_addifvpn", value_kind::ifname);
	}
	for (const mdhcpd_entry &e : mdhcpd) {
		if (e.state == "Off" || !e.has_net())
			continue;
		if (pptpd) {
			l.add(e.ipaddr, "mdhcpd address");
			if (ipv6)
				l.add(getifaddr_any(e.ifname.c_str(), AF_INET6), "mdhcpd IPv6 address");
		} else {
			l.add(e.ifname, "mdhcpd interface");
		}
	}
	f.line("%s\n", l.text.c_str());
}

void write_ipv6(conf_file &f)
{
	const char *mode = nvram_geti("dnsipv6_rastate") != 0 ? "slaac" : "ra-stateless";
	std::string lease = nvram_match("dnsipv6_leasetime", "0")
		? std::string("infinite") : nvram_safe_get("dnsipv6_leasetime") + "m";
	std::string start = nvram_safe_get("dnsipv6_range_start");
	std::string end = nvram_safe_get("dnsipv6_range_end");
	std::string ralife = nvram_safe_get("dnsipv6_ralifetime");
	for (const std::string &ifname : words(nvram_safe_get("dnsipv6_interfaces"), 32)) {
		// A bad value drops both lines of this interface and the loop goes on with the next. The
		// router lifetime may be empty, so it is checked only when it is set.
		if (!fields_ok("IPv6 range", {start, end, ifname, lease}) ||
		    (!ralife.empty() && !fields_ok("IPv6 RA lifetime", {ralife})))
			continue;
		// The "::" ends hold only the host part; "constructor:" makes dnsmasq take the prefix from
		// the interface's own address. A range from 100 to 1ff on br0 with a lease of 1440 and
		// dnsipv6_rastate 0 gives
		// "dhcp-range=::100,::1ff,constructor:br0,ra-names,ra-stateless,1440m".
		f.line("dhcp-range=::%s,::%s,constructor:%s,ra-names,%s,%s\n", start.c_str(), end.c_str(),
		       ifname.c_str(), mode, lease.c_str());
		f.line("ra-param=%s%s%s\n", ifname.c_str(), ",10,", ralife.c_str());
	}
	f.line("enable-ra\n");
	f.line("quiet-dhcp6\n");
	f.line("quiet-ra\n");
}

void write_domain(conf_file &f)
{
	std::string domain;
	if (nvram_match("dhcp_domain", "wan")) {
		domain = typed("wan_domain", value_kind::domain);
		// wan_get_domain is read only when wan_domain is unset or is no valid domain. If neither
		// gives one, no domain line is written.
		if (domain.empty())
			domain = typed("wan_get_domain", value_kind::domain);
	} else {
		domain = typed("lan_domain", value_kind::domain);
	}
	if (!domain.empty())
		f.line("domain=%s\n", domain.c_str());
}

// The upstream servers handed to the clients when dnsmasq does no DNS.
void write_dns_servers(conf_file &f)
{
	std::vector<std::string> servers = get_dns_list(DNS_ALL);
	if (servers.empty())
		return;
	std::string v6, v4;
	for (const std::string &s : servers) {
		bool is6 = s.find(':') != std::string::npos;
		std::string &text = is6 ? v6 : v4;
		std::string item = is6 ? ",[" + s + "]" : "," + s;
		if (text.size() + item.size() <= 255)	// whole addresses only
			text += item;
	}
	if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
		f.line("dhcp-option=option6:dns-server%s\n", v6.c_str());
	f.line("dhcp-option=option:dns-server%s\n", v4.c_str());
}

void write_range(conf_file &f, const std::string &ifname, uint32_t first, uint32_t last,
		 const std::string &netmask, const std::string &lease)
{
	// typed() gives "" for a netmask that is unset or invalid, so this check is also what keeps a
	// network without a usable mask from getting a range.
	if (!fields_ok("DHCP range", {ifname, netmask}))
		return;
	// The line adds the unit "m" to the lease time, so the setting must be bare minutes: "1440"
	// becomes "1440m", while a value with a unit of its own is refused.
	if (!all_digits(lease)) {
		qv_loginfo("dnsmasq", "DHCP range of %s skipped: the lease time is not a number of minutes", ifname.c_str());
		return;
	}
	f.line("dhcp-range=%s,%s,%s,%s,%sm\n", ifname.c_str(), ip_text(first).c_str(), ip_text(last).c_str(),
	       netmask.c_str(), lease.c_str());
}

void write_static_leases(conf_file &f, bool leases_changed)
{
	int n = nvram_geti("static_leasenum");
	std::vector<std::string> entries = words(nvram_safe_get("static_leases"), 256);
	bool first = true;
	// Both limits count: entries beyond static_leasenum are ignored, and a count larger than the
	// list ends at the last entry.
	for (int i = 0; i < n && size_t(i) < entries.size(); i++) {
		std::string mac = getentrybyidx_d(entries[i], 0, "=").value_or("");
		std::string name = getentrybyidx_d(entries[i], 1, "=").value_or("");
		std::string ip = getentrybyidx_d(entries[i], 2, "=").value_or("");
		std::string time = getentrybyidx_d(entries[i], 3, "=").value_or("");
		if (mac.empty() || name.empty() || ip.empty())
			continue;
		if (!valid_mac(mac) || !valid_hostname(name) || !valid_ipv4(ip)) {
			qv_loginfo("dnsmasq", "static lease \"%s\" skipped: not a MAC address, host name and IPv4 address",
				   log_safe(entries[i]).c_str());
			continue;
		}
		if (!time.empty() && !all_digits(time)) {
			qv_loginfo("dnsmasq", "static lease skipped: the lease time is not a number of minutes");
			continue;
		}
		if (first)
			write_hosts_file();
		// The first valid lease has rebuilt the hosts file, which deletes the old one. Rebuilding
		// it again would lose the names appended since, and with no valid lease at all the
		// existing file is left alone.
		first = false;
		std::string lease = time.empty() ? std::string("infinite") : time + "m";
		f.line("dhcp-host=%s,%s,%s,%s\n", mac.c_str(), name.c_str(), ip.c_str(), lease.c_str());
		// After a change of the static leases, a lease stored for this address may belong to
		// another client, so the stored copy is dropped.
		std::string key = "dnsmasq_lease_" + ip;
		if (leases_changed && nvram_exists(key))
			nvram_unset(key);
		append_hosts_entry(name, ip, true);
	}
}

void write_dhcp(conf_file &f, const std::vector<mdhcpd_entry> &mdhcpd, bool lan_dhcp, bool jffs_leases,
		bool leases_changed)
{
	// With leases kept in nvram, dnsmasq writes no lease file and reports each change to the
	// script instead; jffs_leases then has no effect.
	if (nvram_matchi("dhcpd_usenvram", 1)) {
		f.line("leasefile-ro\n");
		f.line("dhcp-script=%s\n", lease_script);
	} else {
		f.line("dhcp-leasefile=%s\n", jffs_leases ? "/jffs/dnsmasq.leases" : "/tmp/dnsmasq.leases");
	}

	// The limit is the sum of what can be leased: 50 LAN addresses, 3 static leases and an enabled
	// network of 20 give 73. Static leases count only when the LAN itself is served.
	int max = lan_dhcp ? nvram_geti("dhcp_num") + nvram_geti("static_leasenum") : 0;
	for (const mdhcpd_entry &e : mdhcpd) {
		if (e.enabled())
			max += atoi(e.count.c_str());
	}
	f.line("dhcp-lease-max=%d\n", max);

	std::string lan = typed("lan_ifname", value_kind::ifname);
	std::string lan_ip = typed("lan_ipaddr", value_kind::ipv4);
	// dnsmasq tags a request with the interface it came in on, so naming the interface here gives
	// the clients of each network that network's own address as router, which is option 3.
	if (lan_dhcp && fields_ok("LAN gateway option", {lan, lan_ip}))
		f.line("dhcp-option=%s,3,%s\n", lan.c_str(), lan_ip.c_str());
	for (const mdhcpd_entry &e : mdhcpd) {
		if (e.enabled() && fields_ok("mdhcpd gateway option", {e.ifname, e.ipaddr}))
			f.line("dhcp-option=%s,3,%s\n", e.ifname.c_str(), e.ipaddr.c_str());
	}
	std::string wins = typed("wan_wins", value_kind::ipv4);
	if (addr_set(wins))
		f.line("dhcp-option=44,%s\n", wins.c_str());
	if (nvram_matchi("dns_dnsmasq", 0)) {
		// Port 0 turns off the DNS half of dnsmasq. Clients would otherwise be pointed at a router
		// that does not answer, so they are handed the upstream servers.
		f.line("port=0\n");
		write_dns_servers(f);
	}
	if (nvram_matchi("auth_dnsmasq", 1))
		f.line("dhcp-authoritative\n");

	if (lan_dhcp) {
		uint32_t start = ip_number(nvram_safe_get("dhcp_start"));
		write_range(f, lan, start, start + uint32_t(nvram_geti("dhcp_num")) - 1,
			    typed("lan_netmask", value_kind::netmask), nvram_safe_get("dhcp_lease"));
	}
	for (const mdhcpd_entry &e : mdhcpd) {
		if (!e.enabled())
			continue;
		int host = atoi(e.first.c_str());
		// atoi gives 0 for text that is no number, so the digits are checked before either result
		// is used. The first host fills a single octet, so it may not exceed 255.
		if (!all_digits(e.first) || host > 255 || !all_digits(e.count)) {
			qv_loginfo("dnsmasq", "DHCP range of %s skipped: its first host or size is not a number", e.ifname.c_str());
			continue;
		}
		uint32_t first = (ip_number(e.ipaddr) & ip_number(e.netmask) & 0xffffff00u) | uint32_t(host);
		write_range(f, e.ifname, first, first + uint32_t(atoi(e.count.c_str())) - 1, e.netmask, e.lease);
	}
	if (nvram_geti("static_leasenum") > 0)
		write_static_leases(f, leases_changed);
}

// A domain list of the data files: one name a line.
std::vector<std::string> domains(const char *list)
{
	return words(list, 256, "\n");
}

void write_servers(conf_file &f, const char *list)
{
	// A server line with a domain but no address makes dnsmasq answer for that domain from local
	// data only, so these names are not forwarded upstream.
	for (const std::string &name : domains(list))
		f.line("server=/%s/\n", name.c_str());
}

void write_config(conf_file &f, bool jffs_leases, bool leases_changed)
{
	// Read once and shared by the listen line and the DHCP part, so that both work from the same
	// networks.
	std::vector<mdhcpd_entry> mdhcpd = mdhcpd_entries();
	write_listen(f, mdhcpd);
	f.line("resolv-file=/tmp/resolv.dnsmasq\n");
	if (nvram_matchi("dnsmasq_strict", 1))
		f.line("strict-order\n");
	if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
		write_ipv6(f);
	write_domain(f);
	bool lan_dhcp = lan_dhcp_enabled();
	if (lan_dhcp || (nvram_exists("mdhcpd_count") && nvram_geti("mdhcpd_count") > 0))
		write_dhcp(f, mdhcpd, lan_dhcp, jffs_leases, leases_changed);

	f.line("bogus-priv\n");
	f.line("conf-file=/etc/rfc6761.conf\n");
	f.line("clear-on-reload\n");
	if (nvram_matchi("dnssec_proxy", 1))
		f.line("proxy-dnssec\n");
	if (nvram_matchi("dnsmasq_rc", 1))
		f.line("dhcp-rapid-commit\n");
	if (nvram_matchi("dnsmasq_no_dns_rebind", 1))
		f.line("stop-dns-rebind\n");
	if (nvram_matchi("dnsmasq_add_mac", 1))
		f.line("add-mac\n");
	// Option 252 is the address of a proxy autoconfiguration file. A lone line break is an empty
	// answer, which keeps Windows clients from asking for it again and again.
	f.line("dhcp-option=252,\"\\n\"\n");

	// A limit given in the user's own block takes the place of the setting, so the generated line
	// is written only when the block does not contain that option.
	std::string options = nvram_safe_get("dnsmasq_options");
	if (options.find("cache-size=") == std::string::npos)
		f.line("cache-size=%lld\n", number_or("dnsmasq_cachesize", 0, 100000, 1500));
	if (options.find("dns-forward-max=") == std::string::npos)
		f.line("dns-forward-max=%lld\n", number_or("dnsmasq_forward_max", 1, 100000, 150));
	if (nvram_matchi("dnsmasq_ms_telemetry", 1))
		write_servers(f, ms_telemetry_domains);
	if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
		write_servers(f, ubnt_telemetry_domains);
	if (nvram_matchi("dns_redirectdot", 1)) {
		// The names share one line, as in "address=/a/b/". With nothing after the last slash,
		// dnsmasq answers that these names do not exist.
		std::string line = "address=/";
		for (const std::string &name : domains(no_doh_domains))
			line.append(name).append("/");
		f.line("%s\n", line.c_str());
	}
	fwritenvram("dnsmasq_options", f.get());
}

// dnsmasq refuses its whole file for one line it cannot read, and the LAN
// is left without DHCP and DNS: each line its own check names (a line of
// the user's block, mostly) is left out, logged, until the rest parses.
void drop_refused_lines()
{
	const char check_out[] = "/tmp/dnsmasq.check";
	const char *const argv[] = { "dnsmasq", "--test", "-C", conf_path, nullptr };
	std::string where = std::string(" of ") + conf_path;
	// Each pass runs dnsmasq's own syntax check and removes at most one line, so a file with three
	// bad lines takes three removals and a fourth check that passes. The limit of 64 ends the loop
	// for a file that keeps failing.
	for (int tries = 0; tries < 64 && _evalpid(argv, check_out, 10, nullptr) != 0; tries++) {
		std::string out = file_to_string(check_out);
		size_t at = out.find(" at line ");
		long n = at == std::string::npos ? 0 : strtol(out.c_str() + at + 9, nullptr, 10);
		// The message must name the generated file itself. The configuration includes another
		// file, and a line number from there would delete an innocent line here.
		size_t of = out.find(where, at);
		std::optional<std::string> conf = file_text(conf_path);
		if (n <= 0 || of == std::string::npos || !conf) {
			qv_loginfo("dnsmasq", "dnsmasq refuses %s: %s", conf_path, log_safe(out).c_str());
			break;
		}
		std::string &text = *conf;
		size_t start = 0;
		// Steps over n - 1 line breaks to reach the start of line n; for n = 1 it stays at 0. If
		// the file has fewer lines, start ends up at the end of the text and there is nothing to
		// remove.
		for (long i = 1; i < n && start < text.size(); i++) {
			size_t nl = text.find('\n', start);
			start = nl == std::string::npos ? text.size() : nl + 1;
		}
		if (start >= text.size())
			break;
		size_t end = text.find('\n', start);
		end = end == std::string::npos ? text.size() : end + 1;
		qv_loginfo("dnsmasq", "line %ld of %s left out, dnsmasq refuses it: %s", n, conf_path,
			   log_safe(std::string_view(text).substr(start, end - start)).c_str());
		text.erase(start, end - start);
		// Declared inside the loop, so the rewritten file is finished with before the next pass
		// checks it.
		conf_file f(conf_path);
		f.raw(text);
	}
	unlink(check_out);
}

bool jffs_leases_usable()
{
	if (!jffs_mounted() || !nvram_matchi("dhcpd_usejffs", 1))
		return false;
	// Opening for append, with creation, tests that the file can be written and leaves the leases
	// already in it untouched. On failure the lease file goes to /tmp.
	int fd = open("/jffs/dnsmasq.leases", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

}

bool dns_serves_lan()
{
	// A DHCP forwarder normally takes dnsmasq off the LAN, but with dns_crypt on it still listens
	// there for DNS. lan_dhcp_enabled() has no such exception, so that combination gives names but
	// no leases.
	return nvram_geti("dhcpfwd_enable") == 0 || nvram_matchi("dns_crypt", 1);
}

bool lan_dhcp_enabled()
{
	return getWET().empty() && nvram_match("lan_proto", "dhcp") && nvram_geti("dhcpfwd_enable") == 0;
}

// The list is split afresh on each call. An index outside it or a missing field gives "", except
// for field 4, the lease time, which falls back to 3660 minutes.
std::string get_mdhcpd_field(int field, int index)
{
	std::vector<std::string> entries = words(nvram_safe_get("mdhcpd"), 128);
	if (index < 0 || size_t(index) >= entries.size())
		return "";
	std::optional<std::string> v = getentrybyidx(entries[index], field);
	if (field == 4 && (!v || v->empty()))
		return "3660";
	return v.value_or("");
}

int start_dnsmasq()
{
	// An unset switch counts as off: a LAN that leases addresses needs it.
	if (nvram_match("lan_proto", "dhcp") && nvram_geti("dnsmasq_enable") == 0) {
		// The switch is stored and not just assumed, so that whatever reads the setting later
		// agrees with the daemon that runs.
		nvram_seti("dnsmasq_enable", 1);
		nvram_async_commit();
	}
	if (!nvram_matchi("dnsmasq_enable", 1)) {
		stop_dnsmasq();
		return 0;
	}
	bool leases_changed = nvram_state_change("static_leases") != 0;
	update_timezone();
	bool jffs_leases = jffs_leases_usable();
	{
		// The block ends the life of f before drop_refused_lines() reads the same path and
		// rewrites it.
		conf_file f(conf_path);
		if (!f)
			return 0;
		f.set_line_max(DNSMASQ_LINE_MAX);
		write_config(f, jffs_leases, leases_changed);
	}
	drop_refused_lines();
	dns_to_resolv();
	chmod(lease_script, 0700);
	std::string path = getdefaultconfig("dnsmasq", "dnsmasq.conf");
	log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", path);
	return 0;
}

int stop_dnsmasq()
{
	if (stop_process("dnsmasq", "daemon"))
		unlink("/tmp/resolv.dnsmasq");
	return 0;
}

int restart_dnsmasq()
{
	// start_dnsmasq does not stop a running daemon when dnsmasq is enabled, so the old one has to
	// go here before the new settings can take effect.
	stop_dnsmasq();
	return start_dnsmasq();
}

int restart_dns_main(int, char **)
{
	restart_dnsmasq();
	return 0;
}

int start_dns_clear_resolv()
{
	// Calls stop_process directly, so /tmp/resolv.dnsmasq stays, unlike in stop_dnsmasq. The
	// single blank written below replaces the contents of resolv.conf and leaves no name server in
	// it.
	stop_process("dnsmasq", "daemon");
	conf_file f("/tmp/resolv.conf");
	if (f)
		f.raw(" ");
	return 0;
}

void write_hosts_file()
{
	// append_hosts_entry only adds to the file, so the old one must be deleted first or outdated
	// names would stay and block their new addresses.
	unlink(hosts_path);
	append_hosts_entry("localhost", "127.0.0.1", false);
	std::string name = nvram_safe_get("wan_hostname");
	if (name.empty())
		name = nvram_safe_get("router_name");
	if (name.empty())
		return;
	std::string ip = typed("lan_ipaddr", value_kind::ipv4);
	append_hosts_entry(name, ip, false);
	// The second call adds the name with the LAN domain, such as "router.lan" beside "router".
	// Without a domain it finds the plain name already in the file and adds nothing.
	append_hosts_entry(name, ip, true);
}

namespace {

bool hosts_has(const std::string &name)
{
	unique_file f(fopen(hosts_path, "re"));
	if (!f)
		return false;
	// Words are compared whole, and names of up to 99 bytes, the limit append_hosts_entry sets,
	// fit the buffer uncut. A missing file counts as not having the name.
	char word[128];
	while (fscanf(f.get(), "%127s", word) == 1) {
		if (name == word)
			return true;
	}
	return false;
}

}

// Adds one line per name, and the first address wins: a name already in the file is skipped, so a
// second static lease with the same host name does not change it. The domain is joined on before
// the length and duplicate checks, as "nas" and "nas.lan" are separate entries.
void append_hosts_entry(std::string_view name, std::string_view address, bool with_domain)
{
	if (name.empty() || address.empty())
		return;
	std::string entry(name);
	std::string domain = typed("lan_domain", value_kind::domain);
	if (with_domain && !domain.empty() && name != "localhost")
		entry += "." + domain;
	if (entry.size() > 99) {	// a cut name would be another name
		qv_loginfo("dnsmasq", "hosts entry \"%s\" skipped: longer than 99 bytes", log_safe(entry).c_str());
		return;
	}
	if (!fields_ok("hosts entry", {entry, address}) || hosts_has(entry))
		return;
	conf_file f(hosts_path, 0644, true);
	if (f)
		f.line("%.*s\t%s\n", int(address.size()), address.data(), entry.c_str());
}
