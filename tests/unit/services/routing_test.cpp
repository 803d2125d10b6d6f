// The routing suite's files and command line, the saved texts, and the
// mesh daemon's file; the generated files go through FRR's own checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "services/routing.h"
#include "support/fakes.h"
#include "support/peers.h"

namespace {

const char watchquagga[] = "/bin/sh -c watchquagga -dz -r '%s -d' zebra";

// br0 (the LAN bridge) and ixp0 (the WAN port), with the addresses the
// settings give them.
const settings base = {
	{"lan_ifname", "br0"},	       {"lan_ipaddr", "192.168.1.1"},	{"lan_netmask", "255.255.255.0"},
	{"wan_proto", "dhcp"},	       {"wan_ifname", "ixp0"},		{"wan_ipaddr", "10.99.0.150"},
	{"wan_netmask", "255.255.255.0"}, {"dr_lan_tx", "0"},		{"dr_lan_rx", "0"},
	{"dr_wan_tx", "0"},	       {"dr_wan_rx", "0"},
};

class Routing : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		sh("ip link show br0 >/dev/null 2>&1 || ip link add br0 type bridge");
		sh("ip link show ixp0 >/dev/null 2>&1 || ip link add ixp0 type veth peer name ixp0p");
	}
	void SetUp() override
	{
		nvram_clear();
		sh("rm -rf /tmp/zebra.conf /tmp/ospfd.conf /tmp/ospf6d.conf /tmp/bgpd.conf /tmp/ripd.conf /tmp/olsrd.conf");
		set_all(base);
	}
	static std::string file(const char *daemon) { return read_file(std::string("/tmp/") + daemon + ".conf"); }
	static bool exists(const char *daemon) { return access((std::string("/tmp/") + daemon + ".conf").c_str(), F_OK) == 0; }
	static void expect_frr_accepts(const char *daemon)
	{
		std::string why;
		EXPECT_TRUE(frr_accepts(std::string("/tmp/") + daemon + ".conf", &why)) << daemon << ":\n" << why;
	}
};

TEST_F(Routing, OspfFileWholeAndAccepted)
{
	set_all({{"wk_mode", "ospf"}, {"router_name", "gw"}, {"ospfd_default_route", "1"}});
	start_zebra();
	EXPECT_EQ(file("ospfd"), "interface ixp0\n"
				 "interface br0\n"
				 "router ospf\n"
				 " passive-interface lo\n"
				 " passive-interface br0:0\n"
				 " ospf router-id 192.168.1.1\n"
				 " redistribute kernel metric-type 1\n"
				 " redistribute connected metric-type 1\n"
				 " redistribute static metric-type 1\n"
				 " network 10.99.0.150/24 area 0.0.0.0\n"
				 " network 192.168.1.1/24 area 0.0.0.0\n"
				 " default-information originate\n"
				 "hostname gw\n"
				 "!\nline vty\n!\n");
	EXPECT_EQ(file("zebra"), "");
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " ospfd"});
	EXPECT_TRUE(fake::logged("zebra: (watchquagga -dz -r '%s -d' zebra ospfd) successfully initiated"));
	expect_frr_accepts("ospfd");
}

TEST_F(Routing, OspfAndRipWithOneDirectionOn)
{
	set_all({{"wk_mode", "ospf router"}, {"dr_lan_tx", "2"}});
	start_zebra();
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " ospfd ripd"});
	EXPECT_EQ(file("ripd"), "router rip\n"
				"  network br0\n"
				"  network ixp0\n"
				"redistribute connected\n"
				"interface br0\n"
				"  ip rip send version 2\n"
				"interface ixp0\n"
				"router rip\n"
				"  distribute-list private in  br0\n"
				"  distribute-list private out ixp0\n"
				"  distribute-list private in  ixp0\n"
				"access-list private deny any\n");
	expect_frr_accepts("ripd");
}

TEST_F(Routing, NoProtocolNoDaemon)
{
	struct {
		const char *mode;
		bool rip_message;
	} cases[] = { { "gateway", false }, { "", false }, { "bgp", false }, { "router", true } };
	for (const auto &c : cases) {
		SetUp();
		fake::reset();
		nvram_set("wk_mode", c.mode);
		testing::internal::CaptureStderr();
		start_zebra();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(fake::commands().empty()) << c.mode;
		EXPECT_EQ(err, c.rip_message ? "zebra disabled.\n" : "") << c.mode;
		EXPECT_FALSE(exists("bgpd") || exists("ripd") || exists("ospfd")) << c.mode;
		EXPECT_FALSE(fake::logged("successfully initiated")) << c.mode;
	}
}

TEST_F(Routing, BgpAnnouncesBothNetworksByPrefix)
{
	set_all({{"wk_mode", "bgp"}, {"dr_wan_rx", "2"}, {"routing_bgp_as", "65001"},
		 {"routing_bgp_neighbor_ip", "10.99.0.1"}, {"routing_bgp_neighbor_as", "65000"}});
	start_zebra();
	EXPECT_EQ(file("bgpd"), "router bgp 65001\n"
				"  network 192.168.1.1/24\n"
				"  network 10.99.0.150/24\n"
				"neighbor 10.99.0.1 remote-as 65000\n"
				"access-list all permit any\n");
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " bgpd"});
	expect_frr_accepts("bgpd");
}

TEST_F(Routing, Ospf6WdsCostsAndPassiveLinks)
{
	fake::radios(1, true);
	set_all({{"wk_mode", "ospf6"}, {"wlan0_mode", "ap"},
		 {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_desc", "roof"}, {"wlan0_wds1_if", "wds0.1"}, {"wlan0_wds1_ospf", "0"},
		 {"wlan0_wds2_enable", "1"}, {"wlan0_wds2_desc", "barn"}, {"wlan0_wds2_if", "wds0.2"}, {"wlan0_wds2_ospf", "20"},
		 {"wl_wds3_ospf", "-1"}, {"wl_wds3_if", "wds0.3"}});
	start_zebra();
	EXPECT_EQ(file("ospf6d"), "!\n!\n!\n!\n"
				  "interface br0\n!\n"
				  "interface ixp0\n"
				  "!\n! WDS: roof\ninterface wds0.1\n"
				  "!\n! WDS: barn\ninterface wds0.2\n ip ospf cost 20\n"
				  "!\n"
				  "router ospf6\n"
				  " redistribute kernel\n"
				  " redistribute connected\n"
				  " redistribute static\n"
				  " passive-interface wds0.3\n"
				  "!\nline vty\n!\n");
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " ospf6d"});
}

TEST_F(Routing, SavedTextsReplaceTheGeneratedOnes)
{
	set_all({{"wk_mode", "ospf"}, {"ospfd_copt", "1"}, {"ospfd_conf", "router ospf\n network 10.0.0.0/8 area 0\n"},
		 {"zebra_copt", "1"}, {"zebra_log", "1"}, {"zebra_conf", "hostname saved\n"}});
	start_zebra();
	EXPECT_EQ(file("ospfd"), "router ospf\n network 10.0.0.0/8 area 0\n");
	EXPECT_EQ(file("zebra"), "log file /var/log/zebra.log\nhostname saved\n");
}

TEST_F(Routing, WriteMemorySavesWhatIsThereAndForgetsTheRest)
{
	write_file("/tmp/zebra.conf", "hostname r1\n");
	write_file("/tmp/ripd.conf", "router rip\n");
	set_all({{"bgpd_copt", "1"}, {"bgpd_conf", "router bgp 1\n"}});
	start_quagga_writememory();
	EXPECT_EQ(nvram_safe_get("zebra_copt"), "1");
	EXPECT_EQ(nvram_safe_get("zebra_conf"), "hostname r1\n");
	EXPECT_EQ(nvram_safe_get("ripd_conf"), "router rip\n");
	EXPECT_EQ(nvram_safe_get("bgpd_copt"), "0");
	EXPECT_FALSE(nvram_exists("bgpd_conf"));
	EXPECT_EQ(nvram_safe_get("ospfd_copt"), "0");
}

TEST_F(Routing, AFileThatCannotBeCreatedDropsOnlyItsDaemon)
{
	mkdir("/tmp/ospfd.conf", 0755);
	set_all({{"wk_mode", "ospf router"}, {"dr_wan_rx", "2"}});
	testing::internal::CaptureStderr();
	EXPECT_EQ(write_ospfd_config(), EISDIR);
	start_zebra();
	std::string err = testing::internal::GetCapturedStderr();
	rmdir("/tmp/ospfd.conf");
	EXPECT_NE(err.find("/tmp/ospfd.conf: Is a directory"), std::string::npos) << err;
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " ripd"});
}

// Values that would add a line, a word or an option to a daemon's file:
// each is left out, and the file still passes the daemon's check.
TEST_F(Routing, HostileValuesAddNothingTheDaemonRefuses)
{
	const settings hostile = {
		{"router_name", "gw\nline vty"},      {"lan_ipaddr", "192.168.1.1 area 9"},
		{"wan_netmask", "255.0.255.0"},	      {"dr_lan_tx", "2 debug"},
		{"routing_bgp_as", "65001\nneighbor 6.6.6.6 remote-as 1"}, {"routing_bgp_neighbor_ip", "10.99.0.1 password x"},
		{"routing_bgp_neighbor_as", "65000"}, {"dr_wan_rx", "2"},
	};
	set_all(hostile);
	nvram_set("wk_mode", "ospf router bgp");
	start_zebra();
	for (const char *d : { "ospfd", "ripd" }) {
		std::string text = file(d);
		EXPECT_EQ(text.find("area 9"), std::string::npos) << text;
		EXPECT_EQ(text.find("debug"), std::string::npos) << text;
		EXPECT_EQ(text.find("hostname"), std::string::npos) << text;
		expect_frr_accepts(d);
	}
	EXPECT_FALSE(exists("bgpd"));
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{std::string(watchquagga) + " ospfd ripd"});
	EXPECT_TRUE(fake::logged("lan_ipaddr"));
}

TEST_F(Routing, StopEndsEveryDaemonOfTheSuiteInOrder)
{
	nvram_set("console_debug", "1");
	stop_zebra();
	std::vector<std::string> tried;
	for (const std::string &l : fake::log_lines())
		if (l.ends_with(": daemon trying to stop"))
			tried.push_back(l.substr(0, l.find(':')));
	EXPECT_EQ(tried, (std::vector<std::string>{ "watchquagga", "zebra", "ripd", "ospfd", "ospf6d", "bgpd" }));
}

class Olsrd : public Routing {};

TEST_F(Olsrd, FileByteForByte)
{
	set_all({{"wk_mode", "olsr"}, {"lan_ipaddr", "10.1.2.3"}, {"lan_netmask", "255.255.0.0"},
		 {"olsrd_pollsize", "0.1"}, {"olsrd_redundancy", "2"}, {"olsrd_coverage", "7"},
		 {"olsrd_lqfisheye", "1"}, {"olsrd_lqaging", "0.1"}, {"olsrd_hysteresis", "0"}, {"olsrd_lqlevel", "2"},
		 {"olsrd_interfaces", "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 eth1>2.0>20.0"},
		 {"olsrd_hna", "192.168.5.0 255.255.255.0"}});
	EXPECT_EQ(start_olsrd(), 0);
	EXPECT_EQ(read_file("/tmp/olsrd.conf"),
		  "DebugLevel\t0\n"
		  "IpVersion\t4\n"
		  "AllowNoInt\tyes\n"
		  "Pollrate\t0.1\n"
		  "TcRedundancy\t2\n"
		  "MprCoverage\t7\n"
		  "MainIp 10.1.2.3\n"
		  "SmartGateway no\n"
		  "LinkQualityFishEye\t1\n"
		  "LinkQualityAging\t0.1\n"
		  "LinkQualityAlgorithm    \"etx_ff\"\n"
		  "UseHysteresis\tno\n"
		  "LinkQualityLevel\t2\n"
		  "LoadPlugin \"olsrd_dyn_gw.so\"\n"
		  "{\n"
		  "\tPlParam \"ping\"\t\"9.9.9.9\"\tPlParam \"ping\"\t\"1.1.1.1\"\tPlParam \"ping\"\t\"8.8.8.8\"}\n"
		  "LoadPlugin \"olsrd_httpinfo.so\"\n"
		  "{\n"
		  "\tPlParam \"port\"\t\"8080\"\n"
		  "\tPlParam \"Host\"\t\"127.0.0.1\"\n"
		  "\tPlParam \"Net\"\t\"10.1.2.0 255.255.255.0\"\n"
		  "}\n"
		  "IpcConnect\n"
		  "{\n"
		  "\tMaxConnections\t1\n"
		  "\tHost\t127.0.0.1\n"
		  "\tNet\t10.1.2.0 255.255.255.0\n"
		  "}\n"
		  "Interface \"wlan0\"\n"
		  "{\n"
		  "\tHelloInterval\t2.0\n"
		  "\tHelloValidityTime\t20.0\n"
		  "\tTcInterval\t5.0\n"
		  "\tTcValidityTime\t300.0\n"
		  "\tMidInterval\t5.0\n"
		  "\tMidValidityTime\t300.0\n"
		  "\tHnaInterval\t5.0\n"
		  "\tHnaValidityTime\t300.0\n"
		  "\tLinkQualityMult\tdefault\t1.0\n"
		  "}\n"
		  "Hna4{\n"
		  "192.168.5.0 255.255.255.0\n"
		  "}\n");
	EXPECT_EQ(fake::command_lines(), (std::vector<std::string>{ "insmod ipip", "olsrd" }));
	EXPECT_TRUE(fake::logged("interface entry \"eth1>2.0>20.0\""));
}

TEST_F(Olsrd, OnlyInOlsrModeAndNotWithoutAFile)
{
	nvram_set("wk_mode", "olsr ospf");
	EXPECT_EQ(start_olsrd(), 0);
	EXPECT_TRUE(fake::commands().empty());
	EXPECT_FALSE(exists("olsrd"));

	nvram_set("wk_mode", "olsr");
	nvram_set("olsrd_conf", "DebugLevel 1\n");
	mkdir("/tmp/olsrd.conf", 0755);
	EXPECT_EQ(start_olsrd(), -1);
	rmdir("/tmp/olsrd.conf");
	EXPECT_EQ(fake::command_lines(), std::vector<std::string>{ "insmod ipip" });

	start_olsrd();
	EXPECT_EQ(read_file("/tmp/olsrd.conf"), "DebugLevel 1\n");
}

}
