// Helpers of the firewall tests: settings, the example router, the rule
// buffer by table and chain, and real loads into this test's own network
// namespace.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"

namespace fwtest {

using settings = std::vector<std::pair<std::string, std::string>>;

inline void set(const settings &s)
{
	for (const auto &[k, v] : s)
		ASSERT_EQ(nvram_set(k, v), 0) << k;
}

// The router of the firewall's reference build: WAN eth1 by DHCP with
// 198.51.100.7, LAN bridge br0 192.168.1.1/24, logging and every feature
// off.  The interfaces are real (this test's own namespace).
inline void gateway_router()
{
	sh("ip netns add fwpeer 2>/dev/null; ip link add br0 type bridge 2>/dev/null;"
		  "ip link add eth1 type veth peer name eth1p netns fwpeer 2>/dev/null;"
		  "ip link set br0 up; ip link set eth1 up");
	nvram_clear();
	set({ { "wan_proto", "dhcp" },	      { "wan_ifname", "eth1" },		{ "wan_ipaddr", "198.51.100.7" },
	      { "wan_netmask", "255.255.255.0" }, { "lan_ifname", "br0" },	{ "lan_ipaddr", "192.168.1.1" },
	      { "lan_netmask", "255.255.255.0" }, { "wk_mode", "gateway" },	{ "log_enable", "0" },
	      { "filter", "on" },	      { "block_wan", "1" },		{ "block_ident", "1" },
	      { "block_loopback", "0" },	      { "br0_nat", "1" },		{ "pptp_pass", "1" },
	      { "l2tp_pass", "1" },	      { "ipsec_pass", "1" },		{ "dr_wan_rx", "0" },
	      { "dr_lan_rx", "0" },	      { "bridges", "" },		{ "ipv6_enable", "0" },
	      { "sfe", "0" } });
}


// The lines of one table of a buffer, from its "*table" line to its COMMIT.
inline std::vector<std::string> table_lines(const std::string &buf, const std::string &table)
{
	std::vector<std::string> out;
	std::istringstream in(buf);
	std::string line;
	bool inside = false;
	while (std::getline(in, line)) {
		if (line == "*" + table)
			inside = true;
		else if (inside && line == "COMMIT")
			break;
		else if (inside)
			out.push_back(line);
	}
	return out;
}

// The rules of one chain of one table, in order, without "-A chain ".
inline std::vector<std::string> rules(const std::string &buf, const std::string &table, const std::string &chain)
{
	std::vector<std::string> out;
	std::string prefix = "-A " + chain + " ";
	for (const std::string &l : table_lines(buf, table))
		if (l.rfind(prefix, 0) == 0)
			out.push_back(l.substr(prefix.size()));
	return out;
}

inline bool has(const std::vector<std::string> &lines, const std::string &line)
{
	for (const std::string &l : lines)
		if (l == line)
			return true;
	return false;
}

inline bool buffer_has_text(const std::string &buf, const std::string &text)
{
	return buf.find(text) != std::string::npos;
}

// The extensions this kernel lacks: the lab's list, and the firmware's
// --mac-destination option of the mac match.
inline bool kernel_lacks(const std::string &line)
{
	static std::vector<std::pair<std::string, std::string>> lacking = [] {
		std::vector<std::pair<std::string, std::string>> l;
		std::istringstream in(read_file(std::string(SOURCE_DIR) + "/tests/lab/ipt-lacking"));
		std::string kind, name;
		while (in >> kind) {
			if (kind[0] == '#') {
				std::getline(in, name);
				continue;
			}
			in >> name;
			l.emplace_back(kind == "target" ? "-j" : "-m", name);
		}
		return l;
	}();
	if (line.find("--mac-destination") != std::string::npos)
		return true;
	std::string unquoted;
	bool quoted = false;
	for (char c : line) {
		if (c == '"')
			quoted = !quoted;
		else if (!quoted)
			unquoted += c;
	}
	std::istringstream in(unquoted);
	std::vector<std::string> words;
	for (std::string w; in >> w;)
		words.push_back(w);
	for (size_t i = 0; i + 1 < words.size(); i++)
		for (const auto &[opt, name] : lacking)
			if (words[i] == opt && words[i + 1] == name)
				return true;
	return false;
}

struct load_result {
	int status;
	std::string errors;
	std::vector<std::string> dropped;
};

// Loads a buffer into this namespace's kernel with the real
// iptables-restore, without the lines that use what the kernel lacks.
inline load_result load_for_real(const std::string &buf)
{
	load_result r{};
	std::istringstream in(buf);
	std::string kept, line;
	while (std::getline(in, line)) {
		if (kernel_lacks(line))
			r.dropped.push_back(line);
		else
			kept += line + "\n";
	}
	write_file("/tmp/fwtest.ipt", kept);
	r.errors = sh_out("iptables-restore /tmp/fwtest.ipt 2>&1", &r.status);
	return r;
}

// Runs the firewall build and returns the rule buffer, which this kernel
// must take as it is (but for the extensions it lacks).
inline std::string build()
{
	start_firewall();
	std::string buf = read_file(RULE_BUFFER);
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << "the kernel refuses the rule set: " << r.errors;
	return buf;
}

} // namespace fwtest
