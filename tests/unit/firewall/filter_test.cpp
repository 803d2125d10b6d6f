// The filter table's generators: INPUT, FORWARD, the restriction groups,
// the advanced groups, the port triggers and the bridges.
#include "fw_test.h"

using namespace fwtest;

namespace {

using lines = std::vector<std::string>;

// A schedule-free rule N with status and interfaces.
void restriction(int n, const std::string &status, const std::string &ifaces = "")
{
	// restriction(2, "1", "br0 eth9") stores "$STAT:1$NAME:rule2$DENY:1$IF:br0 eth9" as
	// filter_rule2. Without interfaces the $IF field is left out altogether instead of being
	// stored empty.
	std::string rule = "$STAT:" + status + "$NAME:rule" + std::to_string(n) + "$DENY:1";
	if (!ifaces.empty())
		rule += "$IF:" + ifaces;
	set({ { "filter_rule" + std::to_string(n), rule } });
}

} // namespace

class Filter : public testing::Test {
protected:
	// gateway_router() clears the settings first, so what one test sets does not reach the next.
	void SetUp() override { gateway_router(); }
};

TEST_F(Filter, RestrictionGroupDenyingEverythingDropsItsHosts)
{
	restriction(3, "1");
	set({ { "filter_ip_grp3", "10-20 7 0-0" }, { "filter_mac_grp3", "00:11:22:33:44:55 zz:11:22:33:44:55" },
	      { "filter_dport_grp3", "tcp:25:25 disable:1:2 both:6000:6010" } });
	std::string buf = build();
	// The group is entered through lan2wan, which holds a jump for this one restriction and
	// nothing for the groups without one.
	EXPECT_EQ(rules(buf, "filter", "lan2wan"), (lines{ "-j grp_3" }));
	lines want = { "-m mac --mac-source 00:11:22:33:44:55 -j DROP", "-m mac --mac-destination 00:11:22:33:44:55 -j DROP" };
	// The range 10-20 is split into aligned blocks: 10/31 covers 10 and 11, 12/30 covers 12 to 15,
	// 16/30 covers 16 to 19, and 20/32 is what remains. The single host 7 is written without a
	// mask, and the empty entry 0-0 gives no rule.
	for (const char *b : { "192.168.1.10/31", "192.168.1.12/30", "192.168.1.16/30", "192.168.1.20/32", "192.168.1.7" }) {
		want.push_back(std::string("-s ") + b + " -j DROP");
		want.push_back(std::string("-d ") + b + " -j DROP");
	}
	// Port rules name no host. The "disable" entry is skipped, and "both" becomes one rule for tcp
	// and one for udp.
	for (const char *r : { "-p tcp --dport 25:25 -j DROP", "-p tcp --dport 6000:6010 -j DROP", "-p udp --dport 6000:6010 -j DROP" })
		want.push_back(r);
	EXPECT_EQ(rules(buf, "filter", "grp_3"), want);
	EXPECT_TRUE(fake::logged("MAC address \"zz:11:22:33:44:55\" of rule 3 is malformed, skipped"));
	// Restrictions cut open connections: the RELATED accept comes after lan2wan.
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	// Gives the position of a rule in FORWARD. If the jump to lan2wan were absent its position
	// would be forward.size(), and the comparison below would fail.
	auto at = [&](const std::string &r) { return std::find(forward.begin(), forward.end(), r) - forward.begin(); };
	EXPECT_LT(at("-j lan2wan"), at("-m state --state RELATED,ESTABLISHED -j ACCEPT"));
	// kernel_lacks() takes out the --mac-destination rule before this load, so that rule is
	// covered by the text comparison above and not by the kernel.
	load_result r = load_for_real(buf);
	EXPECT_EQ(r.status, 0) << r.errors;
}

TEST_F(Filter, GroupInterfacesRestrictEachRule)
{
	restriction(2, "1", "br0 eth9");
	set({ { "filter_ip_grp2", "5" } });
	std::string buf = build();
	// The interfaces form the outer loop: the full set of rules is written for br0, then again for
	// eth9. The test router has no eth9, so a name does not need an interface behind it to get its
	// rules.
	EXPECT_EQ(rules(buf, "filter", "grp_2"),
		  (lines{ "-i br0 -s 192.168.1.5 -j DROP", "-i br0 -d 192.168.1.5 -j DROP", "-i eth9 -s 192.168.1.5 -j DROP",
			  "-i eth9 -d 192.168.1.5 -j DROP" }));
	// This replaces filter_rule2 while the host list stays. "Any" means no -i match, not an
	// interface of that name.
	restriction(2, "1", "Any");
	buf = build();
	EXPECT_EQ(rules(buf, "filter", "grp_2"), (lines{ "-s 192.168.1.5 -j DROP", "-d 192.168.1.5 -j DROP" }));
}

// The group number is part of the case because the same status can lead to different targets in
// different groups.
struct status_case {
	int n;
	const char *status;
	const char *target;	// "" for no group rules
};

class GroupStatus : public testing::TestWithParam<status_case> {};

TEST_P(GroupStatus, StatusChoosesTheGroupTarget)
{
	gateway_router();
	const status_case &c = GetParam();
	restriction(c.n, c.status);
	set({ { "filter_ip_grp" + std::to_string(c.n), "9" } });
	std::string buf = build();
	std::vector<std::string> grp = rules(buf, "filter", "grp_" + std::to_string(c.n));
	if (*c.target)
		EXPECT_EQ(grp, (lines{ "-s 192.168.1.9 -j " + std::string(c.target), "-d 192.168.1.9 -j " + std::string(c.target) }));
	else
		EXPECT_TRUE(grp.empty());
}

// Status 1 drops directly. Status 2 hands group 4 to its own chain advgrp_4, but group 14 gets a
// plain DROP. Status 3 leaves the group without rules.
INSTANTIATE_TEST_SUITE_P(Statuses, GroupStatus,
			 testing::Values(status_case{ 4, "1", "DROP" }, status_case{ 4, "2", "advgrp_4" },
					 status_case{ 14, "2", "DROP" }, status_case{ 4, "3", "" }));

TEST_F(Filter, AdvancedGroupBlocksServicesByDefinition)
{
	restriction(5, "2");
	set({ { "filter_ip_grp5", "9" },
	      { "filter_port_grp5", "ssh<&nbsp;>dns<&nbsp;>ping<&nbsp;>bittorrent<&nbsp;>facebook<&nbsp;>youtube<&nbsp;>"
				    "risk-tls-obsolete<&nbsp;>nosuchservice" } });
	std::string buf = build();
	// A service can give several rules: dns has one for each protocol, and bittorrent is matched
	// by both ipp2p and ndpi. The plain ndpi services facebook and youtube are gathered into a
	// single rule written last, after the risk rule that follows them in the setting. The unknown
	// name adds nothing.
	EXPECT_EQ(rules(buf, "filter", "advgrp_5"),
		  (lines{ "-p tcp --dport 22 -j DROP", "-p tcp --dport 53 -j DROP", "-p udp --dport 53 -j DROP",
			  "-p icmp -j DROP", "-m ipp2p --bit -j DROP", "-m ndpi --proto bittorrent -j DROP",
			  "-m ndpi --proto tls --risk 7 -j DROP", "-m ndpi --proto facebook,youtube -j DROP" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Filter, TelemetryServicesBlockTheirNetworks)
{
	restriction(6, "2");
	set({ { "filter_port_grp6", "windows-telemetry<&nbsp;>ubnt-telemetry" } });
	std::string buf = build();
	std::vector<std::string> adv = rules(buf, "filter", "advgrp_6");
	// Fatal, because adv[167] is indexed below. The 167 networks of the first service come first,
	// followed by the 15 single addresses of the second.
	ASSERT_EQ(adv.size(), 167u + 15u);
	EXPECT_EQ(adv[0].substr(adv[0].rfind('/')), "/24 -j DROP");
	EXPECT_EQ(adv[167].find('/'), std::string::npos) << "single addresses: " << adv[167];
	// The settings were cleared before the build, so these two flags were stored by the build
	// itself while it wrote the rules.
	EXPECT_EQ(nvram_safe_get("dnsmasq_ms_telemetry"), "1");
	EXPECT_EQ(nvram_safe_get("dnsmasq_ubnt_telemetry"), "1");
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Filter, WebHostsAndUrlsGetWebstrAndStringRules)
{
	restriction(7, "2");
	set({ { "filter_web_host7", "ads.example<&nbsp;>https://track.example<&nbsp;>last.example" },
	      { "filter_web_url7", "banner<&nbsp;>" } });
	std::string buf = build();
	EXPECT_EQ(rules(buf, "filter", "advgrp_7"),
		  (lines{ "-p tcp -m webstr --host \"ads.example<&nbsp;>https://track.example<&nbsp;>last.example\" -j REJECT "
			  "--reject-with tcp-reset",
			  "-p tcp -m string --string \"ads.example\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
			  "-p tcp -m string --string \"track.example\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
			  "-p tcp -m webstr --url \"banner<&nbsp;>\" -j REJECT --reject-with tcp-reset",
			  "-p tcp -m string --string \"banner\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset" }));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Filter, PeerToPeerBlockUsesEveryMatch)
{
	restriction(8, "2");
	set({ { "filter_p2p_grp8", "1" } });
	std::vector<std::string> adv = rules(build(), "filter", "advgrp_8");
	lines want;
	// One switch gives twelve ipp2p rules and then three ndpi rules. Unlike facebook and youtube
	// in the services test, the ndpi protocols are not joined into one rule here.
	for (const char *o : { "edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste", "xdcc" })
		want.push_back(std::string("-m ipp2p --") + o + " -j DROP");
	for (const char *p : { "bittorrent", "edonkey", "gnutella" })
		want.push_back(std::string("-m ndpi --proto ") + p + " -j DROP");
	EXPECT_EQ(adv, want);
}

TEST_F(Filter, FilterOffKeepsGroupsAndTriggersButNoFinalDrop)
{
	restriction(1, "1");
	set({ { "filter", "off" }, { "filter_ip_grp1", "9" }, { "filter_port", "tcp:1000:2000" },
	      { "port_trigger", "irc:on:tcp:6667:6667:113:113 game:on:both:3000:3001:4000:4010 off:off:tcp:1:1:2:2" } });
	std::string buf = build();
	std::vector<std::string> forward = rules(buf, "filter", "FORWARD");
	EXPECT_NE(forward.back(), "-j DROP");
	// The port list filter_port is ignored while the filter is off; the restriction groups and the
	// triggers do not depend on that switch.
	EXPECT_FALSE(buffer_has_text(buf, "1000:2000"));
	EXPECT_FALSE(rules(buf, "filter", "grp_1").empty());
	// The irc entry opens 113-113 once port 6667 is used, with tcp in both the match and
	// --trigger-proto. The game entry is for both protocols, so it takes a tcp and a udp rule,
	// each with --trigger-proto all. The entry that is off leaves no rule.
	EXPECT_EQ(rules(buf, "filter", "trigger_out"),
		  (lines{ "-p tcp -m tcp --dport 6667:6667 -j TRIGGER --trigger-type out --trigger-proto tcp --trigger-match "
			  "6667-6667 --trigger-relate 113-113",
			  "-p tcp --dport 3000:3001 -j TRIGGER --trigger-type out --trigger-proto all --trigger-match 3000-3001 "
			  "--trigger-relate 4000-4010",
			  "-p udp --dport 3000:3001 -j TRIGGER --trigger-type out --trigger-proto all --trigger-match 3000-3001 "
			  "--trigger-relate 4000-4010" }));
}

TEST_F(Filter, OpenVpnServerOpensItsPortAndTunnel)
{
	set({ { "openvpn_enable", "1" }, { "openvpn_proto", "udp" }, { "openvpn_port", "1194" }, { "openvpn_tuntap", "tun" } });
	std::string buf = build();
	std::vector<std::string> input = rules(buf, "filter", "INPUT");
	// The port on the WAN lets clients reach the server. What comes out of the tunnel then arrives
	// on tun2, which needs its own accept in INPUT for the router and in FORWARD for the networks
	// behind it.
	EXPECT_TRUE(has(input, "-i eth1 -p udp --dport 1194 -j ACCEPT"));
	EXPECT_TRUE(has(input, "-i tun2 -j ACCEPT"));
	EXPECT_TRUE(has(rules(buf, "filter", "FORWARD"), "-i tun2 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);
}

TEST_F(Filter, BridgesOfTheSettingsAreOpened)
{
	// br5 is created for real and nosuchbr is not: both are listed as on in the settings, but
	// rules are written for the bridge that exists.
	sh("ip link add br5 type bridge 2>/dev/null");
	set({ { "bridges", "br5>On>32768 nosuchbr>On>32768" }, { "br5_ipaddr", "10.5.0.1" }, { "br5_netmask", "255.255.255.0" } });
	std::string buf = build();
	// The bridge can go before the checks, since they look at the buffer text and the recorded
	// commands.
	sh("ip link del br5");
	EXPECT_TRUE(has(rules(buf, "filter", "INPUT"), "-i br5 -j ACCEPT"));
	EXPECT_TRUE(has(rules(buf, "filter", "OUTPUT"), "-o br5 -j ACCEPT"));
	EXPECT_TRUE(has(rules(buf, "filter", "FORWARD"), "-i br5 -o eth1 -j ACCEPT"));
	EXPECT_FALSE(buffer_has_text(buf, "nosuchbr"));
	EXPECT_TRUE(has(fake::command_lines(), "ifconfig br5 10.5.0.1 netmask 255.255.255.0 up"));
}

// The PPTP link's GRE reaches the router on the port below ppp0, as a
// connection of its own for the kernel's tracking: it is let in there.
TEST_F(Filter, PptpLinkAdmitsGreOnItsPort)
{
	set({ { "wan_proto", "pptp" }, { "pptp_get_ip", "10.99.3.100" }, { "pptp_ifname", "eth1" } });
	std::string buf = build();
	std::vector<std::string> input = rules(buf, "filter", "INPUT");
	// ppp0 is the WAN face of the link and eth1 the port that carries it, so protocol 47 needs an
	// accept on both.
	EXPECT_TRUE(has(input, "-i ppp0 -p 47 -j ACCEPT"));
	EXPECT_TRUE(has(input, "-i eth1 -p 47 -j ACCEPT"));
	EXPECT_EQ(load_for_real(buf).status, 0);

	set({ { "wan_proto", "pppoe" } });
	// PPPoE runs directly over Ethernet and uses no GRE. The PPTP settings from above are still
	// stored, so wan_proto alone must remove the rule.
	EXPECT_FALSE(has(rules(build(), "filter", "INPUT"), "-i eth1 -p 47 -j ACCEPT"));
}

TEST_F(Filter, VpnPassThroughClosedPortsAreDropped)
{
	set({ { "pptp_pass", "0" }, { "l2tp_pass", "0" }, { "ipsec_pass", "0" } });
	std::vector<std::string> forward = rules(build(), "filter", "FORWARD");
	// gateway_router() allows all three protocols. With a switch at 0, the port that protocol is
	// set up through is dropped on its way out to the WAN: 1723 for PPTP, 1701 for L2TP, 500 for
	// IPsec.
	EXPECT_TRUE(has(forward, "-o eth1 -p tcp --dport 1723 -j DROP"));
	EXPECT_TRUE(has(forward, "-o eth1 -p udp --dport 1701 -j DROP"));
	EXPECT_TRUE(has(forward, "-o eth1 -p udp --dport 500 -j DROP"));
}

TEST(VpnModules, LoadTheGreHelpersOnlyForPassThrough)
{
	nvram_clear();
	nvram_set("pptp_pass", "1");
	start_vpn_modules();
	// A start unloads first, even when nothing was loaded before, so this line is expected from
	// the very first start.
	EXPECT_TRUE(fake::logged("vpn modules: vpn modules successfully unloaded"));
	EXPECT_TRUE(fake::logged("vpn modules: nf_nat_pptp successfully loaded"));
	// Clears the log; otherwise the "successfully loaded" line of the first start would make the
	// check after the second one fail.
	fake::reset();
	nvram_set("pptp_pass", "0");
	start_vpn_modules();
	EXPECT_FALSE(fake::logged("successfully loaded"));
	EXPECT_NE(nvram_states("pptp_pass"), 0) << "the stop forgets the recorded state";
}
