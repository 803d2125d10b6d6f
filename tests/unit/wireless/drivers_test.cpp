// The driver loader, radio switches, radio scheduler, security LEDs,
// dual-link routes and relayd.  The loader's PCI slots and phys are what
// the test mounts over /sys in its own namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/util.h"
#include "wireless/wireless.h"

namespace {

using lines = std::vector<std::string>;

// Puts each entry on its own line, so that gtest shows a line by line difference when two long
// command lists are not equal.
std::string joined(const lines &l)
{
	std::string s;
	for (const std::string &x : l)
		s += x + "\n";
	return s;
}

// PCI device identifiers by slot, visible at /sys/bus/pci/devices until the
// end of the test, and no phys in /sys/class/ieee80211.
struct pci_slots {
	explicit pci_slots(const std::vector<std::pair<int, const char *>> &ids)
	{
		// The tree is built anew each time, otherwise the slots of an earlier case would still be
		// visible.
		sh("rm -rf /tmp/pci && mkdir -p /tmp/pci");
		for (const auto &[slot, id] : ids) {
			char dir[64];
			// The slot is written as one hexadecimal digit after a 0, so 0xc becomes 0000:00:0c.0.
			// Slots therefore have to lie between 0 and 0xf.
			snprintf(dir, sizeof(dir), "/tmp/pci/0000:00:0%x.0", slot);
			sh(std::string("mkdir -p ") + dir + " && echo " + id + " >" + dir + "/device");
		}
		EXPECT_EQ(sh("mount --bind /tmp/pci /sys/bus/pci/devices"), 0);
		// Covers the whole of /sys/class with an empty file system. A test that wants a phy
		// creates it in there after this object exists.
		EXPECT_EQ(sh("mount -t tmpfs none /sys/class"), 0);	// no phys, whatever the machine has
	}
	// Takes both mounts away at the end of the scope, so a loop can build a new set of slots in
	// each pass. The semicolon lets the second umount run even if the first one fails.
	~pci_slots() { sh("umount /sys/class; umount /sys/bus/pci/devices"); }
};

// Expected at the start of every case, whatever radio is found. The order matters because insmod
// does not load dependencies itself: cfg80211 has to come before mac80211.
const lines common_head = { "insmod xxhash", "insmod zstd_common", "insmod zstd_compress", "insmod zstd_decompress",
			    "insmod lzo_compress", "insmod lzo_decompress", "insmod lz4_compress", "insmod lz4_decompress",
			    "insmod lzma_compress", "insmod lzma_decompress", "insmod compat", "insmod compat_firmware_class",
			    "insmod cfg80211", "insmod mac80211", "insmod ath" };
// Expected after the radio drivers. With noath11k set, the list ends after hwmon.
const lines common_tail = { "insmod thermal_sys", "insmod hwmon", "insmod ath11k", "insmod qrtr", "insmod mhi",
			    "insmod qrtr-mhi", "insmod ath11k_pci" };

// The LED switches, "led N ACTION", from the board layer's log lines.
lines led_calls()
{
	// The first group is the LED number and the second the action. The switches can be read from
	// the log because the board layer reports each LED that the board does not have.
	static const std::regex led("led: no LED (\\d+) on this board \\(action (\\d+)\\)");
	lines out;
	std::smatch m;
	// regex_match needs the whole line to fit, so other log lines are skipped and the LED lines
	// keep their order.
	for (const std::string &l : fake::log_lines())
		if (std::regex_match(l, m, led))
			out.push_back("led " + m[1].str() + " " + m[2].str());
	return out;
}

lines events_plain()
{
	lines out;
	for (const std::string &e : fake::events())
		out.push_back(e);
	return out;
}

// head is taken by value, so appending to it leaves the shared common_head unchanged for the next
// case.
lines with(lines head, const lines &mid, const lines &tail)
{
	head.insert(head.end(), mid.begin(), mid.end());
	head.insert(head.end(), tail.begin(), tail.end());
	return head;
}

// The PCI identifier decides which drivers are tried. For 0x0029 in slot 3, ath9k is loaded, but
// no phy appears, so it is removed; ath9k_htc is tried and removed in the same way, and ath goes
// last. power_overdrive reaches ath9k as overdrive=3 and has no effect on the legacy modules,
// which take rate_control instead, with minstrel when it is unset.
TEST(WifiDrivers, ModulesByTheRadiosFound)
{
	struct driver_case {
		const char *name;
		std::vector<std::pair<int, const char *>> ids;
		std::vector<std::pair<const char *, const char *>> settings;
		// mid is what the found radios add between common_head and tail; it is empty when neither
		// family is present or no_ath9k is set.
		lines mid, tail;
	} cases[] = {
		{ "an 802.11n radio without a phy", { { 3, "0x0029" } }, {},
		  { "log: sysinit: load ATH9K 802.11n Driver", "insmod ath9k overdrive=0", "rmmod ath9k", "insmod ath9k_htc",
		    "rmmod ath9k_htc", "rmmod ath" },
		  common_tail },
		{ "an 802.11n radio with no_ath9k", { { 3, "0x0029" } }, { { "no_ath9k", "1" }, { "noath11k", "1" } }, {},
		  { "insmod thermal_sys", "insmod hwmon" } },
		{ "a legacy radio", { { 0xc, "0x0013" } }, { { "rate_control", "sample" }, { "power_overdrive", "3" } },
		  { "log: sysinit: load ATH 802.11 a/b/g Driver", "insmod ath_hal", "insmod ath_pci ratectl=sample",
		    "insmod ath_ahb ratectl=sample" },
		  common_tail },
		{ "both, the 802.11n one overdriven", { { 1, "0x0013" }, { 0xf, "0xabcd" } }, { { "power_overdrive", "3" } },
		  { "log: sysinit: load ATH 802.11 a/b/g Driver", "insmod ath_hal", "insmod ath_pci ratectl=minstrel",
		    "insmod ath_ahb ratectl=minstrel", "log: sysinit: load ATH9K 802.11n Driver", "insmod ath9k overdrive=3",
		    "rmmod ath9k", "insmod ath9k_htc", "rmmod ath9k_htc", "rmmod ath" },
		  common_tail },
		{ "no radio of either family", { { 2, "0x1234" } }, {}, {}, common_tail },
	};
	for (const driver_case &c : cases) {
		// Events of the previous case would otherwise come first in the list compared below.
		fake::reset();
		nvram_clear();
		fake::radios(1, true);
		for (const auto &[k, v] : c.settings)
			nvram_set(k, v);
		// Has to exist before the loader runs, since the loader reads the identifiers from there,
		// and is unmounted at the end of each pass.
		pci_slots slots(c.ids);
		start_wifi_drivers();
		EXPECT_EQ(joined(events_plain()), joined(with(common_head, c.mid, c.tail))) << c.name;
	}
}

TEST(WifiDrivers, WaitsAboutSixSecondsForARadio)
{
	nvram_clear();
	fake::radios(0, true);
	// With no slots and no phys the loader finds nothing and waits its full time.
	pci_slots slots({});
	auto start = std::chrono::steady_clock::now();
	start_wifi_drivers();
	// The steady clock is used because a change of the system time cannot move it.
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// The limits leave a little room below six seconds for timer rounding and two seconds above
	// for a busy machine.
	EXPECT_GE(took, 5.9);
	EXPECT_LT(took, 8.0);
}

TEST(RadioSwitches, InterfacesOfTheRadioGoDownAndUp)
{
	nvram_clear();
	fake::radios(2, true);
	// veth pairs take the place of radio interfaces, since they can be set up and down without
	// hardware. Deleting one end at the close of the test removes its peer too.
	ASSERT_EQ(sh("ip link add wlan0 type veth peer name p0 && ip link add wlan0.1 type veth peer name p1 && "
		     "ip link add wlan1 type veth peer name p2"), 0);
	sh("ip link set wlan0 up; ip link set wlan0.1 up; ip link set wlan1 up");
	nvram_set("wlan0_vifs", "wlan0.1 wlan0.9");	// wlan0.9 does not exist
	// The brackets around UP make grep match the flag as a word of its own: in
	// <BROADCAST,UP,LOWER_UP> the second entry counts and LOWER_UP does not.
	auto up = [](const char *ifname) { return sh(std::string("ip -o link show ") + ifname + " | grep -q '[<,]UP[,>]'") == 0; };
	// Switching radio 0 takes its virtual interface down as well and leaves the other radio alone.
	// The missing wlan0.9 in the list must not stop this.
	radio_off(0);
	EXPECT_FALSE(up("wlan0"));
	EXPECT_FALSE(up("wlan0.1"));
	EXPECT_TRUE(up("wlan1"));
	// -1 means every radio; wlan0 is already down here, so wlan1 is the one that changes.
	radio_off(-1);
	EXPECT_FALSE(up("wlan1"));
	radio_on(1);
	EXPECT_TRUE(up("wlan1"));
	EXPECT_FALSE(up("wlan0"));
	radio_on(-1);
	EXPECT_TRUE(up("wlan0"));
	EXPECT_TRUE(up("wlan0.1"));
	sh("ip link del wlan0; ip link del wlan0.1; ip link del wlan1");
}

TEST(RadioTimer, StartsOnlyWithATimerAndARadio)
{
	// One enabled timer on any radio is enough, provided some radio is not disabled. In the last
	// two rows the timer of radio 2 is on: with all three radios disabled nothing starts, with
	// wlan2 left usable the daemon does.
	struct timer_case {
		std::vector<std::pair<const char *, const char *>> settings;
		bool runs;
	} cases[] = {
		{ {}, false },
		{ { { "radio1_timer_enable", "1" } }, true },
		{ { { "radio0_timer_enable", "0" }, { "radio1_timer_enable", "0" }, { "radio2_timer_enable", "0" } }, false },
		{ { { "radio2_timer_enable", "1" }, { "wlan0_net_mode", "disabled" }, { "wlan1_net_mode", "disabled" },
		    { "wlan2_net_mode", "disabled" } }, false },
		{ { { "radio2_timer_enable", "1" }, { "wlan0_net_mode", "disabled" }, { "wlan1_net_mode", "disabled" } }, true },
	};
	for (const timer_case &c : cases) {
		fake::reset();
		nvram_clear();
		for (const auto &[k, v] : c.settings)
			nvram_set(k, v);
		start_radio_timer();
		EXPECT_EQ(fake::command_lines(), c.runs ? lines { "radio_timer" } : lines {});
		if (c.runs) {
			// waited is false for a command left running in the background; waiting for this
			// daemon would hold up the caller.
			EXPECT_FALSE(fake::commands()[0].waited);
		}
	}
}

TEST(SesLedControl, SecurityLedsFromTheSettings)
{
	// LED 17 belongs to radio 0 and LED 18 to radio 1. An access point with security lights its
	// LED, a client does not, but a secured virtual interface lights it even when the radio itself
	// is a client. A disabled radio and the plain radius setting light nothing.
	struct led_case {
		std::vector<std::pair<const char *, const char *>> settings;
		lines leds;	// the led_control calls after the two offs
	} cases[] = {
		{ { { "wlan0_mode", "ap" }, { "wlan0_akm", "disabled" } }, {} },
		{ { { "wlan0_mode", "ap" }, { "wlan0_akm", "psk2" } }, { "led 17 0" } },
		{ { { "wlan0_mode", "sta" }, { "wlan0_akm", "psk2" } }, {} },
		{ { { "wlan0_mode", "wdsap" }, { "wlan0_akm", "wep" }, { "wlan1_mode", "apup" }, { "wlan1_akm", "owe" } },
		  { "led 17 0", "led 18 0" } },
		{ { { "wlan0_mode", "sta" }, { "wlan0_akm", "disabled" }, { "wlan0_vifs", "wlan0.1" }, { "wlan0.1_akm", "wpa3-192" } },
		  { "led 17 0" } },
		{ { { "wlan1_mode", "ap" }, { "wlan1_akm", "wpa2" }, { "wlan1_net_mode", "disabled" } }, {} },
		{ { { "wlan0_mode", "ap" }, { "wlan0_akm", "wep psk" } }, { "led 17 0" } },
		{ { { "wlan0_mode", "ap" }, { "wlan0_akm", "radius" } }, {} },
	};
	for (const led_case &c : cases) {
		fake::reset();
		nvram_clear();
		fake::radios(2, true);
		for (const auto &[k, v] : c.settings)
			nvram_set(k, v);
		start_ses_led_control();
		// Action 1 switches an LED off and 0 switches it on. Both are put out first, so an LED lit
		// under earlier settings does not stay on.
		lines want = { "led 17 1", "led 18 1" };
		want.insert(want.end(), c.leds.begin(), c.leds.end());
		EXPECT_EQ(joined(led_calls()), joined(want)) << c.settings.size();
	}
}

TEST(Duallink, PolicyRoutesOfBothRoles)
{
	// The empty role stands for a router without dual link, for which no command may run.
	for (const char *role : { "master", "slave", "" }) {
		fake::reset();
		nvram_clear();
		for (const auto &[k, v] : std::vector<std::pair<const char *, const char *>> {
			     { "duallink", role }, { "wlan0_ipaddr", "10.0.0.2" }, { "wlan0_netmask", "255.255.255.0" },
			     { "wlan0_duallink_parent", "10.0.0.1" }, { "wlan1_ipaddr", "10.0.1.2" }, { "wlan1_netmask", "24" },
			     { "wlan1_duallink_parent", "10.0.1.1" } })
			nvram_set(k, v);
		start_duallink();
		// Marked traffic leaves by the other radio's table depending on the role: the master uses
		// 200, filled from wlan1, and the slave uses 100, filled from wlan0.
		std::string mine = std::string(role) == "master" ? "200" : "100";
		lines want = { "ip route flush table 100", "ip route flush table 200", "ip route del fwmark 1 table " + mine,
			       "iptables -t mangle -F PREROUTING", "ip route add 10.0.0.2/255.255.255.0 dev wlan0 src 10.0.0.2 table 100",
			       "ip route add default via 10.0.0.1 table 100", "ip route add 10.0.1.2/24 dev wlan1 src 10.0.1.2 table 200",
			       "ip route add default via 10.0.1.1 table 200",
			       "iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1", "ip rule add fwmark 1 table " + mine };
		EXPECT_EQ(joined(fake::command_lines()), *role ? joined(want) : "") << role;
	}
}

TEST(Duallink, AddressesOfTheWrongKindAreLeftOut)
{
	nvram_clear();
	for (const auto &[k, v] : std::vector<std::pair<const char *, const char *>> {
		     { "duallink", "master" }, { "wlan0_ipaddr", "-PWNED" }, { "wlan0_netmask", "255.255.255.0" },
		     { "wlan0_duallink_parent", "10.0.0.1" }, { "wlan1_ipaddr", "10.0.1.2" }, { "wlan1_netmask", "24" },
		     { "wlan1_duallink_parent", "10.0.1.1 table 1" } })
		nvram_set(k, v);
	start_duallink();
	EXPECT_EQ(joined(fake::command_lines()),
		  joined({ "ip route flush table 100", "ip route flush table 200", "ip route del fwmark 1 table 200",
			   "iptables -t mangle -F PREROUTING", "ip route add default via 10.0.0.1 table 100",
			   "ip route add 10.0.1.2/24 dev wlan1 src 10.0.1.2 table 200",
			   "iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1", "ip rule add fwmark 1 table 200" }));
	EXPECT_TRUE(fake::logged("wlan0: \"-PWNED/255.255.255.0\" is not an address and netmask"));
	EXPECT_TRUE(fake::logged("wlan1_duallink_parent \"10.0.1.1 table 1\" is not an address"));
}

TEST(Wland, StartedAgainInTheBackground)
{
	nvram_clear();
	start_wland();
	// An assertion, because the next line reads the first recorded command.
	ASSERT_EQ(fake::command_lines(), lines { "wland" });
	EXPECT_FALSE(fake::commands()[0].waited);
}

// The loader remembers the phys it has seen for the rest of the process:
// this test comes last.
TEST(WifiDriversPhys, ADriverThatBroughtAPhyStays)
{
	nvram_clear();
	fake::radios(1, true);
	pci_slots slots({ { 3, "0x0029" } });
	// The phy must be created after pci_slots, whose mount would otherwise hide it.
	ASSERT_EQ(sh("mkdir -p /sys/class/ieee80211/phy0 && echo 0 >/sys/class/ieee80211/phy0/index"), 0);
	start_wifi_drivers();
	// With a phy present ath9k is kept. ath9k_htc is still tried, brings no further phy and is
	// removed, and ath stays because ath9k needs it.
	EXPECT_EQ(joined(events_plain()),
		  joined(with(common_head,
			      { "log: sysinit: load ATH9K 802.11n Driver", "insmod ath9k overdrive=0", "insmod ath9k_htc",
				"rmmod ath9k_htc" },
			      common_tail)));
}

}
