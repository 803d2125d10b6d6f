// The bridge, route, hardware-address and interface helpers of the
// platform layer, against the kernel of the test's own namespace.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/bridge.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/route.h"
#include "support/fakes.h"

namespace {

struct mac_case {
	const char *in, *plus, *minus;
};

// The address counts as one 48-bit number, so a carry or borrow runs through the bytes: 44:ff plus
// one is 45:00, and the ends wrap, all ones plus one giving all zeros. Input may use colons,
// dashes or no separator, but not a mix, and the result has colons. Input that isn't exactly six
// hex bytes gives an empty string from both functions.
TEST(Hwaddr, MacArithmetic)
{
	const mac_case cases[] = {
		{ "00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:54" },
		{ "00:11:22:33:44:ff", "00:11:22:33:45:00", "00:11:22:33:44:FE" },
		{ "02:00:00:ff:ff:ff", "02:00:01:00:00:00", "02:00:00:FF:FF:FE" },
		{ "ff:ff:ff:ff:ff:ff", "00:00:00:00:00:00", "FF:FF:FF:FF:FF:FE" },
		{ "00:00:00:00:00:00", "00:00:00:00:00:01", "FF:FF:FF:FF:FF:FF" },
		{ "00-11-22-33-44-55", "00:11:22:33:44:56", "00:11:22:33:44:54" },
		{ "001122334455", "00:11:22:33:44:56", "00:11:22:33:44:54" },
		{ "", "", "" },
		{ "00:11:22:33:44", "", "" },
		{ "00:11:22:33:44:5g", "", "" },
		{ "00:11-22:33:44:55", "", "" },
		{ "00:11:22:33:44:55:66", "", "" },
	};
	for (const mac_case &c : cases) {
		EXPECT_EQ(MAC_ADD(c.in), c.plus) << c.in;
		EXPECT_EQ(MAC_SUB(c.in), c.minus) << c.in;
	}
}

TEST(Hwaddr, SetAndGetOnARealInterface)
{
	ASSERT_EQ(sh("ip link add hw0 type veth peer name hw0x"), 0);
	// The address goes in lower case and comes back from get_hwaddr in upper case, while ip prints
	// lower case, so the two readings below differ in spelling only.
	EXPECT_EQ(set_hwaddr("hw0", "02:aa:bb:cc:dd:0e"), 0);
	EXPECT_EQ(get_hwaddr("hw0"), "02:AA:BB:CC:DD:0E");
	EXPECT_EQ(sh_line("ip -j link show hw0 | jq -r '.[0].address'"), "02:aa:bb:cc:dd:0e");
	EXPECT_EQ(set_hwaddr("hw0", "not a mac"), -1);
	// The refused text above must leave the earlier address in place.
	EXPECT_EQ(get_hwaddr("hw0"), "02:AA:BB:CC:DD:0E");
	EXPECT_EQ(set_hwaddr("nosuch0", "02:aa:bb:cc:dd:0e"), -1);
	EXPECT_EQ(get_hwaddr("nosuch0"), "");
	// A name holding slashes gives the same empty result as an interface that doesn't exist.
	EXPECT_EQ(get_hwaddr("../../etc"), "");
	// Deleting one end of a veth pair removes its peer too, so hw0x needs no cleanup.
	sh("ip link del hw0");
}

TEST(Ifinfo, PrefixLengthOfANetmask)
{
	const std::pair<const char *, int> cases[] = {
		{ "255.255.255.0", 24 }, { "255.255.255.255", 32 }, { "0.0.0.0", 0 }, { "255.240.0.0", 12 },
		{ "255.255.255.128", 25 }, { "255.255.0", -1 }, { "", -1 }, { "255.255.255.0;reboot", -1 },
	};
	for (const auto &[mask, len] : cases)
		EXPECT_EQ(getmask(mask), len) << mask;
}

TEST(Ifinfo, MtuAndQueueLength)
{
	nvram_clear();
	// The queue length 321 differs from the 1000 expected for an unknown interface, so reading 321
	// back proves that the kernel was asked.
	ASSERT_EQ(sh("ip link add q0 type veth peer name q0x && ip link set q0 txqueuelen 321"), 0);
	EXPECT_EQ(getMTU("q0"), "1500");
	EXPECT_EQ(getTXQ("q0"), "321");
	nvram_set("q0_mtu", "1400");
	nvram_set("q0_txq", "64");
	EXPECT_EQ(getMTU("q0"), "1400");
	EXPECT_EQ(getTXQ("q0"), "64");
	// A value that isn't a plain number, or a queue length of 0, counts as unset, and the results
	// fall back to those seen before the settings were made.
	nvram_set("q0_mtu", "14x");
	nvram_set("q0_txq", "0");
	EXPECT_EQ(getMTU("q0"), "1500");
	EXPECT_EQ(getTXQ("q0"), "321");
	EXPECT_EQ(getTXQ("nosuch0"), "1000");
	sh("ip link del q0");
}

TEST(Route, AddAndDeleteInTheKernel)
{
	// The kernel accepts a gateway only if it can be reached, so the interface needs its address
	// and has to be up before routes via 10.70.0.x are added.
	ASSERT_EQ(sh("ip link add r0 type veth peer name r0x && ip link set r0x up && ip link set r0 up && ip addr add 10.70.0.1/24 dev r0"), 0);
	EXPECT_EQ(route_add("r0", 3, "10.71.0.0", "10.70.0.2", "255.255.0.0"), 0);
	EXPECT_EQ(route_add("r0", 0, "10.72.0.5", "", "255.255.255.255"), 0);
	EXPECT_EQ(route_add("r0", 0, "", "10.70.0.254", ""), 0);
	std::string routes = "ip -j route show dev r0 | jq -c '[.[] | select(.protocol != \"kernel\") | "
			     "[.dst, .gateway, .metric]]'";
	EXPECT_EQ(sh_line(routes), "[[\"default\",\"10.70.0.254\",null],[\"10.71.0.0/16\",\"10.70.0.2\",3],"
				  "[\"10.72.0.5\",null,null]]");
	EXPECT_EQ(route_add("r0", 0, "10.73.0.0;reboot", "", "255.255.0.0"), -1);
	EXPECT_TRUE(fake::logged("route_add"));

	// Without destination, gateway and mask: the interface's default route.
	EXPECT_EQ(route_del("r0", 0, "", "", ""), 0);
	// The call before took the only default route, so a second deletion has nothing to find and
	// fails.
	EXPECT_EQ(route_del("r0", 0, "", "", ""), -1);
	// The gateway may stay empty on deletion: destination, mask and metric 3 are enough to find
	// the route added via 10.70.0.2.
	EXPECT_EQ(route_del("r0", 3, "10.71.0.0", "", "255.255.0.0"), 0);
	EXPECT_EQ(sh_line(routes), "[[\"10.72.0.5\",null,null]]");
	sh("ip link del r0");
}

std::string sysfs(const std::string &path)
{
	// Values in sysfs end in a newline, which is cut off here. Text without one is returned whole,
	// since substr accepts npos as a length.
	return read_file("/sys/class/net/" + path).substr(0, read_file("/sys/class/net/" + path).find('\n'));
}

TEST(Bridge, BridgeAndPortSettingsInTheKernel)
{
	ASSERT_EQ(sh("ip link add p0 type veth peer name p0x"), 0);
	EXPECT_EQ(br_add_bridge("brt"), 0);
	EXPECT_EQ(br_add_bridge("brt"), -1);
	EXPECT_EQ(br_add_interface("brt", "p0"), 0);
	EXPECT_EQ(br_set_stp_state("brt", 1), 0);
	EXPECT_EQ(br_set_bridge_max_age("brt", 12), 0);
	EXPECT_EQ(br_set_bridge_forward_delay("brt", 9), 0);
	EXPECT_EQ(br_set_bridge_prio("brt", 4096), 0);
	EXPECT_EQ(br_set_port_prio("brt", "p0", 7), 0);
	EXPECT_EQ(br_set_port_hairpin("brt", "p0", 1), 0);
	EXPECT_EQ(br_set_path_cost("brt", "p0", 250), 0);
	EXPECT_EQ(sh_line("ip -j link show master brt | jq -r '.[].ifname'"), "p0");
	EXPECT_EQ(sysfs("brt/bridge/stp_state"), "1");
	// The bridge calls take seconds and sysfs shows hundredths: 12 becomes 1200 here and 9 becomes
	// 900 below.
	EXPECT_EQ(sysfs("brt/bridge/max_age"), "1200");
	EXPECT_EQ(sysfs("brt/bridge/forward_delay"), "900");
	EXPECT_EQ(sysfs("brt/bridge/priority"), "4096");
	EXPECT_EQ(sysfs("p0/brport/priority"), "7");
	EXPECT_EQ(sysfs("p0/brport/hairpin_mode"), "1");
	EXPECT_EQ(sysfs("p0/brport/path_cost"), "250");

	EXPECT_EQ(br_set_port_stp("brt", "p0", 0), 0);
	// The sense is inverted, STP off for the port meaning BPDU filter on. The list holds this
	// command alone, so the bridge calls before it recorded none.
	EXPECT_EQ(fake::command_lines(), (lines{ "mstpctl setbpdufilter brt p0 yes" }));

	EXPECT_EQ(br_set_port_prio("brt", "../p0", 7), -1);
	EXPECT_EQ(br_add_interface("brt", "nosuch0"), -1);
	EXPECT_EQ(br_add_bridge("brt2"), 0);
	EXPECT_EQ(br_del_interface("brt2", "p0"), -1) << "p0 is a port of brt, not of brt2";
	EXPECT_EQ(sh_line("ip -j link show master brt | jq -r '.[].ifname'"), "p0");
	EXPECT_EQ(br_del_bridge("brt2"), 0);
	EXPECT_EQ(br_del_interface("brt", "p0"), 0);
	EXPECT_EQ(sh_line("ip -j link show master brt | jq length"), "0");
	EXPECT_EQ(br_del_bridge("brt"), 0);
	EXPECT_NE(sh("ip link show brt 2>/dev/null"), 0);
	sh("ip link del p0");
}

TEST(Bridge, WhichBridgeTheSettingsGive)
{
	nvram_clear();
	EXPECT_EQ(getBridge("eth0"), "br0");
	nvram_set("lan_ifname", "br9");
	// eth1 is listed under br1 and br2, and the earlier entry wins. The EOP entry names no bridge
	// for eth2, which therefore falls back to lan_ifname.
	set_all({ { "bridgesif", "EOP>eth2>1 br1>eth1>10>0>1>100 br2>eth1 br3>eth3" },
		  { "bridges", "br1>RSTP>4096>1500>9>12 br0>Off br2 br3>STP" } });
	EXPECT_EQ(getBridge("eth0"), "br9");
	EXPECT_EQ(getBridge("eth1"), "br1");
	EXPECT_EQ(getBridge("eth2"), "br9");

	EXPECT_EQ(getBridgeSTPType("br1"), "RSTP");
	EXPECT_EQ(getBridgeSTP("br1"), 1);
	// In the br1 entry the sixth field, 12, is the maximum age and the fifth, 9, the forward
	// delay. The br0 entry stops after its mode, so the defaults 20 and 15 apply there.
	EXPECT_EQ(getBridgeMaxAge("br1"), 12);
	EXPECT_EQ(getBridgeForwardDelay("br1"), 9);
	EXPECT_EQ(getBridgeSTPType("br0"), "Off");
	EXPECT_EQ(getBridgeSTP("br0"), 0);
	EXPECT_EQ(getBridgeMaxAge("br0"), 20);
	EXPECT_EQ(getBridgeForwardDelay("br0"), 15);
	// An entry without a mode ends the list: br3 has no entry.
	EXPECT_EQ(getBridgeSTPType("br3"), "STP");
	EXPECT_EQ(getBridgeSTP("br7"), 1);
}

}
