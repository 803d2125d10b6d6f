// start_wan on the board's WAN port (a veth end): its MAC address and MTU
// in the kernel, and what each protocol starts.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "wan/wan.h"

namespace {

// The fixture gives each test cleared nvram, a new ixp0 and a common set of settings. A test adds
// its protocol's settings, calls start_wan_boot, then compares what the kernel reports through
// link() with the commands the fakes recorded.
class Wan : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		clear_event_env();
		// PptpWithoutItsSecretsStartsNoPppd leaves a directory at /tmp/ppp/pap-secrets. Without
		// this removal a later PPTP test would find it there and start no pppd.
		sh("rm -rf /tmp/ppp /tmp/dhcpc /tmp/xl2tpd /var/run/xl2tpd");
		fake::board(10511, board_mac);
		make_wan_port();
		// These defaults have to follow nvram_clear, which would wipe them. Tests call set_all
		// again on top, so a key they do not name keeps its value from here.
		set_all({ { "wan_ifname", "ixp0" }, { "lan_ifname", "br0" }, { "lan_ipaddr", "192.168.1.1" },
			  { "lan_netmask", "255.255.255.0" }, { "ipv6_enable", "0" }, { "mtu_enable", "0" },
			  { "wan_mtu", "1500" }, { "ppp_username", "user" }, { "ppp_passwd", "secret" } });
	}
	void TearDown() override
	{
		remove_wan_port();
		// ppp0 is made in the on-demand test, so elsewhere this delete fails; the error text is
		// dropped and the result ignored.
		sh("ip link del ppp0 2>/dev/null");
	}
	// The field is pasted into a jq filter after ".[0].", so it may be a whole expression: passing
	// flags | index("UP") != null prints true or false instead of a field.
	static std::string link(const char *field)
	{
		return sh_line(std::string("ip -j link show ixp0 | jq -r '.[0].") + field + "'");
	}
};

TEST_F(Wan, DhcpGivesThePortTheWanMacAndStartsTheClient)
{
	nvram_set("wan_proto", "dhcp");
	start_wan_boot();
	// The same address is checked in two spellings: the kernel reports it in lower case, while
	// nvram holds it in upper case.
	EXPECT_EQ(link("address"), "02:4c:41:42:00:02");
	EXPECT_EQ(nvram_safe_get("wan_hwaddr"), "02:4C:41:42:00:02");
	EXPECT_EQ(link("flags | index(\"UP\") != null"), "true");
	// Comparing the whole list also proves that udhcpc was started once and with no further
	// options.
	EXPECT_EQ(commands_of({ "udhcpc" }),
		  lines{ "udhcpc -i ixp0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes -O msstaticroutes -O staticroutes" });
	EXPECT_TRUE(ran("ifconfig ixp0 allmulti promisc"));
	EXPECT_TRUE(ran("ifconfig ixp0 txqueuelen 1000"));
	EXPECT_TRUE(ran("iptables-restore /tmp/.ipt"));	// the firewall before the link
	// The client has merely been started at this point, so there is no lease yet and the
	// completion step must not have run.
	EXPECT_FALSE(wan_done_ran());
}

TEST_F(Wan, StaticAddressCompletesAtOnceAndIsAnnounced)
{
	set_all({ { "wan_proto", "static" }, { "wan_ipaddr", "10.99.0.2" }, { "wan_netmask", "255.255.255.0" },
		  { "wan_gateway", "10.99.0.1" } });
	start_wan_boot();
	lines runs = commands_of({ "ifconfig ixp0 10.99.0.2", "gratarp" });
	// The list keeps the order of the run: the address has to be on the port before gratarp
	// announces it.
	EXPECT_EQ(runs, (lines{ "ifconfig ixp0 10.99.0.2 netmask 255.255.255.0 up", "gratarp ixp0" }));
	EXPECT_TRUE(wan_done_ran());
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
}

TEST_F(Wan, DisabledWritesNoMacAndStartsNothing)
{
	// Read before the start, so the test does not depend on which address make_wan_port left on
	// the port.
	std::string before = link("address");
	nvram_set("wan_proto", "disabled");
	start_wan_boot();
	EXPECT_EQ(link("address"), before);
	EXPECT_TRUE(commands_of({ "udhcpc", "pppd", "gratarp" }).empty());
	// wanup becomes 1 even though no protocol was started.
	EXPECT_EQ(nvram_safe_get("wanup"), "1");
}

// All values are strings, since both nvram and the jq output are compared as text. The port's MTU
// has its own column because it can differ from wan_mtu: PPPoE stores 1492 while the port stays at
// 1500.
struct mtu_case {
	const char *name;
	const char *proto, *mtu_enable, *wan_mtu;
	const char *new_enable, *new_mtu;
	const char *port_mtu;	// what the port gets
};

// gtest finds this overload through the namespace of mtu_case and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const mtu_case &c, std::ostream *os)
{
	*os << c.name;
}

// Wan already derives from ::testing::Test, so the parameter is added with WithParamInterface;
// TestWithParam would bring in a second Test base.
class WanMtu : public Wan, public ::testing::WithParamInterface<mtu_case> {};

TEST_P(WanMtu, ClampedWrittenBackAndApplied)
{
	const mtu_case &c = GetParam();
	// No row expects 1300, so a start that leaves the port's MTU alone fails in every row.
	sh("ip link set ixp0 mtu 1300");
	set_all({ { "wan_proto", c.proto }, { "mtu_enable", c.mtu_enable }, { "wan_mtu", c.wan_mtu },
		  { "wan_ipaddr", "10.99.0.2" }, { "wan_netmask", "255.255.255.0" }, { "pptp_server_name", "10.98.0.1" } });
	start_wan_boot();
	EXPECT_EQ(nvram_safe_get("mtu_enable"), c.new_enable);
	EXPECT_EQ(nvram_safe_get("wan_mtu"), c.new_mtu);
	EXPECT_EQ(link("mtu"), c.port_mtu);
}

// PPPoE turns mtu_enable on and keeps wan_mtu within 576 to 1492: 1600 becomes 1492 and 100
// becomes 576. PPTP leaves the switch at 0 but still moves 1000 up to 1200 and 1500 down to 1460.
// For static, 1400 reaches the port when the switch is 1; with the switch at 0, or with the
// unreadable 12a, the result is 1500.
const mtu_case mtu_cases[] = {
	{ "pppoe_enables_1492", "pppoe", "0", "1500", "1", "1492", "1500" },
	{ "pppoe_clamps_high", "pppoe", "1", "1600", "1", "1492", "1500" },
	{ "pppoe_clamps_low", "pppoe", "1", "100", "1", "576", "1500" },
	{ "pptp_low", "pptp", "0", "1000", "0", "1200", "1500" },
	{ "pptp_high", "pptp", "0", "1500", "0", "1460", "1500" },
	{ "static_1500_keeps_the_default", "static", "1", "1500", "1", "1500", "1500" },
	{ "static_1400", "static", "1", "1400", "1", "1400", "1400" },
	{ "static_disabled_is_1500", "static", "0", "1400", "0", "1500", "1500" },
	{ "not_a_number", "static", "1", "12a", "1", "1500", "1500" },
};

INSTANTIATE_TEST_SUITE_P(Cases, WanMtu, ::testing::ValuesIn(mtu_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Wan, ClonedMacAddress)
{
	// With mac_clone_enable set, def_hwaddr takes the place of the 02:4c:41:42:00:02 that the DHCP
	// test gets.
	set_all({ { "wan_proto", "dhcp" }, { "mac_clone_enable", "1" }, { "def_hwaddr", "02:11:22:33:44:55" } });
	start_wan_boot();
	EXPECT_EQ(link("address"), "02:11:22:33:44:55");
}

TEST_F(Wan, PppoeStartsPppdAndTheRedialDaemonAtBootOnly)
{
	nvram_set("wan_proto", "pppoe");
	start_wan_boot();
	EXPECT_EQ(commands_of({ "pppd", "/tmp/ppp/redial" }),
		  (lines{ "pppd file /tmp/ppp/options.pppoe", "/tmp/ppp/redial 30" }));
	EXPECT_TRUE(ran("insmod pppoe"));
	// readlink prints one target per line and tr turns each newline into a blank, hence the blank
	// at the end of the expected text.
	EXPECT_EQ(sh_line("readlink /tmp/ppp/ip-up /tmp/ppp/ip-down /tmp/ppp/redial | tr '\\n' ' '"),
		  "/sbin/rc /sbin/rc /sbin/redial ");
	EXPECT_FALSE(wan_done_ran());

	// Drops the boot's commands, so the next comparison sees what the redial alone ran: pppd, but
	// no second redial daemon.
	forget_records();
	start_wan_redial();
	EXPECT_EQ(commands_of({ "pppd", "/tmp/ppp/redial" }), lines{ "pppd file /tmp/ppp/options.pppoe" });

	// In test mode a redial is a boot, and the completion is skipped.
	forget_records();
	nvram_set("wan_testmode", "1");
	testing::internal::CaptureStderr();
	start_wan_redial();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("[SERVICE WAN] testmode\n"), std::string::npos);
	// The redial daemon in the list is the sign that the boot path was taken, as a plain redial
	// does not start it.
	EXPECT_EQ(commands_of({ "/tmp/ppp/redial" }), lines{ "/tmp/ppp/redial 30" });
}

// Dial on demand: ppp0 exists before it dials, with the placeholder
// addresses pppd gave it; the WAN is complete at once.
TEST_F(Wan, PppoeOnDemandCompletesWithTheLinksPlaceholders)
{
	// The interface must exist before the start, because its addresses are what ends up in
	// wan_ipaddr, wan_netmask and wan_gateway.
	make_demand_ppp0();
	set_all({ { "wan_proto", "pppoe" }, { "ppp_demand", "1" }, { "ppp_idletime", "5" } });
	start_wan_boot();
	EXPECT_EQ(nvram_safe_get("wan_ipaddr"), "10.112.112.112");
	EXPECT_EQ(nvram_safe_get("wan_netmask"), "255.255.255.255");
	EXPECT_EQ(nvram_safe_get("wan_gateway"), "10.112.112.113");
	EXPECT_TRUE(wan_done_ran());
	EXPECT_EQ(default_route(), "10.112.112.113 ppp0");
	EXPECT_TRUE(commands_of({ "/tmp/ppp/redial" }).empty());
}

TEST_F(Wan, VdslRunsPppoeOnVlan7AndIptvOnVlan8)
{
	set_all({ { "wan_proto", "pppoe" }, { "wan_vdsl", "1" }, { "dtag_vlan8", "1" }, { "dtag_bng", "0" } });
	start_wan_boot();
	// DEV_PLUS_VID pads the VLAN number to four digits, so ixp0 with 8 becomes ixp0.0008; the
	// scheme is set before each add because the later commands use that name. The IPTV VLAN and
	// its own DHCP client come first, then the PPPoE VLAN.
	EXPECT_EQ(commands_of({ "vconfig", "ifconfig ixp0.0008", "ifconfig ixp0.0007", "udhcpc" }),
		  (lines{ "vconfig set_name_type DEV_PLUS_VID", "vconfig add ixp0 8", "ifconfig ixp0.0008 up",
			  "udhcpc -i ixp0.0008 -p /var/run/udhcpc_tv.pid -s /tmp/dhcpc_tv -O routes -O msstaticroutes "
			  "-O staticroutes",
			  "vconfig set_name_type DEV_PLUS_VID", "vconfig add ixp0 7", "ifconfig ixp0.0007 up" }));
	EXPECT_EQ(nvram_safe_get("tvnicfrom"), "ixp0.0008");
	// The newlines on both sides make this a match of the whole line, not of a part of a longer
	// one.
	EXPECT_NE(read_file("/tmp/ppp/options.pppoe").find("\nnic-ixp0.0007\n"), std::string::npos);
}

TEST_F(Wan, PptpWritesItsFilesStartsPppdAndReloadsTheFirewall)
{
	set_all({ { "wan_proto", "pptp" }, { "pptp_server_name", "10.98.0.1" }, { "wan_ipaddr", "10.99.0.2" },
		  { "wan_netmask", "255.255.255.0" }, { "pptp_wan_gateway", "10.99.0.1" } });
	start_wan_boot();
	EXPECT_EQ(nvram_safe_get("pptp_ifname"), "ixp0");
	EXPECT_EQ(nvram_safe_get("pptp_server_ip"), "10.98.0.1");
	EXPECT_EQ(file_mode("/tmp/ppp/chap-secrets"), 0600u);
	EXPECT_TRUE(ran("insmod gre"));
	EXPECT_TRUE(ran("pppd file /tmp/ppp/options.pptp"));
	EXPECT_EQ(sh_line("ip -j route show 10.98.0.1 | jq -r '.[0].gateway'"), "10.99.0.1");
	EXPECT_EQ(default_route(), "");	// only while the name was resolved
	lines fw = commands_of({ "iptables-restore", "iptables -F" });
	// Stops the test before fw.size() - 2 is used as an index. Three entries also mean that a
	// firewall command ran before the final flush and restore.
	ASSERT_GE(fw.size(), 3u);
	EXPECT_EQ(fw[fw.size() - 2], "iptables -F");
	EXPECT_EQ(fw.back(), "iptables-restore /tmp/.ipt");
}

// PPTP's secrets cannot be written: no pppd, the rest of the bring-up runs.
TEST_F(Wan, PptpWithoutItsSecretsStartsNoPppd)
{
	set_all({ { "wan_proto", "pptp" }, { "pptp_server_name", "10.98.0.1" }, { "wan_ipaddr", "10.99.0.2" } });
	// A directory under the file's name makes opening it for writing fail even for root, which
	// file permissions would not do.
	sh("mkdir -p /tmp/ppp/pap-secrets");
	testing::internal::CaptureStderr();
	start_wan_boot();
	EXPECT_NE(testing::internal::GetCapturedStderr().find("/tmp/ppp/pap-secrets: Is a directory"),
		  std::string::npos);
	EXPECT_TRUE(commands_of({ "pppd" }).empty());
	EXPECT_EQ(nvram_safe_get("wan_hwaddr"), "02:4C:41:42:00:02");
}

TEST_F(Wan, L2tpOverDhcpStartsOnlyTheClient)
{
	// wan_get_dns holds an old server here, so that the empty value afterwards shows the start
	// cleared it.
	set_all({ { "wan_proto", "l2tp" }, { "l2tp_use_dhcp", "1" }, { "wan_get_dns", "10.0.0.1" } });
	start_wan_boot();
	// One entry for both names together: udhcpc and xl2tpd must not both be started in this run.
	EXPECT_EQ(commands_of({ "udhcpc", "xl2tpd" }).size(), 1u);
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
}

} // namespace
