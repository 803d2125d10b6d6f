// The WAN-side helpers: the IGMP proxy's file whole and through igmpproxy's
// own reading, the DHCP forwarder's file whole and against dhcp-fwd's
// grammar, and when the traffic counter starts.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/peers.h"

namespace {

const char igmp_conf[] = "/tmp/igmpproxy.conf";

// The interfaces of a small router: the WAN port, the LAN bridge, a routed
// wireless interface, a bridged one and a second bridge.
class Igmp : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		forget_records();
		sh("rm -f /tmp/igmpproxy.conf");
		make_wan_port("10.99.0.2/24");
		sh("ip link add br0 type bridge && ip addr add 192.168.1.1/24 dev br0 && ip link set br0 up && "
		   "ip link add wlan0 type veth peer name wlan0p && ip link add wlan1 type veth peer name wlan1p && "
		   "ip link add br1 type bridge && ip link add eth9 type veth peer name eth9p");
		set_all({ { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" },
			  { "block_multicast", "0" }, { "wlan0_bridged", "0" }, { "wlan0_multicast", "1" },
			  { "wlan1_bridged", "1" }, { "wlan1_multicast", "1" }, { "br1_multicast", "1" } });
	}
	void TearDown() override
	{
		remove_wan_port();
		sh("for i in br0 br1 wlan0 wlan1 eth9 eth10; do ip link del $i 2>/dev/null; done");
	}
	static lines file_lines()
	{
		lines out;
		std::istringstream in(read_file(igmp_conf));
		for (std::string l; std::getline(in, l);)
			out.push_back(l);
		return out;
	}
	static bool has(const std::string &line)
	{
		lines l = file_lines();
		return std::find(l.begin(), l.end(), line) != l.end();
	}
	static bool started() { return ran("igmprt /tmp/igmpproxy.conf"); }
};

TEST_F(Igmp, LanAndRoutedInterfacesDownstream)
{
	start_igmprt();
	lines l = file_lines();
	ASSERT_GE(l.size(), 3u);
	EXPECT_EQ(l[0], "quickleave");
	EXPECT_EQ(l[1], "phyint ixp0 upstream  ratelimit 0  threshold 1");
	EXPECT_EQ(l[2], "phyint br0 downstream  ratelimit 0  threshold 1");
	EXPECT_EQ(l.back(), "phyint lo disabled");
	// Unbridged with multicast, or a bridge with multicast: downstream.
	EXPECT_TRUE(has("phyint wlan0 downstream  ratelimit 0  threshold 1"));
	EXPECT_TRUE(has("phyint br1 downstream  ratelimit 0  threshold 1"));
	// Bridged and no bridge itself: disabled; so is one without multicast.
	EXPECT_TRUE(has("phyint wlan1 disabled"));
	EXPECT_TRUE(has("phyint eth9 disabled"));
	EXPECT_FALSE(has("phyint ixp0 disabled"));
	EXPECT_TRUE(started());
	std::string why;
	EXPECT_TRUE(igmpproxy_accepts(igmp_conf, &why)) << why << read_file(igmp_conf);
}

TEST_F(Igmp, BlockedLanAndNoDownstreamWritesButDoesNotStart)
{
	set_all({ { "block_multicast", "1" }, { "wlan0_multicast", "0" }, { "br1_multicast", "0" } });
	start_igmprt();
	lines l = file_lines();
	ASSERT_GE(l.size(), 4u);
	EXPECT_EQ(l[1], "phyint ixp0 upstream  ratelimit 0  threshold 1");
	EXPECT_EQ(l[2], "phyint br0 disabled");
	EXPECT_EQ(l[3], "phyint br0:0 disabled");
	for (const std::string &line : l)
		EXPECT_EQ(line.find("downstream"), std::string::npos) << line;
	EXPECT_FALSE(started());
	std::string why;
	EXPECT_TRUE(igmpproxy_accepts(igmp_conf, &why)) << why;
}

struct upstream_case {
	const char *name;
	settings s;
	lines head;	// the lines after "quickleave"
};

class IgmpUpstream : public Igmp, public ::testing::WithParamInterface<upstream_case> {};

TEST_P(IgmpUpstream, Case)
{
	sh("ip link add eth10 type veth peer name eth10p");
	set_all(GetParam().s);
	start_igmprt();
	lines l = file_lines();
	ASSERT_GT(l.size(), GetParam().head.size());
	EXPECT_EQ(lines(l.begin() + 1, l.begin() + 1 + GetParam().head.size()), GetParam().head);
	// The IPTV interface has no line of its own after the upstream one.
	EXPECT_EQ(std::count(l.begin(), l.end(), "phyint eth10 disabled"), 0);
}

INSTANTIATE_TEST_SUITE_P(
	Igmp, IgmpUpstream,
	::testing::Values(
		upstream_case{ "Vlan8OnVdsl",
			       { { "dtag_vlan8", "1" }, { "wan_vdsl", "1" }, { "dtag_bng", "0" }, { "tvnicfrom", "eth10" } },
			       { "phyint eth10 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", "phyint ixp0 disabled" } },
		upstream_case{ "BngOnPppoeKeepsTheWan",
			       { { "dtag_vlan8", "1" }, { "wan_vdsl", "1" }, { "dtag_bng", "1" }, { "tvnicfrom", "eth10" },
				 { "wan_proto", "pppoe" } },
			       { "phyint ppp0 upstream  ratelimit 0  threshold 1" } },
		upstream_case{ "TunnelWithIptv",
			       { { "wan_proto", "pptp" }, { "tvnicfrom", "eth10" } },
			       { "phyint eth10 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", "phyint ppp0 disabled" } },
		upstream_case{ "DhcpIgnoresIptv", { { "tvnicfrom", "eth10" } },
			       { "phyint ixp0 upstream  ratelimit 0  threshold 1" } }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Igmp, NoWanNoFile)
{
	nvram_set("wan_proto", "disabled");
	start_igmprt();
	EXPECT_FALSE(f_exists(igmp_conf));
	EXPECT_FALSE(started());
}

// Names from the settings that are no interface names cannot add a
// directive or make igmpproxy refuse the file.
TEST_F(Igmp, HostileNamesLeftOut)
{
	set_all({ { "lan_ifname", "br0 upstream" }, { "wan_proto", "pptp" }, { "tvnicfrom", "x\nphyint y" } });
	start_igmprt();
	std::string text = read_file(igmp_conf);
	EXPECT_EQ(text.find("br0 upstream"), std::string::npos) << text;
	EXPECT_EQ(text.find("phyint y"), std::string::npos) << text;
	EXPECT_TRUE(has("phyint ppp0 upstream  ratelimit 0  threshold 1")) << text;
	std::string why;
	EXPECT_TRUE(igmpproxy_accepts(igmp_conf, &why)) << why << text;
}

const char fwd_conf[] = "/tmp/dhcp-fwd/dhcp-fwd.conf";
const char fwd_header[] = "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\n"
			  "loglevel\t1\npidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\n"
			  "ulimit data\t32K\nulimit rss\t200K\nulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n";

// dhcp-fwd's grammar (its manual page, dhcp-fwd.conf(5)): a keyword and a
// fixed number of words separated by blanks or tabs; "if" takes an
// interface and three booleans (has clients, has servers, may broadcast),
// "name" an interface and an agent id, "server" "ip" and an address or
// "bcast" and an interface, "ulimit" a resource and a size.
struct fwd_keyword {
	size_t words;
	const char *pattern;	// the whole line
};
const std::map<std::string, fwd_keyword> fwd_grammar = {
	{ "user", { 2, "user\\s+[a-z_][a-z0-9_-]*" } },
	{ "group", { 2, "group\\s+[a-z_][a-z0-9_-]*" } },
	{ "chroot", { 2, "chroot\\s+/\\S*" } },
	{ "logfile", { 2, "logfile\\s+/\\S*" } },
	{ "loglevel", { 2, "loglevel\\s+[0-9]+" } },
	{ "pidfile", { 2, "pidfile\\s+/\\S*" } },
	{ "ulimit", { 3, "ulimit\\s+(core|stack|data|rss|nproc|nofile|as|memlock|locks)\\s+[0-9]+[KMG]?" } },
	{ "if", { 5, "if\\s+[A-Za-z0-9._-]{1,15}\\s+(true|false)\\s+(true|false)\\s+(true|false)" } },
	{ "name", { 3, "name\\s+[A-Za-z0-9._-]{1,15}\\s+\\S+" } },
	{ "server", { 3, "server\\s+(ip\\s+[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+|bcast\\s+[A-Za-z0-9._-]{1,15})" } },
};

// Every line of the file read by that grammar; "" or why not.
std::string fwd_grammar_fault(const std::string &text)
{
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);) {
		std::istringstream w(l);
		std::string kw;
		w >> kw;
		auto it = fwd_grammar.find(kw);
		if (it == fwd_grammar.end())
			return "unknown keyword: " + l;
		size_t n = 1;
		for (std::string word; w >> word;)
			n++;
		if (n != it->second.words || !std::regex_match(l, std::regex(it->second.pattern)))
			return "bad line: " + l;
	}
	return "";
}

class Dhcpfwd : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		forget_records();
		sh("rm -rf /tmp/dhcp-fwd /var/run/dhcp-fwd");
		set_all({ { "wan_proto", "dhcp" }, { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" },
			  { "dhcpfwd_enable", "1" }, { "dhcpfwd_ip", "10.99.0.1" }, { "lan_proto", "dhcp" } });
	}
	static bool started() { return ran("dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf"); }
};

TEST_F(Dhcpfwd, LanToTheWanPort)
{
	start_dhcpfwd();
	std::string text = read_file(fwd_conf);
	EXPECT_EQ(text, std::string(fwd_header) + "if\tbr0\ttrue\tfalse\ttrue\nif\tixp0\tfalse\ttrue\ttrue\n"
						  "name\tbr0\tws-c\nserver\tip\t10.99.0.1\n");
	EXPECT_EQ(fwd_grammar_fault(text), "");
	EXPECT_EQ(nvram_safe_get("lan_proto"), "static");
	EXPECT_EQ(file_mode("/tmp/dhcp-fwd"), 0700u);
	EXPECT_EQ(file_mode("/var/run/dhcp-fwd"), 0700u);
	EXPECT_TRUE(started());
}

TEST_F(Dhcpfwd, OnlyAForwardedExtraInterface)
{
	set_all({ { "dhcpfwd_enable", "0" }, { "mdhcpd_count", "2" },
		  { "mdhcpd", "wlan1>On>100>50>3600 eth2>fwd>100>50>3600" }, { "wan_proto", "heartbeat" } });
	start_dhcpfwd();
	std::string text = read_file(fwd_conf);
	EXPECT_EQ(text, std::string(fwd_header) + "if\teth2\ttrue\tfalse\ttrue\nif\tppp0\tfalse\ttrue\ttrue\n"
						  "name\teth2\tws-c\nserver\tip\t10.99.0.1\n");
	EXPECT_EQ(fwd_grammar_fault(text), "");
	EXPECT_TRUE(started());
}

TEST_F(Dhcpfwd, ServerSideByProtocol)
{
	for (const auto &[proto, iface] : std::vector<std::pair<std::string, std::string>>{
		     { "pppoe", "ppp0" }, { "pptp", "ppp0" }, { "l2tp", "ppp0" }, { "pppoe_dual", "ppp0" },
		     { "heartbeat", "ppp0" }, { "static", "ixp0" }, { "dhcp_auth", "ixp0" } }) {
		nvram_set("wan_proto", proto);
		start_dhcpfwd();
		EXPECT_NE(read_file(fwd_conf).find("\nif\t" + iface + "\tfalse\ttrue\ttrue\n"), std::string::npos) << proto;
	}
	nvram_set("dhcpfwd_ifname", "vlan7");
	start_dhcpfwd();
	EXPECT_NE(read_file(fwd_conf).find("\nif\tvlan7\tfalse\ttrue\ttrue\n"), std::string::npos);
}

TEST_F(Dhcpfwd, NothingForwardedDoesNothing)
{
	set_all({ { "dhcpfwd_enable", "0" }, { "mdhcpd_count", "1" }, { "mdhcpd", "eth2>On>100>50>3600" } });
	start_dhcpfwd();
	EXPECT_FALSE(f_exists(fwd_conf));
	EXPECT_EQ(nvram_safe_get("lan_proto"), "dhcp");
	EXPECT_FALSE(started());
}

// Values that are not of their kind are left out with their line; without
// a server address the forwarder is not started.
TEST_F(Dhcpfwd, HostileValuesLeftOut)
{
	set_all({ { "dhcpfwd_ip", "10.0.0.1\nserver\tip\t6.6.6.6" }, { "dhcpfwd_ifname", "ixp0\ttrue" },
		  { "mdhcpd_count", "1" }, { "mdhcpd", "x\ty>fwd>1>1>1" } });
	start_dhcpfwd();
	std::string text = read_file(fwd_conf);
	EXPECT_EQ(text.find("6.6.6.6"), std::string::npos) << text;
	EXPECT_EQ(text.find("ixp0"), std::string::npos) << text;
	EXPECT_EQ(text.find("x\ty"), std::string::npos) << text;
	EXPECT_FALSE(started());
	EXPECT_TRUE(fake::logged("dhcpfwd_ip"));
}

struct ttraff_case {
	const char *name;
	settings s;
	bool starts;
};

class Ttraff : public ::testing::TestWithParam<ttraff_case> {};

TEST_P(Ttraff, Case)
{
	nvram_clear();
	forget_records();
	set_all(GetParam().s);
	start_ttraff();
	EXPECT_EQ(ran("ttraff"), GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(
	Wan, Ttraff,
	::testing::Values(ttraff_case{ "Off", { { "ttraff_enable", "0" }, { "wan_proto", "dhcp" } }, false },
			  ttraff_case{ "OnWan", { { "ttraff_enable", "1" }, { "wan_proto", "dhcp" } }, true },
			  ttraff_case{ "NoWan", { { "ttraff_enable", "1" }, { "wan_proto", "disabled" } }, false },
			  ttraff_case{ "NoWanButAnInterface",
				      { { "ttraff_enable", "1" }, { "wan_proto", "disabled" }, { "ttraff_iface", "br0" } },
				      true }),
	[](const auto &info) { return std::string(info.param.name); });

// The stop forgets the recorded states, so that the next start runs.
TEST(TtraffStop, ForgetsTheStates)
{
	nvram_clear();
	set_all({ { "ttraff_enable", "1" }, { "ttraff_iface", "" }, { "wan_proto", "dhcp" } });
	nvram_states(ttraff_deps());
	ASSERT_EQ(nvram_states(ttraff_deps()), 0);
	stop_ttraff();
	EXPECT_NE(nvram_states(ttraff_deps()), 0);
}

} // namespace
