// start_lan and stop_lan against the kernel: the board's ports are veth
// ends named as on the board; the commands run for real.
#include <gtest/gtest.h>
#include <strings.h>

#include "helpers.h"
#include "lan/lan.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// Starts and stops the LAN on veth pairs named like the ports of a board and reads the outcome
// back from the kernel with ip and jq. The Lan fixture makes the ports, stores a basic
// configuration, chooses the board and then lets commands pass through to the system. LanHwaddr
// does the same on a smaller scale for the address of a single interface. The last test needs no
// link, as it only derives the LAN and WAN addresses from the board's system address. This
// constant is the system address given to fake::board where its value is not under test.
constexpr const char *sysmac = "02:00:00:00:01:00";

class Lan : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		// A later check reads /tmp/hosts, so the file must come from the start under test.
		sh("rm -f /tmp/hosts");
		// The peers are called ixp0p, eth0p and so on, names that are not ports of the board. If a
		// link cannot be made, the fatal failure keeps the test body from running.
		for (const char *p : { "ixp0", "ixp1", "eth0", "eth1" })
			ASSERT_EQ(sh(std::string("ip link add ") + p + " type veth peer name " + p + "p"), 0);
		set_all({ { "lan_ipaddr", "192.168.1.1" },
			  { "lan_netmask", "255.255.255.0" },
			  { "lan_gateway", "0.0.0.0" },
			  { "wan_proto", "dhcp" },
			  { "wan_gateway", "0.0.0.0" },
			  { "router_name", "lab" } });
		fake::board(10511, sysmac);
		// From here on commands change the real network state, which is why TearDown has to remove
		// the links and turn this off again.
		fake::pass_through(true);
	}
	void TearDown() override
	{
		fake::pass_through(false);
		sh("ip link del br0 2>/dev/null; for p in ixp0 ixp1 eth0 eth1; do ip link del $p 2>/dev/null; done");
	}
	static std::string members(const char *br = "br0")
	{
		return sh_line(std::string("ip -j link show master ") + br +
			      " | jq -r '[.[].ifname] | sort | join(\" \")'");
	}
	static std::string inet(const char *dev)
	{
		return sh_line(std::string("ip -j addr show ") + dev +
			      " | jq -r '[.[0].addr_info[] | select(.family==\"inet\") | \"\\(.local)/\\(.prefixlen)\"] "
			      "| join(\" \")'");
	}
	// The field is a jq path that begins with a dot and may go on as a filter, as the tests for
	// the UP flag do. A field that ip does not report comes back as the word "null".
	static std::string link(const char *dev, const char *field)
	{
		return sh_line(std::string("ip -j -d link show ") + dev + " | jq -r '.[0]" + field + "'");
	}
};

TEST_F(Lan, BoardPortsJoinTheBridgeWithoutTheWanPort)
{
	set_all({ { "eth0_mtu", "1400" }, { "eth0_hwaddr", "02:00:00:00:0e:00" } });
	testing::internal::CaptureStderr();
	start_lan();
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(nvram_safe_get("lan_ifname"), "br0");
	// The list names ports that do not exist here, such as wlan0, and also the WAN port; being
	// listed does not make a port a member.
	EXPECT_EQ(nvram_safe_get("lan_ifnames"), "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm");
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "ixp0");
	EXPECT_EQ(nvram_safe_get("wan_ifnames"), "ixp0");

	// ixp0 is the WAN port; ixp1 is not a port of this board.
	EXPECT_EQ(members(), "eth0 eth1");
	EXPECT_EQ(link("br0", ".linkinfo.info_data.stp_state"), "1");
	EXPECT_EQ(link("br0", ".linkinfo.info_data.forward_delay"), "1500");
	EXPECT_EQ(link("br0", ".linkinfo.info_data.max_age"), "2000");
	// The bridge keeps the address its ports gave it: the lower of theirs.
	std::string lowest = std::min(link("eth0", ".address"), link("eth1", ".address"));
	// Comparing the addresses as text gives their numeric order, since ip prints both in lower
	// case and with the same length. They are read after the start, so eth0 counts with its new
	// address.
	EXPECT_EQ(link("br0", ".address"), lowest);
	std::string stored = nvram_safe_get("lan_hwaddr");
	// The store keeps the address in upper case and ip prints it in lower case.
	EXPECT_TRUE(strcasecmp(stored.c_str(), lowest.c_str()) == 0) << stored;
	EXPECT_EQ(inet("br0"), "192.168.1.1/24");
	EXPECT_EQ(inet("lo"), "127.0.0.1/8");
	EXPECT_EQ(sh_line("ip -j route show table main dev lo | jq -r '.[].dst'"), "127.0.0.0/8");
	EXPECT_EQ(link("eth0", ".mtu"), "1400");
	EXPECT_EQ(link("eth0", ".address"), "02:00:00:00:0e:00");
	EXPECT_EQ(link("eth0", ".flags | index(\"UP\") != null"), "true");
	EXPECT_EQ(link("eth1", ".flags | index(\"UP\") != null"), "true");

	// The authenticator gets every wired port, the WAN port too.
	EXPECT_EQ(commands_of({ "ead" }), (lines{ "ead -d ixp0 -d eth0 -d eth1 -B" }));
	EXPECT_EQ(commands_of({ "gratarp" }), (lines{ "gratarp br0" }));
	EXPECT_NE(err.find("check ixp0\n"), std::string::npos);
	// The WAN port is looked at, as the "check" line shows, but goes no further towards the
	// bridge.
	EXPECT_EQ(err.find("name=[ixp0]"), std::string::npos);
	EXPECT_NE(err.find("name=[eth0] lan_ifname=[br0]\n"), std::string::npos);
	EXPECT_EQ(read_file("/tmp/hosts").find("127.0.0.1"), 0u);
}

TEST_F(Lan, WithoutWanEveryWiredPortJoins)
{
	// With another board number all four ports count, ixp1 included.
	fake::board(0, sysmac);
	nvram_set("wan_proto", "disabled");
	start_lan();
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "");
	EXPECT_EQ(nvram_safe_get("wan_ifnames"), "");
	EXPECT_EQ(members(), "eth0 eth1 ixp0 ixp1");
}

TEST_F(Lan, OtherBoardsUseIxp1OrTheOverride)
{
	fake::board(0, sysmac);
	start_lan();
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "ixp1");
	EXPECT_EQ(members(), "eth0 eth1 ixp0");
	// Takes the first bridge down, so that the members found after the second start were joined by
	// that start.
	stop_lan();

	// The override beats the ixp1 that this board would use, and ixp1 becomes an ordinary member
	// of the bridge.
	nvram_set("wan_ifname2", "eth0");
	start_lan();
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "eth0");
	EXPECT_EQ(nvram_safe_get("wan_ifnames"), "eth0");
	EXPECT_EQ(members(), "eth1 ixp0 ixp1");
}

TEST_F(Lan, UnbridgedMemberGetsItsOwnAddress)
{
	set_all({ { "eth1_bridged", "0" }, { "eth1_ipaddr", "192.168.5.1" }, { "eth1_netmask", "255.255.255.0" } });
	start_lan();
	EXPECT_EQ(members(), "eth0");
	EXPECT_EQ(inet("eth1"), "192.168.5.1/24");
	// The port outside the bridge announces its own address, ahead of the bridge.
	EXPECT_EQ(commands_of({ "gratarp" }), (lines{ "gratarp eth1", "gratarp br0" }));
}

TEST_F(Lan, StopLeavesNoBridge)
{
	start_lan();
	// Fatal, because the checks after stop_lan would prove nothing if the ports had never joined.
	ASSERT_EQ(members(), "eth0 eth1");
	stop_lan();
	EXPECT_NE(sh("ip link show br0 >/dev/null 2>&1"), 0);
	EXPECT_EQ(link("eth0", ".master"), "null");
	EXPECT_EQ(link("eth0", ".flags | index(\"UP\") != null"), "false");
}

TEST_F(Lan, NoAuthenticatorWithoutWiredPorts)
{
	// TearDown tries to delete these ports again and ignores the errors.
	sh("for p in ixp0 ixp1 eth0 eth1; do ip link del $p; done");
	start_lan();
	EXPECT_TRUE(commands_of({ "ead" }).empty());
	EXPECT_EQ(members(), "");
	EXPECT_EQ(inet("br0"), "192.168.1.1/24");
}

TEST_F(Lan, LanGatewayAndWirelessClone)
{
	// This test looks only at command lines, and wifi0 is not among the links made here, so the
	// commands are recorded without being run.
	fake::pass_through(false);
	set_all({ { "lan_gateway", "192.168.1.254" }, { "mac_clone_enable", "1" }, { "def_whwaddr", "02:00:00:00:0c:01" } });
	start_lan();
	EXPECT_TRUE(ran("ip route add default via 192.168.1.254 dev br0"));
	EXPECT_TRUE(ran("ifconfig wifi0 down"));

	// Drops the commands of the first start, which the two negative checks below would otherwise
	// find.
	fake::reset();
	set_all({ { "lan_gateway", "0.0.0.0" }, { "def_whwaddr", "00:00:00:00:00:00" } });
	start_lan();
	EXPECT_FALSE(ran("ifconfig wifi0 down"));
	EXPECT_TRUE(commands_of({ "ip route add default" }).empty());
}

// Gives brx a known address ending in aa, so a test can tell whether it was kept or replaced.
class LanHwaddr : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		ASSERT_EQ(sh("ip link add brx type veth peer name brxx && ip link set brx address 02:00:00:00:00:aa"), 0);
	}
	void TearDown() override { sh("ip link del brx"); }
};

TEST_F(LanHwaddr, StoredAddressWins)
{
	fake::board(0, sysmac);
	nvram_set("lan_hwaddr", "02:00:00:00:00:bb");
	set_lan_hwaddr("brx");
	EXPECT_EQ(sh_line("ip -j link show brx | jq -r '.[0].address'"), "02:00:00:00:00:bb");
}

// An empty "lan_hwaddr" is the interface's current address, whatever the
// board's system address; "et0macaddr" only for an interface without one.
TEST_F(LanHwaddr, EmptyAddressIsTheInterfacesOwnElseTheBase)
{
	fake::board(0, sysmac);
	set_lan_hwaddr("brx");
	EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "02:00:00:00:00:AA");
	EXPECT_EQ(sh_line("ip -j link show brx | jq -r '.[0].address'"), "02:00:00:00:00:aa");

	// The call above stored an address, which would win again if it were left.
	nvram_unset("lan_hwaddr");
	nvram_set("et0macaddr", "02:00:00:00:00:E0");
	set_lan_hwaddr("nosuch0");
	EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "02:00:00:00:00:E0");
}

TEST_F(LanHwaddr, BoardWithRadioBaseRepairsItsAddress)
{
	fake::board(15895, "");
	// The address without separators is the one to be repaired. The new one is the radio's minus
	// one, with a borrow across the last byte: 00:11:22:33:45:00 becomes 00:11:22:33:44:FF.
	set_all({ { "et0macaddr", "001122334455" }, { "wl0_hwaddr", "00:11:22:33:45:00" }, { "wan_hwaddr", "x" } });
	set_lan_hwaddr("brx");
	EXPECT_EQ(nvram_safe_get("et0macaddr"), "00:11:22:33:44:FF");
	EXPECT_EQ(nvram_safe_get("lan_hwaddr"), "00:11:22:33:44:FF");
	EXPECT_FALSE(nvram_exists("wan_hwaddr"));
	EXPECT_EQ(fake::command_lines(), (lines{ "event 5 1 15" }));
	EXPECT_EQ(sh_line("ip -j link show brx | jq -r '.[0].address'"), "00:11:22:33:44:ff");

	// Repaired once: the address has separators now.
	fake::reset();
	set_lan_hwaddr("brx");
	EXPECT_TRUE(fake::command_lines().empty());
}

// A board number, its system address and extra settings, with the LAN and WAN addresses they must
// give.
struct mac_case {
	int board;
	const char *sys;
	settings given;
	const char *lan, *wan;
};

TEST(LanMac, SidesFromTheSystemAddress)
{
	// Normally the LAN has the system address and the WAN the next one: 55 gives 55 and 56. With
	// port_swap both move up by one, to 56 and 57, unless et1macaddr supplies the LAN address: 80
	// then gives 81 for the WAN. Without a WAN both sides are 55. Board 48409 with port_swap
	// exchanges the two, 56 and 55. Adding one to ff carries into the next byte, so 44:ff is
	// followed by 45:00.
	const mac_case cases[] = {
		{ 0, "00:11:22:33:44:55", {}, "00:11:22:33:44:55", "00:11:22:33:44:56" },
		{ 0, "00:11:22:33:44:55", { { "port_swap", "1" } }, "00:11:22:33:44:56", "00:11:22:33:44:57" },
		{ 0, "00:11:22:33:44:55", { { "port_swap", "1" }, { "et1macaddr", "00:11:22:33:44:80" } },
		  "00:11:22:33:44:80", "00:11:22:33:44:81" },
		{ 0, "00:11:22:33:44:55", { { "wan_proto", "disabled" } }, "00:11:22:33:44:55", "00:11:22:33:44:55" },
		{ 48409, "00:11:22:33:44:55", { { "port_swap", "1" } }, "00:11:22:33:44:56", "00:11:22:33:44:55" },
		{ 0, "00:11:22:33:44:ff", {}, "00:11:22:33:44:ff", "00:11:22:33:45:00" },
		{ 0, "", {}, "", "" },
	};
	for (const mac_case &c : cases) {
		// Keeps port_swap and et1macaddr of one row out of the next.
		nvram_clear();
		fake::board(c.board, c.sys);
		set_all(c.given);
		EXPECT_EQ(get_lan_macaddr(), c.lan) << c.board << " " << c.sys;
		EXPECT_EQ(get_wan_macaddr(), c.wan) << c.board << " " << c.sys;
	}
}

}
