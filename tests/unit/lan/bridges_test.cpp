// Bridges, bridge ports, bonds and VLAN interfaces from their lists.
#include <gtest/gtest.h>

#include "helpers.h"
#include "lan/lan.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// Runs the start and stop routines for bridges, bridge ports, bonds and VLANs on lists in nvram,
// where blanks separate the entries and ">" the fields. Results are read in two ways: from the
// kernel, through sysfs and ip, where links really exist, and from the command lines that fake
// recorded. Tests that need ports create veth pairs under the expected names first. This helper
// returns the first line of a sysfs file without its line break, so that values compare as plain
// words.
std::string sysfs(const std::string &path)
{
	std::string v = read_file("/sys/class/net/" + path);
	return v.substr(0, v.find('\n'));
}

// The names are sorted, so the result does not depend on the order in which the ports joined;
// "bond0 bond1" is the form to expect.
std::string members(const std::string &br)
{
	return sh_line("ip -j link show master " + br + " | jq -r '[.[].ifname] | sort | join(\" \")'");
}

// Relies on ip failing with a nonzero status for an unknown device.
bool exists(const std::string &dev)
{
	return sh("ip link show " + dev + " >/dev/null 2>&1") == 0;
}

class Bridges : public ::testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		set_all({ { "lan_gateway", "0.0.0.0" }, { "wan_proto", "disabled" } });
	}
	void TearDown() override
	{
		// The links are real and would remain for the next test. Deleting one end of a veth pair
		// removes its peer too, so p1x and the like need no mention; errors for names that a test
		// did not create are thrown away.
		sh("for d in br0 br1 br2 br3 br4 p1 p2 p3 bond0 bond1 bond10; do ip link del $d 2>/dev/null; done");
	}
};

TEST_F(Bridges, BridgesFromTheirEntries)
{
	// The fields are name, STP mode, priority, MTU, forward delay and maximum age. The delays are
	// given in seconds and sysfs shows hundredths: 4 and 6 of br2 read as 400 and 600, while br1
	// without these fields gets 1500 and 2000. The empty fields of br3 are allowed.
	set_all({ { "bridges", "br1>RSTP br2>Off>4096>1400>4>6 br3>MSTP>>" },
		  { "lan_hwaddr", "02:00:00:00:01:00" },
		  { "br2_hwaddr", "02:00:00:00:02:00" } });
	start_bridging();

	EXPECT_EQ(sysfs("br1/bridge/stp_state"), "1");
	EXPECT_EQ(sysfs("br1/bridge/forward_delay"), "1500");
	EXPECT_EQ(sysfs("br1/bridge/max_age"), "2000");
	// br1 has no br1_hwaddr and takes lan_hwaddr; br2 below has an address of its own.
	EXPECT_EQ(sysfs("br1/address"), "02:00:00:00:01:00");
	EXPECT_FALSE(nvram_exists("br1_mtu"));

	EXPECT_EQ(sysfs("br2/bridge/stp_state"), "0");
	EXPECT_EQ(sysfs("br2/bridge/priority"), "4096");
	EXPECT_EQ(sysfs("br2/bridge/forward_delay"), "400");
	EXPECT_EQ(sysfs("br2/bridge/max_age"), "600");
	EXPECT_EQ(sysfs("br2/address"), "02:00:00:00:02:00");
	EXPECT_EQ(nvram_safe_get("br2_mtu"), "1400");
	EXPECT_EQ(sysfs("br3/bridge/stp_state"), "1");

	// RSTP and MSTP bridges are added to mstpctl and told their version, while a bridge with STP
	// off is removed from it; each one is brought up before the next is begun.
	EXPECT_EQ(commands_of({ "mstpctl", "ifconfig" }),
		  (lines{ "mstpctl addbridge br1", "mstpctl setforcevers br1 rstp", "ifconfig br1 up",
			  "mstpctl delbridge br2", "ifconfig br2 up", "mstpctl addbridge br3",
			  "mstpctl setforcevers br3 mstp", "ifconfig br3 up" }));

	stop_bridging();
	EXPECT_FALSE(exists("br1"));
	EXPECT_FALSE(exists("br2"));
	EXPECT_FALSE(exists("br3"));
}

TEST_F(Bridges, MalformedEntryEndsTheWalk)
{
	// br2 has no STP field. br3 is well formed and still not made, because it stands behind br2.
	set_all({ { "bridges", "br1>STP br2 br3>STP" }, { "lan_gateway", "192.168.1.254" } });
	start_bridging();
	EXPECT_TRUE(exists("br1"));
	EXPECT_FALSE(exists("br2"));
	EXPECT_FALSE(exists("br3"));
	// The static routes follow the walk.
	EXPECT_TRUE(ran("route add default gw 192.168.1.254"));
}

TEST_F(Bridges, PortsWithTheirSettings)
{
	// The ports and bridges must exist in the kernel beforehand, since start_bridgesif only joins
	// them.
	ASSERT_EQ(sh("ip link add p1 type veth peer name p1x && ip link add p2 type veth peer name p2x && "
		     "ip link add br0 type bridge && ip link add br1 type bridge"),
		  0);
	// The fields are bridge, port, priority, hairpin, STP and path cost. The EOP entry is passed
	// over and does not stop br0>p2 from being applied.
	set_all({ { "bridges", "br0>Off" }, { "bridgesif", "br1>p1>12>1>0>250 EOP>p3 br0>p2 br1" } });
	start_bridgesif();
	EXPECT_EQ(members("br1"), "p1");
	EXPECT_EQ(members("br0"), "p2");
	EXPECT_EQ(sysfs("p1/brport/priority"), "12");
	EXPECT_EQ(sysfs("p1/brport/hairpin_mode"), "1");
	EXPECT_EQ(sysfs("p1/brport/path_cost"), "250");
	EXPECT_EQ(sysfs("br0/bridge/stp_state"), "0");
	// The STP field 0 of p1 turns the BPDU filter on, so "yes" is its opposite. p2 has no such
	// field and gets no command.
	EXPECT_EQ(fake::command_lines(), (lines{ "mstpctl delbridge br0", "mstpctl setbpdufilter br1 p1 yes" }));

	stop_bridgesif();
	EXPECT_EQ(members("br1"), "");
	EXPECT_EQ(members("br0"), "");
}

TEST_F(Bridges, FindBridgeOfAnInterface)
{
	nvram_set("bridgesif", "br1>eth1>1 br2>eth2 br3 br4>eth4");
	EXPECT_EQ(find_bridge_of("eth1"), "br1");
	EXPECT_EQ(find_bridge_of("eth2"), "br2");
	EXPECT_EQ(find_bridge_of("eth4"), "");	// behind an entry without interface
	EXPECT_EQ(find_bridge_of("eth9"), "");
}

TEST_F(Bridges, GetbridgeAndSetportprio)
{
	// p1 is listed twice with different fields, which shows below how the entries combine. eth0 is
	// not listed, so getbridge answers with lan_ifname for it.
	set_all({ { "lan_ifname", "br0" }, { "bridgesif", "br1>p1>20>0>1>300 EOP br1>p1>21" } });
	char prog[] = "getbridge", p1[] = "p1", eth0[] = "eth0", br1[] = "br1";
	char *with_p1[] = { prog, p1, nullptr }, *with_eth0[] = { prog, eth0, nullptr }, *none[] = { prog, nullptr };
	testing::internal::CaptureStdout();
	EXPECT_EQ(getbridge_main(2, with_p1), 0);
	EXPECT_EQ(getbridge_main(2, with_eth0), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "br1\nbr0\n");
	testing::internal::CaptureStderr();
	EXPECT_EQ(getbridge_main(1, none), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "syntax: getbridge [ifname]\n");

	ASSERT_EQ(sh("ip link add p1 type veth peer name p1x && ip link add br1 type bridge && "
		     "ip link set p1 master br1"),
		  0);
	char sp[] = "setportprio";
	char *args[] = { sp, br1, p1, nullptr }, *short_args[] = { sp, br1, nullptr };
	EXPECT_EQ(setportprio_main(3, args), 0);
	// Both entries of p1 apply, in order.
	EXPECT_EQ(sysfs("p1/brport/priority"), "21");
	// The second entry has no path cost, so the 300 of the first one stays.
	EXPECT_EQ(sysfs("p1/brport/path_cost"), "300");
	// Only the first entry has an STP field; its 1 turns the filter off.
	EXPECT_EQ(fake::command_lines(), (lines{ "mstpctl setbpdufilter br1 p1 no" }));
	testing::internal::CaptureStderr();
	EXPECT_EQ(setportprio_main(2, short_args), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "syntax: setportprio [bridge] [ifname]\n");
}

TEST_F(Bridges, BondsFromTheirEntries)
{
	set_all({ { "bondings", "bond0>eth0 bond0>wlan0 bond1>eth1 bond2 bond3>eth3" },
		  { "wlan0_mode", "wdsap" },
		  { "bonding_type", "802.3ad" } });
	start_bonding();
	// bond2 has no interface and ends the walk, so bond3 does not appear. wlan0 is in mode wdsap
	// and is taken down, given wdssep 0 and brought up again before it is enslaved.
	EXPECT_EQ(commands_of({ "insmod", "rmmod", "ifconfig", "ifenslave", "iwpriv" }),
		  (lines{ "rmmod bonding", "rmmod qca-nss-vlan", "rmmod bonding",
			  "insmod bonding miimon=1000 downdelay=200 updelay=200 mode=802.3ad max_bonds=1 "
			  "xmit_hash_policy=layer2+3",
			  "insmod qca-nss-vlan", "ifconfig bond0 0.0.0.0 up", "ifenslave bond0 eth0",
			  "ifconfig wlan0 down", "iwpriv wlan0 wdssep 0", "ifconfig wlan0 up",
			  "ifconfig bond0 0.0.0.0 up", "ifenslave bond0 wlan0", "ifconfig bond1 0.0.0.0 up",
			  "ifenslave bond1 eth1" }));
}

TEST_F(Bridges, BondOptionsCannotAddModuleOptions)
{
	// The blank would make the second word a module option of its own. Only balance-rr reaches the
	// command line, and the setting is logged.
	set_all({ { "bondings", "bond0>eth0" }, { "bonding_type", "balance-rr arp_interval=1" } });
	start_bonding();
	EXPECT_EQ(commands_of({ "insmod bonding" }),
		  (lines{ "insmod bonding miimon=1000 downdelay=200 updelay=200 mode=balance-rr max_bonds=1 "
			  "xmit_hash_policy=layer2+3" }));
	EXPECT_TRUE(fake::logged("bonding_type"));
}

TEST_F(Bridges, BondsJoinTheirBridgesWithoutEntries)
{
	ASSERT_EQ(sh("ip link add bond0 type veth peer name bond0x && ip link add bond1 type veth peer name bond1x && ip link add br1 type bridge"),
		  0);
	// There is no "bondings" list, so the module is not loaded, yet bond0 and bond1 still join the
	// bridge that "bridgesif" names.
	set_all({ { "bonding_number", "2" }, { "bridgesif", "br1>bond0 br1>bond1" } });
	start_bonding();
	EXPECT_TRUE(commands_of({ "insmod bonding" }).empty());
	EXPECT_EQ(members("br1"), "bond0 bond1");

	// Stopping looks at bond0 to bond9 only.
	ASSERT_EQ(sh("ip link add bond10 type veth peer name bond10x"), 0);
	// Eleven bonds would include bond10, which exists by now; its absence from the commands below
	// shows the limit.
	nvram_set("bonding_number", "11");
	fake::reset();
	stop_bonding();
	EXPECT_EQ(members("br1"), "");
	EXPECT_EQ(commands_of({ "ifconfig", "rmmod" }),
		  (lines{ "ifconfig bond0 down", "ifconfig bond1 down", "rmmod bonding" }));
}

TEST_F(Bridges, VlanTagsFromTheirEntries)
{
	// The fields are interface, ID, priority and a type. Type 1 makes an 802.1ad interface through
	// ip, type 0 or no type goes through vconfig, and the entry with type 2 gives no command at
	// all.
	set_all({ { "vlan_tags", "eth0>10 eth0>20>3>1 eth1>30>5>0 eth1>40>1>2 eth1>50>2" },
		  { "eth0.10_bridged", "0" },
		  { "eth0.10_ipaddr", "10.10.0.1" },
		  { "eth0.10_netmask", "255.255.255.0" },
		  { "lan_gateway", "192.168.1.254" } });
	start_vlantagging();
	// eth0.20 is second in the list but its commands come first: the 802.1ad entries are handled
	// ahead of those for vconfig.
	lines want = { "ip link add link eth0 name eth0.20 type vlan proto 802.1ad id 20 egress-qos-map 0:3 1:3 2:3 "
		       "3:3 4:3 5:3 6:3 7:3",
		       "ifconfig eth0.20 0.0.0.0 up" };
	for (const auto &[dev, id, prio] : { std::tuple{ "eth0", "10", "0" }, { "eth1", "30", "5" }, { "eth1", "50", "2" } }) {
		std::string vlan = std::string(dev) + "." + id;
		want.push_back("vconfig set_name_type DEV_PLUS_VID_NO_PAD");
		want.push_back(std::string("vconfig add ") + dev + " " + id);
		// All eight priorities, 0 to 7, map to the one of the entry, or to 0 where it has none.
		for (int n = 0; n < 8; n++)
			want.push_back("vconfig set_egress_map " + vlan + " " + std::to_string(n) + " " + prio);
		// eth0.10 is marked as not bridged and gets its own address and mask; the others come up
		// with 0.0.0.0.
		want.push_back(vlan == "eth0.10" ? "ifconfig eth0.10 10.10.0.1 netmask 255.255.255.0 up"
						 : "ifconfig " + vlan + " 0.0.0.0 up");
	}
	EXPECT_EQ(commands_of({ "ip link", "vconfig", "ifconfig" }), want);
	EXPECT_TRUE(ran("route add default gw 192.168.1.254"));
}

TEST_F(Bridges, VlanEntryWithoutIdEndsTheWalk)
{
	set_all({ { "vlan_tags", "eth0>20>0>1 eth0 eth0>10" }, { "lan_gateway", "192.168.1.254" } });
	start_vlantagging();
	// The 802.1ad entry ahead of the broken one is made. eth0>10 is not, since the routine ends
	// before its turn.
	EXPECT_EQ(commands_of({ "ip link", "vconfig" }),
		  (lines{ "ip link add link eth0 name eth0.20 type vlan proto 802.1ad id 20 egress-qos-map 0:0 1:0 2:0 "
			  "3:0 4:0 5:0 6:0 7:0" }));
	// The walk that ends early ends the routine: no routes.
	EXPECT_FALSE(ran("route add default gw 192.168.1.254"));
}

TEST_F(Bridges, VlanInterfacesRemoved)
{
	// Plain veth ends carry the VLAN names, which is enough for a routine that looks for existing
	// devices.
	ASSERT_EQ(sh("ip link add eth0.10 type veth peer name eth0_10x && ip link add eth0.20 type veth peer name eth0_20x"), 0);
	nvram_set("vlan_tags", "eth0>10 eth0>20>0>1 eth0>30 eth0>40>0>1 eth0>10>0>2");
	stop_vlantagging();
	// eth0.30 and eth0.40 do not exist and get no command. The type decides how a device is
	// removed: vconfig for eth0.10, ip for eth0.20.
	EXPECT_EQ(fake::command_lines(),
		  (lines{ "vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.10", "ip link delete eth0.20" }));
	// TearDown does not list these two names.
	sh("ip link del eth0.10; ip link del eth0.20");
}

}

namespace {

struct hostile_case {
	const char *key, *value;
	lines commands;	// of the programs below
};

// A list field that a command would take for an option, or that is not
// what its place needs, skips its entry with a log line; the walk goes on.
TEST_F(Bridges, HostileListFieldsSkipTheirEntry)
{
	// Each row has a good entry after the bad ones, so the expected commands prove that the walk
	// continued past them.
	const hostile_case cases[] = {
		{ "bridges", "-x>STP br1>Off", { "mstpctl delbridge br1", "ifconfig br1 up" } },
		{ "vlan_tags", "-x>10 eth0>-1 eth0>11>-z eth0>12",
		  { "vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig add eth0 12" } },
		{ "vlan_tags", "-x>10>0>1 eth0>12>0>1", { "ip link add link eth0 name eth0.12 type vlan proto 802.1ad id 12 "
							"egress-qos-map 0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:0" } },
		{ "bondings", "bond0>-x bond0>eth1", { "ifenslave bond0 eth1" } },
	};
	for (const hostile_case &c : cases) {
		SCOPED_TRACE(c.value);
		fake::reset();
		nvram_set(c.key, c.value);
		if (std::string(c.key) == "bridges")
			start_bridging();
		else if (std::string(c.key) == "vlan_tags")
			start_vlantagging();
		else
			start_bonding();
		// A prefix of several words narrows the choice: "vconfig add" leaves out the
		// set_egress_map lines, which the rows do not list.
		EXPECT_EQ(commands_of({ "mstpctl", "ifconfig br1", "vconfig add", "vconfig set_name_type", "ip link",
					"ifenslave" }),
			  c.commands);
		EXPECT_TRUE(fake::logged("skipped"));
		// No recorded command may hold a word that starts with a dash, which is how a hostile
		// field would become an option.
		for (const std::string &l : fake::command_lines())
			EXPECT_EQ(l.find(" -"), std::string::npos) << l;
		// vlan_tags and the other lists would otherwise stay in the store for the rows that
		// follow.
		nvram_unset(c.key);
	}
}

TEST_F(Bridges, UnbridgedVlanWithoutAnAddressIsLeftAlone)
{
	set_all({ { "vlan_tags", "eth0>10" }, { "eth0.10_bridged", "0" }, { "eth0.10_ipaddr", "-PWNED" },
		  { "eth0.10_netmask", "255.255.255.0" } });
	start_vlantagging();
	EXPECT_TRUE(commands_of({ "ifconfig" }).empty());
	EXPECT_TRUE(fake::logged("eth0.10: address \"-PWNED\""));
}

}
