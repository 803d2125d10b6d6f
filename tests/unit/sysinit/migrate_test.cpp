// The runtime reset and the migrations of old setting formats.
#include <gtest/gtest.h>
#include <string>

#include "platform/nvram.h"
#include "service/ops.h"
#include "sysinit/sysinit.h"

namespace {

class Migrate : public testing::Test {
protected:
	void SetUp() override { nvram_clear(); }
};

TEST_F(Migrate, Version4WirelessNamesBecomeWlanNames)
{
	nvram_set("nvram_ver", "4");
	nvram_set("ath0_ssid", "My Net");
	nvram_set("bat_ath1_enable", "1");
	// Only "ath" followed by a number is a wireless name. "ath1.1" keeps its suffix and becomes
	// "wlan1.1", while "athome" must stay as it is.
	nvram_set("wifi_list", "ath0 ath1.1 athome eth0");
	// The first record is short and gets the missing fields 0, 1 and 100. The second already has
	// all six, so only its interface name changes.
	nvram_set("bridgesif", "br0>ath0>63 br1>ath1>10>1>0>50");
	// The route gains one empty field, which shows as the colon at the end of the expected text.
	nvram_set("static_route", "10.0.0.0:255.0.0.0:1.2.3.4:1:ath0");
	nvram_set("vlan_tags", "ath0>5>2");
	start_nvram();
	EXPECT_FALSE(nvram_exists("ath0_ssid"));
	EXPECT_EQ(nvram_safe_get("wlan0_ssid"), "My Net");
	EXPECT_EQ(nvram_safe_get("bat_wlan1_enable"), "1");
	EXPECT_EQ(nvram_safe_get("wifi_list"), "wlan0 wlan1.1 athome eth0");
	EXPECT_EQ(nvram_safe_get("bridgesif"), "br0>wlan0>63>0>1>100 br1>wlan1>10>1>0>50");
	EXPECT_EQ(nvram_safe_get("static_route"), "10.0.0.0:255.0.0.0:1.2.3.4:1:wlan0:");
	EXPECT_EQ(nvram_safe_get("vlan_tags"), "wlan0>5>2");
	EXPECT_EQ(nvram_safe_get("block_multicast"), "1");
	EXPECT_EQ(nvram_safe_get("nvram_ver"), "10");
	EXPECT_FALSE(nvram_exists("port1vlans")) << "the version 10 step removes the port lists";
}

TEST_F(Migrate, PortVlanFlagsBecomeThousands)
{
	// Numbers up to 15 and 32 stay as they are, and the order of the list is kept. Not every flag
	// is simply multiplied: 18, 19 and 20 become 19000, 20000 and 21000, and 21 becomes 18000.
	EXPECT_EQ(migrate_port_vlans("1 16 18 21"), "1 16000 19000 18000");
	EXPECT_EQ(migrate_port_vlans("15 19 20 31 32"), "15 20000 21000 31000 32");
}

TEST_F(Migrate, TheCurrentFormatIsLeftAsItIs)
{
	nvram_set("nvram_ver", "10");
	nvram_set("block_multicast", "0");
	nvram_set("port1vlans", "1 16");
	// An old-style name in a store of version 10 is left alone, which shows that the stored
	// version decides and not the look of the keys.
	nvram_set("ath0_ssid", "kept");
	start_nvram();
	EXPECT_EQ(nvram_safe_get("block_multicast"), "0");
	EXPECT_EQ(nvram_safe_get("port1vlans"), "1 16");
	EXPECT_EQ(nvram_safe_get("ath0_ssid"), "kept");
}

// One list of records, each ended by a bar, with the number of fields a full record has and
// whether records named after the router's own daemons are dropped.
struct qos_case {
	const char *in;
	int fields;
	bool drop;
	const char *out;
};

class QosRecords : public testing::TestWithParam<qos_case> {};

TEST_P(QosRecords, ShortRecordsGetZerosAndDaemonRecordsGo)
{
	const qos_case &c = GetParam();
	EXPECT_EQ(migrate_qos_records(c.in, c.fields, c.drop), c.out);
}

// With six fields, "aa 10 20 web 5" lacks one and gets one 0; without the 5 it gets two. Three
// missing are too many, so "aa 1 2" is dropped, as is the "bb" that no bar ends. hostapd and pppd
// records go only when dropping is on: the same name stays in the fifth row.
INSTANTIATE_TEST_SUITE_P(
	Records, QosRecords,
	testing::Values(qos_case{ "aa 10 20 web 1 2 |", 6, true, "aa 10 20 web 1 2 |" },
			qos_case{ "aa 10 20 web |bb 1 2 x 3 4 |", 6, true, "aa 10 20 web 0 0 |bb 1 2 x 3 4 |" },
			qos_case{ "aa 10 20 web 5 |", 6, true, "aa 10 20 web 5 0 |" },
			qos_case{ "aa 1 2 hostapd 3 4 |bb 1 2 pppd 3 4 |cc 1 2 x 3 4 |", 6, true, "cc 1 2 x 3 4 |" },
			qos_case{ "aa 1 2 hostapd 3 |", 5, false, "aa 1 2 hostapd 3 |" },
			qos_case{ "10.0.0.1 1 2 |", 5, false, "10.0.0.1 1 2 0 0 |" },
			qos_case{ "aa 1 2 |bb", 6, true, "" }));

TEST_F(Migrate, RuntimeKeysOfTheLastBootAreCleared)
{
	// The store is already of the current version, so everything below must happen at each start
	// and not as part of a migration.
	nvram_set("nvram_ver", "10");
	nvram_set("forward_port7", "x");
	nvram_set("wan_get_dns", "1.2.3.4");
	// Outdated values are rewritten, not removed: cake becomes sfq, "full" becomes "FULL" and an
	// LZO setting of 1 becomes "adaptive". The numbered forward and time-of-day keys are deleted
	// outright.
	nvram_set("svqos_aqd", "cake");
	nvram_set("svqos_port2bw", "full");
	nvram_set("openvpn_lzo", "1");
	nvram_set("tod3_enabled", "1");
	start_nvram();
	EXPECT_FALSE(nvram_exists("forward_port7"));
	EXPECT_EQ(nvram_safe_get("forward_cur"), "0");
	EXPECT_EQ(nvram_safe_get("wan_get_dns"), "");
	EXPECT_EQ(nvram_safe_get("svqos_aqd"), "sfq");
	EXPECT_EQ(nvram_safe_get("svqos_port2bw"), "FULL");
	EXPECT_EQ(nvram_safe_get("openvpn_lzo"), "adaptive");
	EXPECT_FALSE(nvram_exists("tod3_enabled"));
	EXPECT_EQ(nvram_safe_get("filter_id"), "1");
	EXPECT_EQ(nvram_safe_get("hopdwell"), "1000");
}

}
