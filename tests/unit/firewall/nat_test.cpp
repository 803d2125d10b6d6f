// The nat table's generators: forwards and their companion filter rules,
// one-to-one NAT, UPnP, remote management, DMZ, and range_to_cidr.
#include "fw_test.h"

#include "platform/text.h"

using namespace fwtest;

namespace {

using lines = std::vector<std::string>;

std::vector<std::string> ifconfig_commands()
{
	std::vector<std::string> out;
	for (const std::string &l : fake::command_lines())
		if (l.rfind("ifconfig ", 0) == 0)
			out.push_back(l);
	return out;
}

} // namespace

// One inclusive address range and the text expected for it: blocks in rising order, each followed
// by a blank, the last one too.
struct cidr_case {
	const char *start, *end, *blocks;
};

class RangeToCidr : public testing::TestWithParam<cidr_case> {};

// The comparison is on the whole string, so a missing trailing blank or another split of the same
// range fails as well.
TEST_P(RangeToCidr, CoversTheRangeWithBlocks)
{
	EXPECT_EQ(range_to_cidr(GetParam().start, GetParam().end), GetParam().blocks);
}

// Each block is the largest that both starts on its own boundary and still fits. From 10 to 20: 10
// is a multiple of 2 but not of 4, so /31 takes 10-11; 12 allows /30 for 12-15; 16 would allow a
// /28, but five addresses are left, so /30 takes 16-19 and /32 takes 20. The other cases cover a
// single address, a range over an octet boundary that cannot be merged, and the full range, whose
// 2^32 addresses do not fit in a 32-bit count.
INSTANTIATE_TEST_SUITE_P(
	Ranges, RangeToCidr,
	testing::Values(cidr_case{ "192.0.2.10", "192.0.2.20", "192.0.2.10/31 192.0.2.12/30 192.0.2.16/30 192.0.2.20/32 " },
			cidr_case{ "192.0.2.7", "192.0.2.7", "192.0.2.7/32 " },
			cidr_case{ "192.0.2.0", "192.0.2.255", "192.0.2.0/24 " },
			cidr_case{ "10.0.0.0", "10.255.255.255", "10.0.0.0/8 " },
			cidr_case{ "192.0.2.255", "192.0.3.0", "192.0.2.255/32 192.0.3.0/32 " },
			cidr_case{ "0.0.0.0", "255.255.255.255", "0.0.0.0/0 " }));

TEST(RangeToCidr, StopsAtTheBufferSize)
{
	// Alternating single addresses: far more blocks than 1024 bytes hold.
	std::string out = range_to_cidr("10.0.0.1", "10.0.255.254");
	EXPECT_LE(out.size(), 1023u);
	// rfind() with position 0 can match at the start alone, so this is a prefix test. The range
	// starts at an odd address, which forces a /32 as its first block.
	EXPECT_EQ(out.rfind("10.0.0.1/32 ", 0), 0u) << out.substr(0, 40);
}

class Nat : public testing::Test {
protected:
	void SetUp() override { gateway_router(); }
};

// Compares the whole PREROUTING chain, so the order is checked too: the icmp rule, the forwards in
// the order of the setting, then the upnp jump and the trigger rule. A forward for "both" becomes
// a tcp rule followed by a udp rule.
TEST_F(Nat, PortForwardWritesDnatAndItsFilterCompanion)
{
	set({ { "forward_spec", "web:on:tcp:8080:192.168.1.20:80 dns:on:both:53:192.168.1.21:5353" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "nat", "PREROUTING"),
		  (lines{ "-p icmp -d 198.51.100.7 -j DNAT --to-destination 192.168.1.1",
			  "-p tcp -m tcp -d 198.51.100.7 --dport 8080 -j DNAT --to-destination 192.168.1.20:80",
			  "-p tcp -m tcp -d 198.51.100.7 --dport 53 -j DNAT --to-destination 192.168.1.21:5353",
			  "-p udp -m udp -d 198.51.100.7 --dport 53 -j DNAT --to-destination 192.168.1.21:5353", "-j upnp",
			  "-d 198.51.100.7 -j TRIGGER --trigger-type dnat" }));
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	// FORWARD sees packets after PREROUTING has rewritten them, so the companion rule must match
	// the inner host and port 80, not the outer port 8080.
	EXPECT_TRUE(has(forward, "-i eth1 -p tcp -m tcp -d 192.168.1.20 --dport 80 -j ACCEPT"));
	EXPECT_TRUE(has(forward, "-i eth1 -p udp -m udp -d 192.168.1.21 --dport 5353 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

// Ten thousand forwards fit in the one setting and all reach the kernel.
TEST_F(Nat, TenThousandForwardsAreStoredAndLoaded)
{
	std::string spec;
	// The numbers are derived from i so that one rule can be worked out by hand. The last, i =
	// 9999, has outer port 10000 + 9999 = 19999, host 2 + 9999 % 250 = 251 and inner port 20000 +
	// 9999 = 29999, which is the rule looked for below.
	for (int i = 0; i < 10000; i++)
		spec += qv_sprintf("f%d:on:tcp:%d:192.168.1.%d:%d ", i, 10000 + i, 2 + i % 250, 20000 + i);
	spec.pop_back();
	ASSERT_EQ(nvram_set("forward_spec", spec), 0);
	std::string buf = build();
	std::vector<std::string> prerouting = rules(buf, "nat", "PREROUTING");
	EXPECT_TRUE(has(prerouting, "-p tcp -m tcp -d 198.51.100.7 --dport 19999 -j DNAT --to-destination 192.168.1.251:29999"));
	// Counts in the kernel's own table, not in the text of the build. The pattern asks for a port
	// after the address, which leaves out the icmp rule, and the "--" keeps grep from reading the
	// pattern as an option.
	EXPECT_EQ(sh_line("iptables-save -t nat | grep -c -- '-j DNAT --to-destination 192.168.1.[0-9]*:[0-9]'"), "10000");
}

TEST_F(Nat, DisabledForwardOnlyDropsAndAForwardToTheRouterOpensInput)
{
	set({ { "forward_spec", "a:off:tcp:2222:192.168.1.30:22 b:on:tcp:8443:192.168.1.1:443 "
				"c:on:udp:9000:192.168.1.31:9000:203.0.113.0/24" } });
	std::string buf = build();
	std::vector<std::string> pre = rules(buf, "nat", "PREROUTING");
	EXPECT_FALSE(buffer_has_text(buf, "--dport 2222")) << "no DNAT for a disabled forward";
	EXPECT_TRUE(has(pre, "-p udp -m udp -s 203.0.113.0/24 -d 198.51.100.7 --dport 9000 -j DNAT --to-destination "
			     "192.168.1.31:9000"));
	// Whole table lines are needed here, because the leading -A or -I tells an appended rule from
	// an inserted one.
	std::vector<std::string> filter = table_lines(buf, "filter");
	EXPECT_TRUE(has(filter, "-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.30 --dport 22 -j DROP"));
	// Once translated, a packet for the router's own address passes INPUT and not FORWARD, so this
	// companion goes there.
	EXPECT_TRUE(has(filter, "-I INPUT -i eth1 -p tcp -m tcp -d 192.168.1.1 --dport 443 -j ACCEPT"));
	// With a source given, the expected rule matches on that source and carries no "-i eth1".
	EXPECT_TRUE(has(filter, "-A FORWARD -p udp -m udp -s 203.0.113.0/24 -d 192.168.1.31 --dport 9000 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

// The last field is either a full address or a host number put into the LAN's network: 25 becomes
// 192.168.1.25. 300 is neither, so that entry is logged and skipped while the two others still get
// their rules.
TEST_F(Nat, RangeForwardTargetsAreHostNumbersOrAddresses)
{
	set({ { "forward_port", "a:on:tcp:6000:6010:25 b:on:udp:7000:7001:192.168.1.40 c:on:tcp:5000:5001:300" } });
	std::string buf = build();
	std::vector<std::string> pre = rules(buf, "nat", "PREROUTING");
	EXPECT_TRUE(has(pre, "-p tcp -d 198.51.100.7 --dport 6000:6010 -j DNAT --to-destination 192.168.1.25"));
	EXPECT_TRUE(has(pre, "-p udp -d 198.51.100.7 --dport 7000:7001 -j DNAT --to-destination 192.168.1.40"));
	EXPECT_FALSE(buffer_has_text(buf, "5000:5001")) << "a target that is neither address nor host number";
	EXPECT_TRUE(fake::logged("port range forward \"c:on:tcp:5000:5001:300\" is malformed, skipped"));
	EXPECT_TRUE(has(rules(buf, "filter", "FORWARD"), "-i eth1 -p udp -m udp -d 192.168.1.40 --dport 7000:7001 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Nat, DisabledRangeForwardToTheDmzHostKeepsTheDmzOpen)
{
	set({ { "dmz_enable", "1" }, { "dmz_ipaddr", "50" },
	      { "forward_port", "a:off:udp:7000:7001:50 b:off:udp:8000:8001:51" } });
	std::string buf = build();
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	EXPECT_FALSE(buffer_has_text(buf, "7000:7001"));
	// The two blanks after eth1 belong to the text that the build writes; has() is given the rule
	// exactly so.
	EXPECT_TRUE(has(forward, "-i eth1  -p udp -m udp -d 192.168.1.51 --dport 8000:8001 -j DROP"));
	// The DMZ rule is the last of PREROUTING and the FORWARD accept follows
	// the forwards.
	EXPECT_EQ(rules(buf, "nat", "PREROUTING").back(), "-d 198.51.100.7 -j DNAT --to-destination 192.168.1.50");
	EXPECT_TRUE(has(forward, "-o br0 -d 192.168.1.50 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Nat, UpnpSlotFeedsTheUpnpChains)
{
	set({ { "upnp_enable", "1" }, { "forward_port0", "8080>192.0.2.7:80:tcp:on" },
	      { "forward_port1", "9000-9005>192.0.2.8:9000,udp,off,extra" }, { "forward_port2", "1>192.0.2.255:1:tcp:on" },
	      { "forward_port3", "no separator" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "nat", "upnp"),
		  (lines{ "-i eth1 -p tcp -d 198.51.100.7 --dport 8080 -j DNAT --to-destination 192.168.1.7:80" }));
	EXPECT_EQ(rules(buf, "filter", "upnp"), (lines{ "-i eth1 -p tcp -m tcp -d 192.168.1.7 --dport 80 -j ACCEPT",
							"-i eth1 -p udp -m udp -d 192.168.1.8 --dport 9000 -j DROP" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Nat, RemoteManagementFromARangeGetsOneRulePerBlock)
{
	set({ { "remote_management", "1" }, { "http_wanport", "8080" }, { "http_lanport", "81" },
	      { "remote_mgt_ssh", "1" }, { "sshd_enable", "1" }, { "sshd_wanport", "2222" }, { "sshd_port", "22" },
	      { "remote_ip_any", "0" }, { "remote_ip", "192.0.2.10 20" } });
	std::string buf = build();
	lines want;
	for (const char *b : { "192.0.2.10/31", "192.0.2.12/30", "192.0.2.16/30", "192.0.2.20/32" })
		want.push_back(std::string("-p tcp -s ") + b + " -d 198.51.100.7 --dport 8080 -j DNAT --to-destination 192.168.1.1:81");
	for (const char *b : { "192.0.2.10/31", "192.0.2.12/30", "192.0.2.16/30", "192.0.2.20/32" })
		want.push_back(std::string("-p tcp -s ") + b + " -d 198.51.100.7 --dport 2222 -j DNAT --to-destination 192.168.1.1:22");
	want.push_back("-p icmp -d 198.51.100.7 -j DNAT --to-destination 192.168.1.1");
	std::vector<std::string> pre = rules(buf, "nat", "PREROUTING");
	// Cuts the chain to the part under test. The min() keeps resize() from padding a chain that is
	// too short with empty strings.
	pre.resize(std::min(pre.size(), want.size()));
	EXPECT_EQ(pre, want);
	std::vector<std::string> input = rules(buf, "filter", "INPUT");
	// These match the ports after translation, 81 and 22, and name no source: the limit to the
	// range is made by the DNAT rules.
	EXPECT_TRUE(has(input, "-i eth1 -p tcp -d 192.168.1.1 --dport 81 -j ACCEPT"));
	EXPECT_TRUE(has(input, "-i eth1 -p tcp -d 192.168.1.1 --dport 22 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

// Forwards, DMZ and UPnP are all switched on, yet with this wk_mode the icmp rule is the one thing
// left in PREROUTING, and the tables must still load with the other chains empty.
TEST_F(Nat, RouterModeWritesNoForwardingRules)
{
	set({ { "wk_mode", "ospf" }, { "forward_spec", "web:on:tcp:8080:192.168.1.20:80" }, { "dmz_enable", "1" },
	      { "dmz_ipaddr", "50" }, { "upnp_enable", "1" }, { "forward_port0", "8080>192.0.2.7:80:tcp:on" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "nat", "PREROUTING"), (lines{ "-p icmp -d 198.51.100.7 -j DNAT --to-destination 192.168.1.1" }));
	EXPECT_TRUE(rules(buf, "nat", "upnp").empty());
	EXPECT_TRUE(rules(buf, "nat", "POSTROUTING").empty());
	EXPECT_FALSE(buffer_has_text(buf, "TRIGGER --trigger-type dnat"));
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << r.errors;
}

TEST_F(Nat, OneToOneAliasesCountCompleteEntries)
{
	set({ { "forward_ip", "a:on:198.51.100.8:192.168.1.8 b:off:198.51.100.9:192.168.1.9 broken:on "
			      "c:on:198.51.100.10:192.168.1.10" } });
	std::string buf = build();
	// The number after eth1: counts entries that are complete, also those switched off: a is 0, b
	// is 1 but brings up no alias, the entry without addresses takes no number, and c is 2.
	EXPECT_EQ(ifconfig_commands(), (lines{ "ifconfig eth1:0 198.51.100.8 netmask 255.255.255.255 up",
					       "ifconfig eth1:2 198.51.100.10 netmask 255.255.255.255 up" }));
	std::vector<std::string> post = rules(buf, "nat", "POSTROUTING");
	// The first SNAT rule that matches decides the source address, so the one-to-one rules must
	// stand ahead of the general one for the LAN.
	EXPECT_EQ(post[0], "-o eth1 -s 192.168.1.8 -j SNAT --to-source 198.51.100.8");
	EXPECT_EQ(post[1], "-o eth1 -s 192.168.1.10 -j SNAT --to-source 198.51.100.10");
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	EXPECT_TRUE(has(forward, "-i eth1 -d 192.168.1.9 -j DROP"));
	EXPECT_TRUE(has(forward, "-i eth1 -d 192.168.1.10 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Nat, SideNetworksAreTranslatedAndLoopedBack)
{
	// The guest interface really exists while the build runs. It can go before the load, since
	// iptables takes interface names without checking that they exist.
	sh("ip link add guest1 type bridge 2>/dev/null; ip link set guest1 up");
	set({ { "guest1_ipaddr", "10.9.0.1" }, { "guest1_netmask", "255.255.255.0" }, { "guest1_bloop", "0" },
	      { "static_route", "10.8.0.0:255.255.0.0:192.168.1.254:1:br0:1 10.7.0.0:255.255.0.0:192.168.1.254:1:br0:0" } });
	std::string buf = build();
	sh("ip link del guest1");
	EXPECT_EQ(rules(buf, "nat", "POSTROUTING"),
		  (lines{ "-s 192.168.1.1/24 -o eth1 -j SNAT --to-source 198.51.100.7",
			  "-s 10.8.0.0/16 -o eth1 -j SNAT --to-source 198.51.100.7",
			  "-s 10.9.0.1/24 -o eth1 -j SNAT --to-source 198.51.100.7",
			  "-o guest1 -m pkttype --pkt-type broadcast -j RETURN",
			  "-o guest1 -s 10.9.0.1/24 -d 10.9.0.1/24 -j MASQUERADE",
			  "-o br0 -m pkttype --pkt-type broadcast -j RETURN",
			  "-o br0 -s 192.168.1.1/24 -d 192.168.1.1/24 -j MASQUERADE" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Nat, DnsRedirectionPerInterfaceUsesItsOwnServer)
{
	sh("ip link add guest2 type veth peer name guest2p netns fwpeer 2>/dev/null");
	set({ { "dnsmasq_enable", "1" }, { "dns_redirectdot", "1" }, { "guest2_dns_redirect", "1" },
	      { "guest2_dns_ipaddr", "10.9.1.53" } });
	std::string buf = build();
	sh("ip link del guest2");
	std::vector<std::string> pre = rules(buf, "nat", "PREROUTING");
	// These rules must be the first four of the chain; what follows is not compared.
	pre.resize(4);
	// br0 has its port 853 sent to the router's port 53, while guest2 has port 53 sent to its own
	// server, with no port in the target, so the port stays as it was.
	EXPECT_EQ(pre, (lines{ "-i br0 -p udp --dport 853 -j DNAT --to 192.168.1.1:53",
			       "-i br0 -p tcp --dport 853 -j DNAT --to 192.168.1.1:53",
			       "-i guest2 -p udp --dport 53 -j DNAT --to 10.9.1.53",
			       "-i guest2 -p tcp --dport 53 -j DNAT --to 10.9.1.53" }));
}
