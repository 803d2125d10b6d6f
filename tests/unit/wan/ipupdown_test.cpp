// pppd's ip-up and ip-down with the environment and arguments pppd gives
// them: the link's settings, the WAN's routes, the traffic counters, the
// dial-on-demand listener.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wan/wan.h"

namespace {

// Each test rebuilds a small machine from two veth ends, ixp0 as the WAN port and ppp0 as the
// session's link, then calls ipup_main or ipdown_main in this process through run_main. Results
// are read back from the settings, the marker file /tmp/ppp/link, the resolver file, the kernel's
// routes and the recorded commands. Environment and settings are shared by the whole process, so
// SetUp clears both before it seeds them, and a test that needs link facts calls pppd_env before
// the event. The parameterised suites inherit the same fixture and run one event for each table
// row.
const char *const pppd_vars[] = { "IFNAME", "IPLOCAL", "IPREMOTE", "DNS1", "DNS2", "AC_NAME", "SRV_NAME",
				  "MTU", "BYTES_RCVD", "BYTES_SENT", "PPPD_PID", "DEVICE", "SPEED" };

class LinkEvents : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		clear_event_env();
		for (const char *v : pppd_vars)
			unsetenv(v);
		// Both paths steer the routines: with /tmp/action present they return -1, and without the
		// directory /tmp/ppp ip-up cannot write its marker and returns ENOENT.
		sh("rm -rf /tmp/ppp /tmp/action && mkdir -p /tmp/ppp");
		fake::board(10511, board_mac);
		make_wan_port("10.99.0.2/24");
		// This stands for the underlying link's route, which a session has to displace. It needs
		// the address set just above, since the kernel refuses a gateway it cannot reach.
		sh("ip route add default via 10.99.0.1 dev ixp0");
		// ppp0 as pppd leaves it before ip-up: its address and the peer's.
		sh("ip link add ppp0 type veth peer name ppp0p && ip link set ppp0p up && ip link set ppp0 up && "
		   "ip addr add 10.99.2.100 peer 10.99.2.1 dev ppp0");
		set_all({ { "wan_proto", "pppoe" }, { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" },
			  { "lan_ipaddr", "192.168.1.1" }, { "lan_netmask", "255.255.255.0" }, { "ipv6_enable", "0" },
			  { "wan_ipaddr", "0.0.0.0" } });
	}
	void TearDown() override
	{
		for (const char *v : pppd_vars)
			unsetenv(v);
		// Deleting one veth end removes its peer ppp0p too.
		sh("ip link del ppp0 2>/dev/null");
		remove_wan_port();
	}

	// pppd's environment of a session up on ppp0 (ip-up) or ending (ip-down).
	static void pppd_env(const settings &vars)
	{
		// Clearing first makes every call a complete environment, so an MTU or DNS1 from an
		// earlier call cannot linger.
		for (const char *v : pppd_vars)
			unsetenv(v);
		setenv("IFNAME", "ppp0", 1);
		setenv("DEVICE", "ixp0", 1);
		setenv("PPPD_PID", "4242", 1);
		for (const auto &[k, v] : vars)
			setenv(k.c_str(), v.c_str(), 1);
	}
	// ip-up's arguments: interface, tty, speed, local, remote, ipparam.
	static int ip_up()
	{
		return run_main(ipup_main, { "ip-up", "ppp0", "ixp0", "0", "10.99.2.100", "10.99.2.1", "" });
	}
	static int ip_down()
	{
		return run_main(ipdown_main, { "ip-down", "ppp0", "ixp0", "0", "10.99.2.100", "10.99.2.1", "" });
	}
};

TEST_F(LinkEvents, PppoeUpRecordsTheLinkAndCompletesTheWan)
{
	sh("ip route del default");	// the PPPoE port has no address of its own
	pppd_env({ { "IPLOCAL", "10.99.2.100" }, { "IPREMOTE", "10.99.2.1" }, { "DNS1", "10.99.0.1" },
		   { "DNS2", "10.99.0.53" }, { "AC_NAME", "isp" }, { "SRV_NAME", "inet" }, { "MTU", "1492" } });
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(read_file("/tmp/ppp/link"), "ppp0");
	for (const auto &[key, value] : settings{ { "pppd_pppifname", "ppp0" },
						  { "pppoe_ifname", "ppp0" },
						  { "wan_ipaddr_buf", "0.0.0.0" },
						  { "wan_ipaddr", "10.99.2.100" },
						  { "wan_netmask", "255.255.255.255" },
						  { "wan_gateway", "10.99.2.1" },
						  { "wan_get_dns", "10.99.0.1 10.99.0.53" },
						  { "ppp_get_ac", "isp" },
						  { "ppp_get_srv", "inet" },
						  { "wan_run_mtu", "1492" },
						  { "wanup", "1" } })
		EXPECT_EQ(nvram_safe_get(key), value) << key;
	EXPECT_EQ(default_route(), "10.99.2.1 ppp0");
	EXPECT_TRUE(fake::logged("wan: WAN is up. IP: 10.99.2.100"));
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), "nameserver 10.99.0.1\nnameserver 10.99.0.53\n");
}

// The tunnels keep the underlying link's address: the session's goes into
// a setting of its own.
TEST_F(LinkEvents, PptpUpKeepsTheUnderlyingAddress)
{
	set_all({ { "wan_proto", "pptp" }, { "wan_ipaddr", "10.99.0.2" }, { "wan_netmask", "255.255.255.0" } });
	pppd_env({ { "IPLOCAL", "10.99.3.100" }, { "IPREMOTE", "10.99.3.1" } });
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(nvram_safe_get("pptp_get_ip"), "10.99.3.100");
	EXPECT_EQ(nvram_safe_get("wan_ipaddr_buf"), "10.99.0.2");
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.99.0.2");
	EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.0");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.3.1");
	EXPECT_FALSE(nvram_exists("pppoe_ifname"));
	// The underlying link's default route gave way to the session's.
	EXPECT_NE(default_route().find(" ppp0"), std::string::npos) << default_route();
}

// Same rule as for PPTP, but the session address goes to l2tp_get_ip while wan_ipaddr stays
// 10.99.0.2.
TEST_F(LinkEvents, L2tpUpStoresItsOwnAddress)
{
	set_all({ { "wan_proto", "l2tp" }, { "wan_ipaddr", "10.99.0.2" } });
	pppd_env({ { "IPLOCAL", "10.99.4.100" }, { "IPREMOTE", "10.99.4.1" } });
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(nvram_safe_get("l2tp_get_ip"), "10.99.4.100");
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.99.0.2");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.4.1");
}

// One reply of the peer: env is what pppd exports, dns the exact text expected in wan_get_dns.
struct dns_case {
	const char *name;
	settings env;
	const char *dns;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const dns_case &c, std::ostream *os)
{
	*os << c.name;
}

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// base beside the one from LinkEvents.
class PeerDns : public LinkEvents, public ::testing::WithParamInterface<dns_case> {};

TEST_P(PeerDns, Stored)
{
	// An old server is seeded so that the row without any servers proves it is overwritten, not
	// kept.
	nvram_set("wan_get_dns", "10.1.1.1");
	pppd_env(GetParam().env);
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), GetParam().dns);
	// For that row the setting has to be stored as empty rather than removed.
	EXPECT_TRUE(nvram_exists("wan_get_dns"));
}

// In the last row DNS1 is dropped whole, including the valid address before its line break, and
// the result starts with DNS2 without a leading blank.
const dns_case dns_cases[] = {
	{ "both", { { "DNS1", "10.0.0.1" }, { "DNS2", "10.0.0.2" } }, "10.0.0.1 10.0.0.2" },
	{ "second_only", { { "DNS2", "10.0.0.2" } }, "10.0.0.2" },
	{ "none", {}, "" },
	// pppd formats the peer's addresses itself; anything else is no
	// address and stays out of the resolver.
	{ "not_an_address", { { "DNS1", "10.0.0.1\nnameserver 6.6.6.6" }, { "DNS2", "10.0.0.2" } }, "10.0.0.2" },
};

INSTANTIATE_TEST_SUITE_P(Cases, PeerDns, ::testing::ValuesIn(dns_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkEvents, BlanksAreDroppedFromTheValues)
{
	// Blanks go from the middle as well as the ends: "10.99. 2.1" becomes 10.99.2.1.
	pppd_env({ { "IPLOCAL", " 10.99.2.100 " }, { "IPREMOTE", "10.99. 2.1" } });
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.99.2.100");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.2.1");
}

// A value that is not of its kind changes nothing it would have set.
TEST_F(LinkEvents, HostileValuesAreLeftOut)
{
	// Valid old values are seeded so that leaving them alone can be told from clearing them.
	set_all({ { "wan_gateway", "10.99.0.1" }, { "wan_run_mtu", "1500" } });
	pppd_env({ { "IPLOCAL", "1.2.3.4;reboot" }, { "IPREMOTE", "$(reboot)" }, { "MTU", "1492 -x" },
		   { "AC_NAME", "isp\nwan_proto=static" } });
	// Bad values do not fail the event; it still returns 0.
	EXPECT_EQ(ip_up(), 0);
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "0.0.0.0");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.0.1");
	EXPECT_EQ(nvram_safe_get("wan_run_mtu"), "1500");
	// The access concentrator's name is free text, so only the line break is taken out and the
	// rest is joined up.
	EXPECT_EQ(nvram_safe_get("ppp_get_ac"), "ispwan_proto=static");
	EXPECT_TRUE(fake::logged("IPLOCAL \"1.2.3.4;reboot\" is not an IPv4 address, left out"));
}

TEST_F(LinkEvents, RefusedWhileAnActionRuns)
{
	write_file("/tmp/action", "1");
	pppd_env({ { "IPLOCAL", "10.99.2.100" }, { "IPREMOTE", "10.99.2.1" } });
	EXPECT_EQ(ip_up(), -1);
	EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "0.0.0.0");
	EXPECT_FALSE(wan_done_ran());
	EXPECT_FALSE(nvram_exists("pppd_pppifname"));

	// The refused ip-up left no link behind, so its traces are made by hand to give ip-down
	// something it must not touch. Counting is switched on so that the missing ppp_byte_in is due
	// to the refusal.
	write_file("/tmp/ppp/link", "ppp0");
	set_all({ { "pppoe_ifname", "ppp0" }, { "ppp_traffic", "1" } });
	EXPECT_EQ(ip_down(), -1);
	EXPECT_TRUE(f_exists("/tmp/ppp/link"));
	EXPECT_EQ(nvram_safe_get("pppoe_ifname"), "ppp0");
	EXPECT_FALSE(nvram_exists("ppp_byte_in"));
}

TEST_F(LinkEvents, UnwritableMarkerStopsBeforeTheWan)
{
	sh("rm -rf /tmp/ppp");
	pppd_env({ { "IPLOCAL", "10.99.2.100" }, { "IPREMOTE", "10.99.2.1" } });
	// Capturing has to begin before the event, as the message goes to stderr during the call.
	testing::internal::CaptureStderr();
	EXPECT_EQ(ip_up(), ENOENT);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "/tmp/ppp/link: No such file or directory\n");
	// The marker is written before the address is stored and the WAN completed, so its failure
	// leaves both undone.
	EXPECT_FALSE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "0.0.0.0");
}

TEST_F(LinkEvents, WwanFastPathOnlyCompletesTheWan)
{
	// Only three words and no pppd environment: this path can complete the WAN without any link
	// facts.
	EXPECT_EQ(run_main(ipup_main, { "ip-up", "wwan0", "fastpath" }), 0);
	EXPECT_TRUE(wan_done_ran());
	EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	EXPECT_FALSE(nvram_exists("pppd_pppifname"));
}

TEST_F(LinkEvents, DownReturnsOneAndClearsTheLink)
{
	write_file("/tmp/ppp/link", "ppp0");
	set_all({ { "pppoe_ifname", "ppp0" }, { "pppd_pppifname", "ppp0" } });
	// Counts are supplied although ppp_traffic is unset, which shows that the setting decides and
	// not the presence of counts.
	pppd_env({ { "BYTES_RCVD", "10" }, { "BYTES_SENT", "20" } });
	// For ip-down 1 is the normal result; a refusal gives -1.
	EXPECT_EQ(ip_down(), 1);
	EXPECT_FALSE(f_exists("/tmp/ppp/link"));
	EXPECT_EQ(nvram_safe_get("pppoe_ifname"), "");
	EXPECT_EQ(nvram_safe_get("pppd_pppifname"), "");
	// No traffic counting asked for: the counters stay unset.
	EXPECT_FALSE(nvram_exists("ppp_byte_in"));
}

// Totals before the session, the session's counts from pppd, and the expected sums as the text
// kept in the settings.
struct counter_case {
	const char *name;
	settings before;
	settings env;
	const char *in, *out;
};

void PrintTo(const counter_case &c, std::ostream *os)
{
	*os << c.name;
}

class TrafficCounters : public LinkEvents, public ::testing::WithParamInterface<counter_case> {};

TEST_P(TrafficCounters, AddedToTheTotals)
{
	nvram_set("ppp_traffic", "1");
	set_all(GetParam().before);
	pppd_env(GetParam().env);
	// Taken before the event, so the stamp must lie between this second and the one read after it.
	time_t before = time(nullptr);
	EXPECT_EQ(ip_down(), 1);
	EXPECT_EQ(nvram_safe_get("ppp_byte_in"), GetParam().in);
	EXPECT_EQ(nvram_safe_get("ppp_byte_out"), GetParam().out);
	long long stamp = atoll(nvram_safe_get("ppp_byte_stamp").c_str());
	EXPECT_GE(stamp, before);
	EXPECT_LE(stamp, time(nullptr));
}

// The first row starts above 4294967295: 5000000000 + 1000 gives 5000001000. In the last row both
// "12abc" and "-5" count as 0, so the sum is 0, while the unset outgoing total plus 8 gives 8.
const counter_case counter_cases[] = {
	{ "past_32_bits", { { "ppp_byte_in", "5000000000" }, { "ppp_byte_out", "7" } },
	  { { "BYTES_RCVD", "1000" }, { "BYTES_SENT", "3" } }, "5000001000", "10" },
	{ "first_session", {}, { { "BYTES_RCVD", "1500" }, { "BYTES_SENT", "900" } }, "1500", "900" },
	{ "no_counts_from_pppd", { { "ppp_byte_in", "42" }, { "ppp_byte_out", "43" } }, {}, "42", "43" },
	{ "garbage_counts_as_zero", { { "ppp_byte_in", "12abc" } }, { { "BYTES_RCVD", "-5" }, { "BYTES_SENT", "8" } },
	  "0", "8" },
};

INSTANTIATE_TEST_SUITE_P(Cases, TrafficCounters, ::testing::ValuesIn(counter_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// The tunnels put back the gateway of the underlying link: its default
// route, and the name servers it had.
TEST_F(LinkEvents, L2tpDownPutsBackTheUnderlyingRoute)
{
	// The state of a running tunnel: the server is reached by a host route through the old
	// gateway, everything else through ppp0.
	sh("ip route del default && ip route add 10.99.0.1/32 dev ixp0 && "
	   "ip route add 10.98.0.2/32 via 10.99.0.1 dev ixp0 && ip route add default dev ppp0");
	// wan_gateway_buf keeps the underlying gateway during the session and is the source of the
	// restored one. With wan_dns empty no server remains, hence the empty resolver file below.
	set_all({ { "wan_proto", "l2tp" }, { "wan_gateway", "10.99.4.1" }, { "wan_gateway_buf", "10.99.0.1" },
		  { "l2tp_server_ip", "10.98.0.2" }, { "wan_get_dns", "10.99.4.1" }, { "wan_dns", "" } });
	EXPECT_EQ(ip_down(), 1);
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.0.1");
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
	EXPECT_EQ(sh_line("ip route show 10.98.0.2/32"), "");
	// The line breaks are flattened and the text is searched, so another default route beside the
	// restored one does not fail the test.
	EXPECT_NE(sh_line("ip route show default | tr '\\n' ' '").find("default via 10.99.0.1 dev ixp0"),
		  std::string::npos);
	EXPECT_EQ(read_file("/tmp/resolv.dnsmasq"), "");
}

TEST_F(LinkEvents, PptpDownPutsBackTheUnderlyingRoute)
{
	sh("ip route del default && ip route add default dev ppp0");
	set_all({ { "wan_proto", "pptp" }, { "wan_gateway", "10.99.3.1" }, { "wan_gateway_buf", "10.99.0.1" },
		  { "pptp_ifname", "ixp0" } });
	EXPECT_EQ(ip_down(), 1);
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.99.0.1");
	// The order matters: the session's default route is deleted before the underlying one is
	// added.
	EXPECT_EQ(commands_of({ "route", "iptables" }),
		  (lines{ "route del default", "route add default gw 10.99.0.1",
			  "iptables -t nat -A POSTROUTING -o ixp0 -j MASQUERADE" }));
}

struct listener_case {
	const char *proto;
	const char *demand;
	bool listens;
};

class DemandListener : public LinkEvents, public ::testing::WithParamInterface<listener_case> {};

TEST_P(DemandListener, RestartedForAnOnDemandLink)
{
	set_all({ { "wan_proto", GetParam().proto }, { "ppp_demand", GetParam().demand } });
	EXPECT_EQ(ip_down(), 1);
	// The listener is given the LAN interface from lan_ifname.
	EXPECT_EQ(ran("listen br0"), GetParam().listens);
}

// Protocol and setting both decide: pppoe without demand and 3g with it start nothing. Without a
// name generator the cases are numbered, as pppoe occurs twice.
INSTANTIATE_TEST_SUITE_P(Cases, DemandListener,
			 ::testing::Values(listener_case{ "pppoe", "1", true }, listener_case{ "pppoe_dual", "1", true },
					   listener_case{ "pptp", "1", true }, listener_case{ "l2tp", "1", true },
					   listener_case{ "pppoe", "0", false }, listener_case{ "3g", "1", false }));

} // namespace
