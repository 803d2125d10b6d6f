// wan_done and stop_wan against the kernel's routes, and checkwanip.
#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wan/wan.h"

namespace {

class WanDone : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		clear_event_env();
		// TestModeOnlySaysSo expects no /tmp/.wanuptime, so a file left by an earlier test has to
		// go first.
		sh("rm -f /tmp/.wanuptime /tmp/ppp/link");
		fake::board(10511, board_mac);
		make_wan_port("10.99.0.2/24");
		// Needs the address that make_wan_port has just set: the kernel refuses a gateway it has
		// no route to.
		sh("ip route add default via 10.99.0.1 dev ixp0");
		set_all({ { "wan_proto", "static" }, { "wan_ifname", "ixp0" }, { "wan_ipaddr", "10.99.0.2" },
			  { "wan_netmask", "255.255.255.0" }, { "wan_gateway", "10.99.0.254" }, { "lan_ifname", "br0" },
			  { "lan_ipaddr", "192.168.1.1" }, { "lan_netmask", "255.255.255.0" }, { "ipv6_enable", "0" } });
	}
	void TearDown() override { remove_wan_port(); }
};

TEST_F(WanDone, ReplacesTheDefaultRouteAndMarksTheWanUp)
{
	wan_done("ixp0");
	EXPECT_EQ(default_route(), "10.99.0.254 ixp0");
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
	EXPECT_EQ(nvram_safe_get("wan_iface"), "ixp0");
	struct sysinfo si;
	sysinfo(&si);
	std::string up = read_file("/tmp/.wanuptime");
	EXPECT_EQ(up.find('\n'), std::string::npos);
	// The file holds the uptime in seconds at which the WAN came up. One second of slack covers a
	// tick between wan_done and the sysinfo call.
	EXPECT_LE(si.uptime - atol(up.c_str()), 1);
	EXPECT_TRUE(fake::logged("wan: WAN is up. IP: 10.99.0.2"));
	EXPECT_TRUE(ran("iptables-restore /tmp/.ipt"));
}

TEST_F(WanDone, NoGatewayLeavesNoDefaultRoute)
{
	nvram_set("wan_gateway", "0.0.0.0");
	wan_done("ixp0");
	EXPECT_EQ(default_route(), "");
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
}

TEST_F(WanDone, TestModeOnlySaysSo)
{
	nvram_set("wan_testmode", "1");
	testing::internal::CaptureStderr();
	wan_done("ixp0");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WAN IF] testmode: skipping wan_done\n");
	// The route from SetUp is still in place, so nothing was replaced.
	EXPECT_EQ(default_route(), "10.99.0.1 ixp0");
	// Asks for existence, because nvram_safe_get would not tell a missing key from an empty one.
	EXPECT_FALSE(nvram_exists("wanup"));
	EXPECT_FALSE(f_exists("/tmp/.wanuptime"));
	EXPECT_TRUE(fake::commands().empty());
}

// The DNS server restarts with the new upstream servers, and the firewall is
// rebuilt after it, for the new address.
TEST_F(WanDone, DnsServerThenFirewall)
{
	set_all({ { "dnsmasq_enable", "1" }, { "wan_get_dns", "10.99.0.53" } });
	wan_done("ixp0");
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), "nameserver 10.99.0.53\n");
	// dnsmasq first checks the new configuration with --test and is then started on it; the
	// firewall is restored after both.
	EXPECT_EQ(commands_of({ "dnsmasq", "iptables-restore" }),
		  (lines{ "dnsmasq --test -C /tmp/dnsmasq.conf", "dnsmasq -u root -g root -C /tmp/dnsmasq.conf",
			  "iptables-restore /tmp/.ipt" }));
}

TEST_F(WanDone, NativeIpv6GivesTheLanThePrefixAddress)
{
	// A prefix length of 0 falls back to 64, and the LAN address is the prefix with 1 appended:
	// 2001:db8:1:2:: becomes 2001:db8:1:2::1/64.
	set_all({ { "ipv6_enable", "1" }, { "ipv6_typ", "ipv6native" }, { "ipv6_prefix", "2001:db8:1:2::" },
		  { "ipv6_pf_len", "0" } });
	wan_done("ixp0");
	EXPECT_EQ(commands_of({ "ip -6", "ip route", "stopservice", "startservice" }),
		  (lines{ "ip -6 addr flush scope global", "ip -6 addr add 2001:db8:1:2::1/64 dev br0",
			  "ip route add ::/0 dev ixp0 metric 2048", "stopservice dhcp6s -f", "startservice dhcp6s -f" }));
	// With 2 the kernel accepts router advertisements even while it forwards packets; with 1 a
	// router would ignore them.
	EXPECT_EQ(sh_line("cat /proc/sys/net/ipv6/conf/ixp0/accept_ra"), "2");
}

TEST_F(WanDone, TunnelBrokerUpdateOnlyWithIpv6InIpv4)
{
	// The URL alone is not enough: ipv6_enable is still 0 from SetUp.
	set_all({ { "ipv6_tun_upd_url", "https://broker.test/update?x=1" } });
	wan_done("ixp0");
	EXPECT_TRUE(commands_of({ "ip -6", "wget", "stopservice" }).empty());

	forget_records();
	// The URL set above stays in nvram, so switching to ipv6in4 is all that is needed for the
	// update to run.
	set_all({ { "ipv6_enable", "1" }, { "ipv6_typ", "ipv6in4" }, { "ipv6_tun_end_ipv4", "10.99.0.1" } });
	wan_done("ixp0");
	EXPECT_EQ(commands_of({ "wget" }), lines{ "wget https://broker.test/update?x=1 -O /tmp/tunnelstat" });
	EXPECT_TRUE(ran("ip tunnel add ip6tun mode sit ttl 64 local 10.99.0.2 remote 10.99.0.1"));

	forget_records();
	// wget would read a value that begins with a dash as an option, so it must not be run at all.
	nvram_set("ipv6_tun_upd_url", "-O/etc/passwd");
	wan_done("ixp0");
	EXPECT_TRUE(commands_of({ "wget" }).empty());
}

struct conflict_case {
	const char *wan, *wan_mask;
	bool led;
};

class AddressConflict : public WanDone, public ::testing::WithParamInterface<conflict_case> {};

TEST_P(AddressConflict, SignalledWhenTheNetworksOverlap)
{
	set_all({ { "wan_ipaddr", GetParam().wan }, { "wan_netmask", GetParam().wan_mask } });
	wan_done("ixp0");
	EXPECT_EQ(ran("ledtool 5"), GetParam().led);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressConflict,
			 ::testing::Values(conflict_case{ "192.168.1.10", "255.255.255.0", true },
					   conflict_case{ "192.168.2.10", "255.255.0.0", true },
					   conflict_case{ "10.0.0.2", "255.0.0.0", false }));

TEST_F(WanDone, StopWanTakesItAllDown)
{
	// The WAN is brought up first, so that the mark, the uptime file and the route exist before
	// stop_wan has to remove them.
	wan_done("ixp0");
	nvram_set("wan_get_dns", "10.99.0.1");
	stop_wan();
	EXPECT_EQ(nvram_safe_get("wanup"), "0");
	EXPECT_FALSE(f_exists("/tmp/.wanuptime"));
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
	EXPECT_EQ(default_route(), "");
	// jq's index gives null when UP is not among the flags, so a port that is down prints false.
	EXPECT_EQ(sh_line("ip -j link show ixp0 | jq -r '.[0].flags | index(\"UP\") != null'"), "false");
	EXPECT_TRUE(ran("iptables -F"));
}

// The settings are laid over the fixture's static WAN. The result is what checkwanip_main returns,
// and printed is its whole standard output.
struct checkwanip_case {
	const char *name;
	settings set;
	int result;
	const char *printed;
};

void PrintTo(const checkwanip_case &c, std::ostream *os)
{
	*os << c.name;
}

class CheckWanIp : public WanDone, public ::testing::WithParamInterface<checkwanip_case> {};

TEST_P(CheckWanIp, PrintsTheAddressOfTheProtocol)
{
	set_all(GetParam().set);
	sh("mkdir -p /tmp/ppp && touch /tmp/ppp/link");
	testing::internal::CaptureStdout();
	EXPECT_EQ(run_main(checkwanip_main, { "checkwanip" }), GetParam().result);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().printed);
}

const checkwanip_case checkwanip_cases[] = {
	{ "static", {}, 0, "10.99.0.2\n" },
	{ "pptp", { { "wan_proto", "pptp" }, { "pptp_get_ip", "10.64.0.9" } }, 0, "10.64.0.9\n" },
	{ "l2tp", { { "wan_proto", "l2tp" }, { "l2tp_get_ip", "10.65.0.9" } }, 0, "10.65.0.9\n" },
	{ "no_address", { { "wan_ipaddr", "0.0.0.0" } }, -1, "" },
	{ "disabled", { { "wan_proto", "disabled" } }, -1, "" },
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckWanIp, ::testing::ValuesIn(checkwanip_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(WanDone, CheckWanIpIpv6NeedsTheProviderToAsk)
{
	// nodad skips duplicate address detection; otherwise the address would stay tentative for a
	// while after being added.
	sh("ip -6 addr add 2001:db8::2/64 dev ixp0 nodad");
	setenv("INADYN_PROVIDER", "ipv6@example", 1);
	set_all({ { "ipv6_typ", "ipv6native" } });
	testing::internal::CaptureStdout();
	EXPECT_EQ(run_main(checkwanip_main, { "checkwanip" }), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "2001:db8::2\n");
	// The environment belongs to the whole test process, so the variable must not remain for the
	// tests that follow.
	unsetenv("INADYN_PROVIDER");
}

} // namespace
