// The rule buffer as a whole: the reference build byte for byte, what the
// kernel makes of it, and the driver's main branches.
#include "fw_test.h"

#include "platform/files.h"

using namespace fwtest;

namespace {

// A line counts when it is the program alone or the program followed by a blank, so asking for
// "iptables" does not pick up "iptables-restore /tmp/.ipt". The recorded order is kept, which lets
// callers compare whole sequences.
std::vector<std::string> commands_of(const std::string &program)
{
	std::vector<std::string> out;
	for (const std::string &l : fake::command_lines())
		if (l.rfind(program + " ", 0) == 0 || l == program)
			out.push_back(l);
	return out;
}

} // namespace

TEST(RuleBuffer, GatewayBuildIsTheReferenceBuffer)
{
	gateway_router();
	std::string buf = build();
	EXPECT_EQ(buf, read_file(std::string(SOURCE_DIR) + "/tests/unit/firewall/fixtures/gateway.ipt"));
	// This is the driver's own load. The real loads in load_for_real() read /tmp/fwtest.ipt, so
	// the one inside build() cannot satisfy this check by accident.
	EXPECT_TRUE(has(fake::command_lines(), "iptables-restore /tmp/.ipt"));
	EXPECT_FALSE(f_exists(FW_LOCK)) << "the lock is released at the end";
}

TEST(RuleBuffer, ReferenceBufferLoadsIntoTheKernel)
{
	gateway_router();
	// build() has already loaded the buffer once; it is loaded again here to get at the list of
	// dropped lines.
	load_result r = load_for_real(build());
	// Fatal, because the iptables-save output below would describe some earlier rule set if this
	// load had failed.
	ASSERT_EQ(r.status, 0) << r.errors;
	// Only the port-trigger target is missing from this kernel.
	EXPECT_EQ(r.dropped, (std::vector<std::string>{ "-A PREROUTING -d 198.51.100.7 -j TRIGGER --trigger-type dnat",
							"-A FORWARD -i eth1 -o br0 -j TRIGGER --trigger-type in" }));
	std::string nat = sh_out("iptables-save -t nat");
	EXPECT_TRUE(buffer_has_text(nat, "-A POSTROUTING -s 192.168.1.0/24 -o eth1 -j SNAT --to-source 198.51.100.7")) << nat;
	std::string filter = sh_out("iptables-save -t filter");
	// The settings define no restriction, yet the chain for group 20 is declared. The "-" stands
	// where a built-in chain has its policy.
	EXPECT_TRUE(buffer_has_text(filter, ":grp_20 - [0:0]")) << filter;
	EXPECT_TRUE(buffer_has_text(filter, "-A FORWARD -j DROP")) << filter;
}

TEST(RuleBuffer, ForwardingIsEnabledAfterTheBuild)
{
	gateway_router();
	// Start from 0, so that the 1 read back must have been written by the build and is not left
	// over from an earlier test.
	writeproc("/proc/sys/net/ipv4/ip_forward", "0");
	build();
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/ip_forward"), "1\n");
}

// One logging setup and the jump targets it must produce: accept for the first INPUT rule, drop
// for the last, log_chains for whether the buffer declares and fills logdrop.
struct log_case {
	const char *log_enable, *log_level;
	const char *accept, *drop;
	bool log_chains;
};

class LogTargets : public testing::TestWithParam<log_case> {};

TEST_P(LogTargets, RulesJumpToTheTargetsOfTheLogLevel)
{
	const log_case &c = GetParam();
	gateway_router();
	set({ { "log_enable", c.log_enable }, { "log_level", c.log_level }, { "log_dropped", "1" }, { "log_accepted", "1" } });
	std::string buf = build();
	std::vector<std::string> input = rules(buf, "filter", "INPUT");
	// front() and back() on an empty vector are undefined, so stop here if the chain has no rules.
	ASSERT_FALSE(input.empty());
	EXPECT_EQ(input.front(), std::string("-m state --state RELATED,ESTABLISHED -j ") + c.accept);
	EXPECT_EQ(input.back(), std::string("-j ") + c.drop);
	EXPECT_EQ(buffer_has_text(buf, ":logdrop - [0:0]"), c.log_chains);
	EXPECT_EQ(!rules(buf, "filter", "logdrop").empty(), c.log_chains);
	if (c.log_chains) {
		// The state match limits what is logged, not what is dropped: packets that are not NEW
		// skip the LOG rule and still reach the DROP.
		EXPECT_EQ(rules(buf, "filter", "logdrop"),
			  (std::vector<std::string>{ "-m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence "
						     "--log-tcp-options --log-ip-options",
						     "-j DROP" }));
		EXPECT_EQ(rules(buf, "filter", "logreject").back(), "-p tcp -j REJECT --reject-with tcp-reset");
	}
	EXPECT_EQ(load_for_real(buf).status, 0);
}

// Dropped and accepted logging are on in every case, so log_enable and log_level decide alone.
// Level 2 with logging disabled still gives plain targets, level 1 sends drops to logdrop, and
// level 2 sends accepts to logaccept as well.
INSTANTIATE_TEST_SUITE_P(Levels, LogTargets,
			 testing::Values(log_case{ "0", "2", "ACCEPT", "DROP", false },
					 log_case{ "1", "0", "ACCEPT", "DROP", false },
					 log_case{ "1", "1", "ACCEPT", "logdrop", true },
					 log_case{ "1", "2", "logaccept", "logdrop", true }));

TEST(RuleBuffer, WanDownKeepsOnlyDnsRedirectionAndSideNetworks)
{
	gateway_router();
	// The guest bridge has to exist in the namespace while the build runs; the error output is
	// discarded in case it is already there.
	sh("ip link add guest0 type bridge 2>/dev/null; ip link set guest0 up");
	set({ { "wan_ipaddr", "0.0.0.0" }, { "dnsmasq_enable", "1" }, { "dns_redirect", "1" }, { "guest0_isolation", "1" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "nat", "PREROUTING"), (std::vector<std::string>{ "-i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1",
									      "-i br0 -p tcp --dport 53 -j DNAT --to 192.168.1.1" }));
	EXPECT_TRUE(rules(buf, "nat", "POSTROUTING").empty());
	EXPECT_TRUE(rules(buf, "filter", "FORWARD").empty());
	// Order matters here: DHCP and DNS requests are accepted before new connections from the
	// guests are dropped, and the last rule admits what is left, such as packets of established
	// connections.
	EXPECT_EQ(rules(buf, "filter", "INPUT"),
		  (std::vector<std::string>{ "-i guest0 -p udp --dport 67 -j ACCEPT", "-i guest0 -p udp --dport 53 -j ACCEPT",
					     "-i guest0 -p tcp --dport 53 -j ACCEPT", "-i guest0 -m state --state NEW -j DROP",
					     "-i guest0 -j ACCEPT" }));
	// Without address translation the router needs no connection tracking.
	EXPECT_EQ(commands_of("iptables"), (std::vector<std::string>{ "iptables -t raw -D PREROUTING -j NOTRACK",
								      "iptables -t raw -A PREROUTING -j NOTRACK" }));
	// The checks above do not end the test when they fail, so the bridge is removed either way.
	// The rules still load afterwards, since iptables accepts names of interfaces that do not
	// exist.
	sh("ip link del guest0");
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST(RuleBuffer, FilterOffClosesOnlyTheManagementPortsOnTheWan)
{
	gateway_router();
	set({ { "filter", "off" }, { "http_wanport", "8080" }, { "sshd_port", "22" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "filter", "INPUT"),
		  (std::vector<std::string>{ "-p tcp -i eth1 --dport 8080 -j DROP", "-p tcp -i eth1 --dport 80 -j DROP",
					     "-p tcp -i eth1 --dport 443 -j DROP", "-p tcp -i eth1 --dport 69 -j DROP",
					     "-i eth1 -p tcp --dport 22 -j DROP", "-p tcp -i eth1 --dport 23 -j DROP" }));
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	ASSERT_FALSE(forward.empty());
	// With the filter on, FORWARD ends in a plain DROP; switched off, the chain still has rules
	// but must not end by closing everything.
	EXPECT_NE(forward.back(), "-j DROP");
	EXPECT_FALSE(has(forward, "-o eth1 -s 192.168.1.1/24 -p gre -j ACCEPT")) << "no pass-through rules";
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST(RuleBuffer, MobileWanSetsTheTtlOnTheWanFace)
{
	gateway_router();
	set({ { "wan_proto", "3g" } });
	std::string buf = build();
	// The WAN face is ppp0 here although wan_ifname is still eth1. The rule is an insert (-I),
	// which rules() would not return, so the raw lines of the table are searched.
	EXPECT_TRUE(has(table_lines(buf, "mangle"), "-I POSTROUTING -o ppp0 -j TTL --ttl-set 65"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST(RuleBuffer, TosClearingMarksTheWanTraffic)
{
	gateway_router();
	set({ { "filter_tos", "1" } });
	std::string buf = build();
	// MARK does not end the walk through a chain, so a packet leaving by eth1 is marked and then
	// meets the TOS rule right below. One that came in by eth1 still carries its mark from
	// PREROUTING when it gets there. The marking rule therefore has to stand before the matching
	// one.
	EXPECT_EQ(table_lines(buf, "mangle"),
		  (std::vector<std::string>{ ":PREROUTING ACCEPT [0:0]", ":OUTPUT ACCEPT [0:0]",
					     "-A PREROUTING -i eth1 -j MARK --set-mark 0x100000",
					     "-A POSTROUTING -o eth1 -j MARK --set-mark 0x100000",
					     "-A POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00",
					     "-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST(RuleBuffer, BruteForceChainLimitsNewConnections)
{
	gateway_router();
	set({ { "limit_ssh", "1" }, { "log_enable", "1" }, { "log_dropped", "1" } });
	std::string buf = build();
	// The first rule records the source. Its first three packets here within 60 seconds return at
	// the second rule; from the fourth on the hit count of 4 is reached and the negated match
	// fails. What the limit of one a minute lets by still returns, the rest is logged and dropped.
	EXPECT_EQ(rules(buf, "filter", "logbrute"),
		  (std::vector<std::string>{ "-m recent --set --name BRUTEFORCE --rsource",
					     "-m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN",
					     "-m limit --limit 1/min --limit-burst 1 -j RETURN",
					     "-j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options",
					     "-j DROP" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST(RuleBuffer, KernelSettingsComeFromTheirSettingsOrDefaults)
{
	gateway_router();
	set({ { "net.ipv4.tcp_fin_timeout", "25" } });
	build();
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/tcp_fin_timeout"), "25\n");
	// gateway_router() cleared the settings, so this value has no setting behind it and must come
	// from the built-in default.
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/tcp_keepalive_time"), "120\n");
	EXPECT_EQ(nvram_safe_get("net.ipv4.tcp_keepalive_time"), "120") << "the default is stored";
}

TEST(StopFirewall, FlushesTheTablesAndRemovesTheNatAliases)
{
	gateway_router();
	set({ { "forward_ip", "a:on:198.51.100.8:192.168.1.8 b:off:198.51.100.9:192.168.1.9" } });
	stop_firewall();
	std::vector<std::string> want = { "iptables -t raw -F", "iptables -F", "iptables -t nat -F", "iptables -t mangle -F" };
	EXPECT_EQ(commands_of("iptables"), want);
	// Aliases are numbered by the place of the entry in forward_ip. Entry b is off, yet eth1:1 is
	// taken down too, so an alias from before it was switched off does not stay behind.
	EXPECT_EQ(commands_of("ifconfig"), (std::vector<std::string>{ "ifconfig eth1:0 0.0.0.0", "ifconfig eth1:1 0.0.0.0" }));
	EXPECT_EQ(fake::command_lines().back(), "wrtbwmon setup /tmp/bw.db");
	EXPECT_FALSE(f_exists(FW_LOCK));
}
