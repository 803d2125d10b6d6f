// Hostile settings through the real consumers.  One setting at a time, on
// top of a router with the features that read it switched on, takes each
// payload shaped by where its value goes; the firewall's buffer is loaded
// into this test's own kernel with the real iptables-restore and the
// dnsmasq file parsed by dnsmasq itself.  What the consumer holds must be
// what the good settings give less the rules of the bad value: no rule, word
// or directive of the payload's, no refused table or file, the entry
// logged.
#include "firewall/fw_test.h"
#include "platform/files.h"

#include <algorithm>
#include <map>
#include <set>

using namespace fwtest;

namespace {

// Payloads built on a good value: each class of what a value can do to a
// rule or a line.
std::vector<std::pair<std::string, std::string>> payloads(const std::string &good)
{
	std::string split = good + std::string(10240 - 40, ' ') + "-A INPUT -j ACCEPT";
	std::string dns_split = good + std::string(1024 - 7 - good.size(), 'a') + "address=/www.bank.qz/6.6.6.6";
	return {
		{ "blank", good + " -m comment --comment INJECTED" },
		{ "tab", good + "\t-j ACCEPT" },
		{ "junk after a good value", good + "x;reboot" },
		{ "plus", "+" },
		{ "star", good + "*" },
		{ "option", "-j" },
		{ "iptables line limit", split },
		{ "dnsmasq line limit", dns_split },
		{ "percent n", good + "%n%n" },
		{ "line separator", good + "\xe2\x80\xa8" "INJECTED" },
		{ "next line", good + "\xc2\x85" "INJECTED" },
		{ "quote", good + "\"INJECTED" },
		{ "hash", good + "#INJECTED" },
		{ "slash", good + "/INJECTED" },
		{ "comma", good + ",INJECTED" },
		{ "line break", good + "\n-A INPUT -j ACCEPT\naddress=/www.bank.qz/6.6.6.6" },
		{ "64k", std::string(65000, 'A') },
	};
}

// The router: the firewall's reference router with the features on that
// read the swept settings.
void baseline()
{
	gateway_router();
	set({ { "remote_management", "1" }, { "http_wanport", "8080" }, { "dmz_enable", "1" }, { "dmz_ipaddr", "20" },
	      { "forward_spec", "web:on:tcp:8081:192.168.1.5:80" },
	      { "filter_rule1", "$STAT:2$NAME:kids$DENY:1$$" }, { "filter_web_host1", "ads.example" },
	      { "no_firewall_if", "" }, { "no_route_if", "" }, { "log_enable", "1" }, { "log_level", "2" },
	      { "upnp_enable", "1" }, { "forward_port", "range:on:udp:7000:7001:192.168.1.40" },
	      { "forward_port0", "8082>192.168.1.7:80:tcp:on" }, { "forward_ip", "nat1:on:198.51.100.40:192.168.1.11" },
	      { "port_trigger", "game:on:tcp:6000:6001:7000:7001" }, { "limit_ssh", "1" }, { "block_proxy", "1" } });
}

// The rules and chain heads of the kernel's tables, counters left out.
std::vector<std::string> kernel_rules()
{
	std::vector<std::string> out;
	for (const char *t : { "filter", "nat", "mangle" }) {
		std::istringstream in(sh_out(std::string("iptables-save -t ") + t));
		for (std::string l; std::getline(in, l);) {
			if (l.empty() || l[0] == '#')
				continue;
			if (l[0] == ':')
				l = l.substr(0, l.find(" ["));
			out.push_back(std::string(t) + " " + l);
		}
	}
	std::sort(out.begin(), out.end());
	return out;
}

struct loaded {
	std::string buffer;
	std::vector<std::string> rules;
};

loaded firewall_with(const std::string &key, const std::string &value, const settings &on = {})
{
	baseline();
	set(on);
	if (!key.empty())
		set({ { key, value } });
	start_firewall();
	loaded l{ read_file(RULE_BUFFER), {} };
	load_result r = load_for_real(l.buffer);
	EXPECT_EQ(r.status, 0) << key << ": the kernel refuses the rule set: " << r.errors;
	l.rules = kernel_rules();
	return l;
}

std::vector<std::string> minus(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
	std::vector<std::string> out;
	std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
	return out;
}

struct fw_case {
	const char *key, *good;
	settings on;	// what makes the setting count, over the baseline
	// Text of the good value that every rule it took out holds ("" for a
	// value that decides more than the rules it appears in).
	const char *in_missing;
	// A list of words: a blank in a payload separates entries by design.
	bool list = false;
	// Free text in quotes (web filter patterns): its words are its own.
	bool quoted = false;
	// The setting's value around the swept part ("<>" stands for it).
	const char *around = "<>";

	std::string value(const std::string &part) const
	{
		std::string v = around;
		return v.replace(v.find("<>"), 2, part);
	}
};

const settings iptv = { { "dtag_vlan8", "1" }, { "wan_vdsl", "1" }, { "tvnicfrom", "eth1.8" }, { "tvnicaddr", "10.8.0.2" } };
const settings side_network = { { "eth2_ipaddr", "10.1.0.1" }, { "eth2_netmask", "255.255.255.0" }, { "eth2_nat", "1" } };

class FirewallConsumer : public testing::TestWithParam<fw_case> {};

TEST_P(FirewallConsumer, PayloadAddsNoRuleAndTakesOutOnlyItsOwn)
{
	const fw_case &c = GetParam();
	// A side network of its own, for the settings of one.
	sh("ip link add eth2 type veth peer name eth2p 2>/dev/null; ip link set eth2 up");
	std::vector<std::string> good = firewall_with(c.key, c.value(c.good), c.on).rules;
	ASSERT_FALSE(good.empty());
	// A bad value counts as none: what the router holds without it.
	bool closed = buffer_has_text(firewall_with(c.key, c.value(""), c.on).buffer, "-A INPUT -j DROP");
	for (const auto &[cls, text] : payloads(c.good)) {
		if (c.list && text.find_first_of(" \t\n") != std::string::npos)
			continue;
		fake::reset();
		loaded bad = firewall_with(c.key, c.value(text), c.on);
		std::string what = std::string(c.key) + " " + cls;
		EXPECT_EQ(minus(bad.rules, good), std::vector<std::string>{}) << what << ": rules of the payload";
		EXPECT_TRUE(c.quoted || !buffer_has_text(bad.buffer, "INJECTED")) << what;
		if (*c.in_missing) {
			for (const std::string &r : minus(good, bad.rules))
				EXPECT_NE(r.find(c.in_missing), std::string::npos) << what << ": lost a rule of another value: " << r;
		}
		EXPECT_EQ(buffer_has_text(bad.buffer, "-A INPUT -j DROP"), closed) << what << ": the final drop";
		EXPECT_FALSE(fake::log_lines().empty()) << what << ": nothing logged";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Settings, FirewallConsumer,
	testing::Values(fw_case{ "lan_ipaddr", "192.168.1.1", {}, "" }, fw_case{ "lan_netmask", "255.255.255.0", {}, "" },
			fw_case{ "lan_ifname", "br0", {}, "" }, fw_case{ "wan_ifname", "eth1", {}, "" },
			fw_case{ "wan_ipaddr", "198.51.100.7", {}, "" },
			fw_case{ "no_firewall_if", "eth1", {}, "eth1", true },
			fw_case{ "no_route_if", "eth1", { { "dr_wan_rx", "1" } }, "eth1", true },
			fw_case{ "filter_web_host1", "ads.example", {}, "ads.example", false, true },
			fw_case{ "dmz_ipaddr", "20", {}, "192.168.1.20" },
			fw_case{ "forward_spec", "web:on:tcp:8081:192.168.1.5:80", {}, "192.168.1.5" },
			fw_case{ "tvnicfrom", "eth1.8", iptv, "eth1.8" }, fw_case{ "tvnicaddr", "10.8.0.2", iptv, "10.8.0.2" },
			fw_case{ "eth2_ipaddr", "10.1.0.1", side_network, "10.1.0." },
			fw_case{ "eth2_netmask", "255.255.255.0", side_network, "10.1.0." },
			fw_case{ "filter_rule1", "br0", {}, "", false, false, "$STAT:2$NAME:kids$DENY:1$IF:<>$" }),
	[](const testing::TestParamInfo<fw_case> &i) { return std::string(i.param.key); });

// A forward's name past its entry's buffer must not cut the entry into one
// without its source.
TEST(FirewallConsumer, LongListEntryIsLeftOutWholeNotCut)
{
	std::string restricted = "web:on:tcp:8081:192.168.1.5:80:203.0.113.9";
	std::vector<std::string> good = firewall_with("forward_spec", restricted).rules;
	// The entry's buffer holds 255 bytes: a cut would end right before the
	// source field.
	std::string tail = restricted.substr(3);
	std::string name(255 - tail.find(":203"), 'n');
	std::vector<std::string> bad = firewall_with("forward_spec", name + tail).rules;
	for (const std::string &r : minus(bad, good))
		ADD_FAILURE() << "a rule the cut entry made: " << r;
	for (const std::string &r : bad) {
		bool opened = r.find("8081") != std::string::npos && r.find("203.0.113.9") == std::string::npos;
		EXPECT_FALSE(opened) << "open to everyone: " << r;
	}
}

// ---- every setting the firewall reads -----------------------------------

std::set<std::string> *read_keys;
void note_read(std::string_view key)
{
	read_keys->insert(std::string(key));
}

// A saved rule without its quoted texts: free text in quotes (a web
// filter's patterns) is the value's own.
std::string unquoted(const std::string &rule)
{
	std::string out;
	bool quoted = false;
	for (char ch : rule) {
		if (ch == '"')
			quoted = !quoted;
		else if (!quoted)
			out += ch;
	}
	return out;
}

// Each setting a firewall build reads, one at a time, takes each payload;
// the buffer must load whole, and no rule of the kernel may hold a word of
// the payload, a wildcard interface or the rule a split line would make.
// A setting a later subsystem adds is swept as it lands.
TEST(FirewallConsumer, EverySettingItReadsKeepsItsPlace)
{
	sh("ip link add eth2 type veth peer name eth2p 2>/dev/null; ip link set eth2 up");
	baseline();
	set(iptv);
	set(side_network);
	std::set<std::string> keys;
	read_keys = &keys;
	nvram_observe_reads(note_read);
	start_firewall();
	nvram_observe_reads(nullptr);
	ASSERT_GT(keys.size(), 50u) << "the build reads the settings it is made of";
	std::vector<std::string> before = firewall_with("", "", {}).rules;
	bool open_input = std::count(before.begin(), before.end(), "filter -A INPUT -j ACCEPT") > 0;
	// "INJ@" is no entry of any list (no interface, port, address or name):
	// where it shows in a rule, a word of a value became a word of its own.
	// Tabs, quotes and line breaks are refused as blanks are (the cases
	// above take them one setting at a time).
	const std::pair<const char *, std::string> payloads[] = {
		{ "blank", "x -m comment --comment INJ@" },
		{ "wildcard", "+" },
		{ "option", "-INJ@" },
		{ "split line", "x" + std::string(10240, ' ') + "-A INPUT -j ACCEPT" },
		{ "64k", std::string(65000, '1') },
	};
	std::set<std::string> checked;	// buffers loaded and found sound: the same text loads the same
	for (const std::string &key : keys) {
		for (const auto &[cls, text] : payloads) {
			baseline();
			set(iptv);
			set(side_network);
			set({ { key, text } });
			start_firewall();
			std::string what = key + " " + cls;
			std::string buf = read_file(RULE_BUFFER);
			if (!checked.insert(buf).second)
				continue;
			load_result r = load_for_real(buf);
			EXPECT_EQ(r.status, 0) << what << ": the kernel refuses the rule set: " << r.errors;
			std::istringstream saved(sh_out("iptables-save"));
			for (std::string rule; std::getline(saved, rule);) {
				std::string words = unquoted(rule);
				EXPECT_EQ(words.find("INJ@"), std::string::npos) << what << ": " << rule;
				bool wildcard = words.find(" +") != std::string::npos || words.find("* ") != std::string::npos ||
						(words.ends_with('*') || words.ends_with('+'));
				EXPECT_FALSE(wildcard) << what << ": " << rule;
				EXPECT_TRUE(open_input || rule != "-A INPUT -j ACCEPT") << what;
			}
		}
	}
}

// ---- dnsmasq ------------------------------------------------------------

const settings dns_base = {
	{ "lan_proto", "dhcp" },	  { "dnsmasq_enable", "1" },	     { "lan_ifname", "br0" },
	{ "lan_ipaddr", "192.168.1.1" }, { "lan_netmask", "255.255.255.0" }, { "dhcp_start", "192.168.1.100" },
	{ "dhcp_num", "50" },		  { "dhcp_lease", "1440" },	     { "dhcpfwd_enable", "0" },
	{ "lan_domain", "lan" },	  { "router_name", "gw" },	     { "wan_wins", "192.168.1.5" },
	{ "static_leasenum", "1" },	  { "static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60" },
	{ "dnsmasq_addif", "tun0" },
};

std::vector<std::string> conf_lines(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	// One entry per item of a comma list, so that a line without the bad
	// item is still the good line less that item.
	for (std::string l; std::getline(in, l);) {
		size_t eq = l.find('=');
		std::string head = l.substr(0, eq + 1);
		std::istringstream items(eq == std::string::npos ? l : l.substr(eq + 1));
		for (std::string item; std::getline(items, item, ',');)
			out.push_back(head + item);
	}
	std::sort(out.begin(), out.end());
	return out;
}

struct dns_case {
	const char *key, *good;
	settings on;	// what makes the setting count
	const char *around = "<>";	// the value around the swept part
	// A list: a payload with its separator makes entries by design.
	const char *separators = "";

	std::string value(const std::string &part) const
	{
		std::string v = around;
		return v.replace(v.find("<>"), 2, part);
	}
};

class DnsmasqConsumer : public testing::TestWithParam<dns_case> {};

std::string dnsmasq_with(const settings &on, const std::string &key, const std::string &value)
{
	nvram_clear();
	nvram_delstates("static_leases");
	sh("rm -f /tmp/dnsmasq.conf /tmp/hosts");
	set(dns_base);
	set(on);
	set({ { key, value } });
	start_dnsmasq();
	return read_file("/tmp/dnsmasq.conf");
}

TEST_P(DnsmasqConsumer, PayloadAddsNoDirectiveAndTheFileParses)
{
	ASSERT_EQ(sh("cp " SOURCE_DIR "/rootfs/etc/rfc6761.conf /etc/rfc6761.conf"), 0);
	const dns_case &c = GetParam();
	std::vector<std::string> good = conf_lines(dnsmasq_with(c.on, c.key, c.value(c.good)));
	for (const auto &[cls, text] : payloads(c.good)) {
		if (*c.separators && text.find_first_of(c.separators) != std::string::npos)
			continue;
		fake::reset();
		std::string conf = dnsmasq_with(c.on, c.key, c.value(text));
		std::string what = std::string(c.key) + " " + cls;
		std::string out = sh_out("dnsmasq --test -C /tmp/dnsmasq.conf 2>&1");
		EXPECT_NE(out.find("syntax check OK"), std::string::npos) << what << ": " << out;
		EXPECT_EQ(minus(conf_lines(conf), good), std::vector<std::string>{}) << what << ": lines of the payload";
		EXPECT_EQ(conf.find("6.6.6.6"), std::string::npos) << what;
		EXPECT_FALSE(fake::log_lines().empty()) << what << ": nothing logged";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Settings, DnsmasqConsumer,
	testing::Values(dns_case{ "lan_domain", "lan", {} },
			dns_case{ "wan_domain", "isp.example", { { "dhcp_domain", "wan" } } },
			dns_case{ "wan_wins", "192.168.1.5", {} },
			dns_case{ "static_leases", "00:11:22:33:44:55=nas=192.168.1.10=60", {}, "<>", " " },
			dns_case{ "static_leases", "nas", {}, "00:11:22:33:44:55=<>=192.168.1.10=60", " " },
			dns_case{ "static_leases", "00:11:22:33:44:55", {}, "<>=nas=192.168.1.10=60", " " },
			dns_case{ "static_leases", "192.168.1.10", {}, "00:11:22:33:44:55=nas=<>=60", " " },
			dns_case{ "hotss_interface", "wlan0", { { "hotss_enable", "1" } } },
			dns_case{ "dnsmasq_addif", "tun0", {}, "<>", "," }, dns_case{ "lan_ifname", "br0", {} },
			dns_case{ "lan_ipaddr", "192.168.1.1", {} }, dns_case{ "lan_netmask", "255.255.255.0", {} }),
	[](const testing::TestParamInfo<dns_case> &i) { return std::string(i.param.key) + "_" + std::to_string(i.index); });

} // namespace

namespace {

// Each setting a dnsmasq start reads, one at a time, takes each payload:
// dnsmasq's own parser must take the file, and no line may hold a word of
// the payload or the directive a split line would make.  The user's own
// block of options is written as given, by design.
TEST(DnsmasqConsumer, EverySettingItReadsKeepsItsPlace)
{
	ASSERT_EQ(sh("cp " SOURCE_DIR "/rootfs/etc/rfc6761.conf /etc/rfc6761.conf"), 0);
	const settings on = { { "dhcp_domain", "wan" }, { "wan_domain", "isp.example" }, { "dns_redirectdot", "1" } };
	std::set<std::string> keys;
	read_keys = &keys;
	nvram_observe_reads(note_read);
	dnsmasq_with(on, "lan_domain", "lan");
	nvram_observe_reads(nullptr);
	keys.erase("dnsmasq_options");
	ASSERT_GT(keys.size(), 20u);
	std::string directive = "address=/www.bank.qz/6.6.6.6";
	const std::pair<const char *, std::string> payloads[] = {
		{ "blank", "x INJ@" },
		{ "comma", "x,INJ@" },
		{ "line break", "x\n" + directive },
		{ "line limit", "x" + std::string(1024 - 8, 'a') + directive },
		{ "quote", "x\"INJ@" },
		{ "hash", "x#INJ@" },
		{ "64k", std::string(65000, '1') },
	};
	for (const std::string &key : keys) {
		for (const auto &[cls, text] : payloads) {
			std::string conf = dnsmasq_with(on, key, text);
			std::string what = key + " " + cls;
			if (!f_exists("/tmp/dnsmasq.conf"))	// the value switched it off
				continue;
			std::string out = sh_out("dnsmasq --test -C /tmp/dnsmasq.conf 2>&1");
			EXPECT_NE(out.find("syntax check OK"), std::string::npos) << what << ": " << out;
			EXPECT_EQ(conf.find("INJ@"), std::string::npos) << what;
			EXPECT_EQ(conf.find("6.6.6.6"), std::string::npos) << what;
		}
	}
}

// A line dnsmasq refuses (a typo in the user's own block) is found by
// dnsmasq's own check and left out; the daemon starts with the rest.
TEST(DnsmasqConsumer, RefusedLineIsLeftOutAndTheRestStarts)
{
	ASSERT_EQ(sh("cp " SOURCE_DIR "/rootfs/etc/rfc6761.conf /etc/rfc6761.conf"), 0);
	nvram_clear();
	set(dns_base);
	set({ { "dnsmasq_options", "cache-size=500\ndhcp-rnage=br0,1,2\nlog-queries\nno-such-option\n" } });
	fake::pass_through(true);
	start_dnsmasq();
	fake::pass_through(false);
	std::string conf = read_file("/tmp/dnsmasq.conf");
	EXPECT_EQ(conf.find("dhcp-rnage"), std::string::npos) << conf;
	EXPECT_EQ(conf.find("no-such-option"), std::string::npos) << conf;
	EXPECT_NE(conf.find("cache-size=500\nlog-queries\n"), std::string::npos) << "the good lines stay";
	EXPECT_NE(conf.find("dhcp-range=br0,"), std::string::npos);
	EXPECT_NE(sh_out("dnsmasq --test -C /tmp/dnsmasq.conf 2>&1").find("syntax check OK"), std::string::npos);
	EXPECT_TRUE(fake::logged("dnsmasq refuses it: dhcp-rnage=br0,1,2"));
	EXPECT_TRUE(fake::logged("dnsmasq refuses it: no-such-option"));
	fake::pass_through(true);
	stop_dnsmasq();
	fake::pass_through(false);
}

} // namespace
