// Switch VLANs: port lists, port enables and media modes written to the
// switch's kernel files (a directory of the test's own here), and the
// uplink's VLAN interfaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "helpers.h"
#include "lan/lan.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

const std::string root = "/tmp/switch";

class Switch : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		// The code under test keeps a bare pointer, which stays valid because root is a constant
		// that lives as long as the program.
		proc_switch = root.c_str();
		// The kernel's files exist before anyone writes them.
		sh("rm -rf " + root + " && mkdir -p " + root + "/eth0 && touch " + root + "/eth0/enable " + root +
		   "/eth0/reset " + root + "/eth0/enable_vlan");
		for (int i = 0; i < 16; i++)
			sh("mkdir -p " + root + "/eth0/vlan/" + std::to_string(i) + " && touch " + root + "/eth0/vlan/" +
			   std::to_string(i) + "/ports");
		for (int p = 0; p <= 5; p++)
			sh("mkdir -p " + root + "/eth0/port/" + std::to_string(p) + " && touch " + root + "/eth0/port/" +
			   std::to_string(p) + "/enable " + root + "/eth0/port/" + std::to_string(p) + "/media");
		// The port settings are empty but present: start_setup_vlans does nothing at all when
		// port5vlans is unset.
		set_all({ { "portvlan_count", "16" },
			  { "portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15" },
			  { "port0vlans", "" },
			  { "port1vlans", "" },
			  { "port2vlans", "" },
			  { "port3vlans", "" },
			  { "port4vlans", "" },
			  { "port5vlans", "" } });
	}
	static std::string file(const std::string &rel) { return read_file(root + "/eth0/" + rel); }
};

struct media_case {
	const char *words;
	const char *media;
};

TEST_F(Switch, PortMediaFromOptionWords)
{
	// The first word is the VLAN, the others are options. Without 17000 the mode is AUTO, whatever
	// else is given. With it the speed is 1000, lowered to 100 by 18000 and to 10 by 18000 with
	// 19000, and 20000 turns FD into HD. So 17000 18000 20000 gives 100HD.
	const media_case cases[] = {
		{ "1 17000 18000", "100FD" },
		{ "1 17000 18000 19000 20000", "10HD" },
		{ "1 17000 18000 19000", "10FD" },
		{ "1 17000 18000 20000", "100HD" },
		{ "1 17000", "1000FD" },
		{ "1 17000 20000", "1000HD" },
		{ "1 18000 19000 20000", "AUTO" },
	};
	for (const media_case &c : cases) {
		SCOPED_TRACE(c.words);
		// Emptied so that a mode left by the previous case can't satisfy the check.
		write_file(root + "/eth0/port/1/media", "");
		nvram_set("port1vlans", c.words);
		start_setup_vlans();
		EXPECT_EQ(file("port/1/media"), c.media);
		EXPECT_EQ(file("port/1/enable"), "1");
		EXPECT_EQ(file("vlan/1/ports"), " 1");
	}
}

TEST_F(Switch, DisabledPortStaysInItsVlan)
{
	// Word 21000 switches the port off without taking it out of its VLAN, and 16000 adds the "t"
	// to the port's number in the list.
	set_all({ { "port2vlans", "1 21000" }, { "port3vlans", "1 16000" } });
	start_setup_vlans();
	EXPECT_EQ(file("port/2/enable"), "0");
	EXPECT_EQ(file("port/3/enable"), "1");
	EXPECT_EQ(file("vlan/1/ports"), " 2 3t");
	EXPECT_EQ(file("port/2/media"), "AUTO");
}

TEST_F(Switch, UplinkGetsVlanInterfacesAndTheCpuMarker)
{
	// The VLAN words are positions in portvlanlist, not VLAN numbers: word 2 means the third entry
	// of "0 1 12", so ports 1 and 5 land in VLAN 12. Port 5 is written with the star in both
	// lists, even though its words include 16000.
	set_all({ { "lan_ifnames", "vlan1 eth1" },
		  { "vlan1ports", "0 1 2 3 5*" },
		  { "port0vlans", "1" },
		  { "port1vlans", "1 2" },
		  { "port5vlans", "1 2 16000" },
		  { "wan_ifname", "vlan12" },
		  { "vlan1_hwaddr", "02:00:00:00:00:01" },
		  { "portvlanlist", "0 1 12" } });
	ASSERT_EQ(sh("ip link add br0 type bridge"), 0);
	start_setup_vlans();
	EXPECT_EQ(file("vlan/1/ports"), " 0 1 5*");
	EXPECT_EQ(file("vlan/12/ports"), " 1 5*");
	EXPECT_EQ(file("port/5/enable"), "1");
	EXPECT_EQ(file("port/5/media"), "");	// the CPU side keeps its media
	// Just vlan1, named in lan_ifnames, is brought up here; vlan12 is the WAN interface and is
	// merely created.
	EXPECT_EQ(commands_of({ "vconfig", "ifconfig" }),
		  (lines{ "vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "vconfig add eth0 1", "ifconfig vlan1 0.0.0.0 up",
			  "vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "vconfig add eth0 12" }));
	EXPECT_TRUE(fake::logged("set_hwaddr vlan1"));	// no such interface without 802.1Q
	sh("ip link del br0");
}

TEST_F(Switch, NothingWithoutPortSettingsOrOnVdsl)
{
	nvram_unset("port5vlans");
	nvram_set("port1vlans", "1");
	start_setup_vlans();
	EXPECT_EQ(file("vlan/1/ports"), "");

	set_all({ { "port5vlans", "1" }, { "vlans", "0" } });
	start_setup_vlans();
	EXPECT_EQ(file("vlan/1/ports"), "");

	// The vlans setting is back at 1, so wan_vdsl alone has to stop the setup this time.
	set_all({ { "vlans", "1" }, { "wan_vdsl", "1" } });
	start_setup_vlans();
	EXPECT_EQ(file("vlan/1/ports"), "");
	EXPECT_EQ(nvram_safe_get("vdsl_state"), "0");
	EXPECT_TRUE(fake::command_lines().empty());
}

TEST_F(Switch, IndexesOutsideTheTablesAreIgnored)
{
	// A count of 2 makes 0 and 1 the valid positions. Words 3, 15999 and x are passed over, while
	// the 0 beside them still takes effect.
	set_all({ { "portvlan_count", "2" }, { "port1vlans", "0 3 15999 x" }, { "port2vlans", "1" } });
	start_setup_vlans();
	EXPECT_EQ(file("vlan/0/ports"), " 1");
	EXPECT_EQ(file("vlan/1/ports"), " 2");
	EXPECT_EQ(file("vlan/3/ports"), "");
}

// A network namespace of its own for one test, left again at its end.
struct fresh_netns {
	// Members are initialised in the order of declaration, so the descriptor of the old namespace
	// is open before unshare leaves it. Swapping the two lines would lose the way back.
	int old = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
	bool entered = old >= 0 && unshare(CLONE_NEWNET) == 0;
	fresh_netns() = default;
	// A copy would switch back and close the same descriptor a second time.
	fresh_netns(const fresh_netns &) = delete;
	fresh_netns &operator=(const fresh_netns &) = delete;
	~fresh_netns()
	{
		if (entered)
			setns(old, CLONE_NEWNET);
		if (old >= 0)
			close(old);
	}
};

TEST_F(Switch, StoredPortListsAndVlansOnTheirInterface)
{
	// The interface must be among the first 16: a namespace without the
	// other tests' interfaces.
	fresh_netns ns;
	ASSERT_TRUE(ns.entered);
	ASSERT_EQ(sh("ip link add sw0 type veth peer name sw0p && ip link set sw0 address 02:00:00:00:00:50"), 0);
	// The interface is found in steps: vlan1hwname gives et0, et0macaddr gives an address, and sw0
	// carries that address. VLAN 0 has no such name, so its ports are written but no interface is
	// added for it.
	set_all({ { "vlan0ports", "1 2 3 5*" }, { "vlan1ports", "0 5" }, { "vlan1hwname", "et0" },
		  { "et0macaddr", "02:00:00:00:00:50" } });
	start_config_vlan();
	EXPECT_EQ(file("reset"), "1");
	EXPECT_EQ(file("enable_vlan"), "1");
	EXPECT_EQ(file("vlan/0/ports"), "1 2 3 5*");
	EXPECT_EQ(file("vlan/1/ports"), "0 5");
	EXPECT_EQ(fake::command_lines(),
		  (lines{ "vconfig set_name_type VLAN_PLUS_VID_NO_PAD", "ifconfig sw0 0.0.0.0 up", "vconfig add sw0 1" }));
}

}
