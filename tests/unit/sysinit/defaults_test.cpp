// The store brought into a known state at boot: the board's interfaces,
// the defaults table, the runtime keys of the last boot.
#include <gtest/gtest.h>
#include <string>

#include "platform/credentials.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"
#include "sysinit/sysinit.h"

#include <algorithm>

namespace {

std::string table_value(const char *key)
{
	const nvram_tuple *d = load_defaults();
	std::string v = "<none>";
	for (const nvram_tuple *t = d; t->name; t++)
		if (!strcmp(t->name, key))
			v = t->value;
	free_defaults(d);
	return v;
}

// Starts each test with an empty store on board 10511, whose WAN is ixp0. A test that needs
// another board or fewer radios changes the fakes before it calls start_restore_defaults.
class RestoreDefaults : public testing::Test {
protected:
	void SetUp() override
	{
		nvram_clear();
		fake::board(10511, "02:4c:41:42:00:01");
	}
};

TEST_F(RestoreDefaults, AFreshStoreGetsTheBoardTheDefaultsAndTheLanAddress)
{
	// A single stray key does not make the store count as in use: it is still treated as fresh,
	// and the key is wiped along with everything else.
	nvram_set("wl1_ssid", "x");
	start_restore_defaults();
	EXPECT_EQ(nvram_safe_get("router_name"), "qorvane");
	EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
	EXPECT_EQ(nvram_safe_get("wl1_ssid"), "") << "a full reset clears the store first";
	// The lab's board has ixp0 as its only network-processor port: the WAN.
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "ixp0");
	EXPECT_EQ(nvram_safe_get("wan_ifname2"), "ixp0");
	EXPECT_EQ(nvram_safe_get("lan_ifname"), "br0");
	EXPECT_EQ(nvram_safe_get("sysup"), "0");
	EXPECT_EQ(nvram_safe_get("wanup"), "0");
	EXPECT_EQ(nvram_safe_get("http_username"), factory_username_hash);
	EXPECT_EQ(nvram_safe_get("ip_conntrack_tcp_timeouts"), "3600");
	// The connection limit is checked against a range and not one figure, so the test does not
	// depend on the exact number chosen.
	EXPECT_TRUE(number_value(nvram_safe_get("ip_conntrack_max"), 4096, 65536));
}

TEST_F(RestoreDefaults, OtherBoardsHaveTheirWanOnIxp1)
{
	fake::board(11023, "");
	start_restore_defaults();
	EXPECT_EQ(nvram_safe_get("wan_ifname"), "ixp1");
	// With the WAN on ixp1, ixp0 is free for the LAN and leads the list of its ports, ahead of the
	// wireless interfaces.
	EXPECT_EQ(nvram_safe_get("lan_ifnames"), "ixp0 wlan0 wlan1 wlan2 wlan3");
}

TEST_F(RestoreDefaults, AStoreInUseKeepsItsValuesAndGetsTheMissingOnes)
{
	nvram_set("router_name", "mine");
	nvram_set("lan_ipaddr", "10.0.0.1");
	nvram_set("wan_ifname", "ixp0");
	nvram_set("dhcp_start", "100");
	// A 1 from the last boot would claim that the system is already up, so this key is put back to
	// 0 even in a store whose other values are kept.
	nvram_set("sysup", "1");
	nvram_set("http_username", "$1$user$hash");
	start_restore_defaults();
	EXPECT_EQ(nvram_safe_get("router_name"), "mine");
	EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "10.0.0.1");
	EXPECT_EQ(nvram_safe_get("dhcp_start"), "10.0.0.100") << "an old last-octet start becomes an address";
	// The expected value is read from the table, so the check still holds when the default number
	// of leases changes.
	EXPECT_EQ(nvram_safe_get("dhcp_num"), table_value("dhcp_num"));
	EXPECT_EQ(nvram_safe_get("sysup"), "0");
	EXPECT_EQ(nvram_safe_get("http_username"), "$1$user$hash");
}

TEST_F(RestoreDefaults, AskedForOrInspectedTheStoreIsResetButTheGuardsCountStays)
{
	// Either key alone must bring the full reset: the request flag with 1, or the product name
	// with the word INSPECTION. The store is cleared on each pass so that one trigger cannot stand
	// in for the other.
	for (const char *trigger : { "sv_restore_defaults", "product_name" }) {
		nvram_clear();
		nvram_set("router_name", "mine");
		nvram_set(trigger, !strcmp(trigger, "product_name") ? "INSPECTION" : "1");
		nvram_set("boot_fails", "6");
		start_restore_defaults();
		SCOPED_TRACE(trigger);
		EXPECT_EQ(nvram_safe_get("router_name"), "qorvane");
		// The product name has to go with the reset, or the next boot would find INSPECTION again
		// and reset once more.
		EXPECT_EQ(nvram_safe_get("product_name"), "");
		// The count must survive: at 6 the boot guard does not reset again, while a lost count
		// would let it start over.
		EXPECT_EQ(nvram_safe_get("boot_fails"), "6");
	}
}

TEST_F(RestoreDefaults, WhatTheGuardsResetKeptOutlivesTheDefaults)
{
	// As the guard's reset leaves the store with "boot_fail_keepip" 1.
	nvram_set("boot_fails", "6");
	// The store has no "router_name" here, so the defaults go in, yet the addresses and the closed
	// radio beside them must win over the table's values. Losing them would undo what the guard's
	// reset was asked to keep.
	nvram_set("boot_last_fail", "6");
	nvram_set("wlan0_net_mode", "disabled");
	nvram_set("lan_ipaddr", "10.1.2.3");
	nvram_set("lan_netmask", "255.255.0.0");
	start_restore_defaults();
	EXPECT_EQ(nvram_safe_get("router_name"), "qorvane") << "the defaults are in";
	EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "10.1.2.3");
	EXPECT_EQ(nvram_safe_get("lan_netmask"), "255.255.0.0");
	EXPECT_EQ(nvram_safe_get("wlan0_net_mode"), "disabled");
	EXPECT_EQ(nvram_safe_get("boot_fails"), "6");
}

TEST_F(RestoreDefaults, KeysOfRadiosTheBoardLacksAreLeftOut)
{
	// None of the table's keys may be of a radio the board lacks once the
	// defaults are in: the store holds exactly the table for one radio.
	fake::radios(1, true);
	start_restore_defaults();
	for (const auto &[k, v] : nvram_getall()) {
		EXPECT_FALSE(k.starts_with("wl1_")) << k;
		EXPECT_FALSE(k.starts_with("wl2_")) << k;
	}
}

// What a router on the defaults must be: closed from the WAN, serving
// DHCP on the LAN, of the current store format.
TEST(DefaultsTable, ShipsAClosedRouterThatServesItsLan)
{
	// These are checked against the table itself, so an edit to a default that opens the router or
	// stops it serving its LAN fails here, whatever the boot code does with the store.
	const std::pair<const char *, const char *> expected[] = {
		{ "dr_wan_rx", "0" }, { "dr_wan_tx", "0" }, { "remote_management", "0" }, { "sshd_enable", "0" },
		{ "telnetd_enable", "0" }, { "upnp_enable", "0" }, { "block_wan", "1" }, { "filter", "on" },
		{ "lan_proto", "dhcp" }, { "dnsmasq_enable", "1" }, { "lan_ipaddr", "192.168.1.1" },
		{ "nvram_ver", "10" }, { "sv_restore_defaults", "0" }, { "no_bootfails", "0" },
		{ "boot_fail_open", "0" }, { "http_passwd", "" },
	};
	for (const auto &[k, v] : expected)
		EXPECT_EQ(table_value(k), v) << k;
	// Every pair is one the store can hold.
	nvram_clear();
	const nvram_tuple *d = load_defaults();
	// An entry with a null name ends the table. Nothing is cleared between the calls, so the store
	// also has to hold all the defaults at once.
	for (const nvram_tuple *t = d; t->name; t++)
		EXPECT_EQ(nvram_set(t->name, t->value), 0) << t->name;
	free_defaults(d);
}

// Unlike the restore at boot, this one does not ask whether the store is in use: a set LAN address
// is replaced and an unknown key is dropped.
TEST(Defaults, ResetsTheStoreToTheTable)
{
	nvram_clear();
	nvram_set("something_else", "1");
	nvram_set("lan_ipaddr", "10.9.9.9");
	start_defaults();
	EXPECT_FALSE(nvram_exists("something_else"));
	EXPECT_EQ(nvram_safe_get("lan_ipaddr"), "192.168.1.1");
}

TEST(PostSysinit, WritesTheLoginBannerAndTheAccounts)
{
	nvram_clear();
	fake::board(10511, "");
	// The name marks the store as in use. The format version is not set here, so the 10 read back
	// below was written during the call.
	nvram_set("router_name", "in-use");
	nvram_set("QV_BOARD", "Lab Board");
	start_post_sysinit();
	std::string banner = read_file("/tmp/loginprompt");
	EXPECT_TRUE(banner.starts_with("Qorvane ")) << banner;
	EXPECT_NE(banner.find("\nRelease: "), std::string::npos) << banner;
	EXPECT_TRUE(banner.ends_with("\nBoard: Lab Board\n")) << banner;
	EXPECT_EQ(nvram_safe_get("ntp_done"), "0");
	EXPECT_EQ(nvram_safe_get("nvram_ver"), "10");
	EXPECT_EQ(read_file("/proc/sys/net/ipv4/ip_forward"), "1\n");
	EXPECT_TRUE(read_file("/tmp/etc/passwd").starts_with("root:"));

	nvram_set("alternate_name", "Two\nLines");
	write_login_banner();
	banner = read_file("/tmp/loginprompt");
	// The banner above has at least three line breaks: before Release, before Board and at the
	// end. Two means that one line is gone as a whole and that neither half of the name got in as
	// a line of its own.
	EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2) << "a name with a line break leaves its line out";
}

}
