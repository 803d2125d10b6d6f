// The legacy radio path: the commands, parameter writes, files and daemons
// of a radio that wlanconfig and iwpriv drive, in the order they come.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <tuple>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "support/util.h"
#include "wireless/legacy.h"

namespace {

using lines = std::vector<std::string>;

// Adds to what is stored and clears nothing; a test that needs a clean start calls nvram_clear()
// first.
void set_all(const std::vector<std::pair<std::string, std::string>> &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

// The run as one list: commands as they were run, parameter writes as
// "proc DEV PARAM VALUE", bridge ports as "bridge BR IF", routines not built
// here as "not built NAME".
lines steps()
{
	// A parameter write is seen through the debug line of its failure, since the test machine has
	// no such /proc entry. That line appears only with console_debug set. Value, device and
	// parameter are captured in the order of the message and put out as device, parameter, value.
	static const std::regex proc("log: debug: cannot write (\\S+) to /proc/sys/dev/(\\w+)/(\\w+):.*");
	static const std::regex port("log: service: br_add_interface (\\S+) (\\S+): .*");
	static const std::regex placeholder("log: service: (\\S+) is not built yet");
	lines out;
	std::smatch m;
	for (const std::string &e : fake::events()) {
		// regex_match must cover the whole line, hence the trailing .* in two of the patterns. The
		// three known kinds are tried first; what remains is dropped if it starts with "log: " and
		// kept unchanged as a command otherwise.
		if (std::regex_match(e, m, proc))
			out.push_back("proc " + m[2].str() + " " + m[3].str() + " " + m[1].str());
		else if (std::regex_match(e, m, port))
			out.push_back("bridge " + m[1].str() + " " + m[2].str());
		else if (std::regex_match(e, m, placeholder))
			out.push_back("not built " + m[1].str());
		else if (e.rfind("log: ", 0) != 0)
			out.push_back(e);
	}
	return out;
}

// One string with a step per line lets gtest print a line-by-line difference when two runs do not
// match.
std::string joined(const lines &l)
{
	std::string s;
	for (const std::string &x : l)
		s += x + "\n";
	return s;
}

// SetUp() is public here because the tests that loop over a table call it again for each case,
// after fake::reset() and nvram_clear() have removed what it had set.
struct LegacyRadio : testing::Test {
	void SetUp() override
	{
		nvram_clear();
		nvram_set("console_debug", "1");	// parameter writes show as debug lines
		fake::radios(1, false);
	}
};

TEST_F(LegacyRadio, AccessPointWithWpa2InOrder)
{
	set_all({ { "wlan0_mode", "ap" }, { "wlan0_akm", "psk2" }, { "wlan0_wpa_psk", "legacy-radio-key" } });
	configure_legacy_radio(0);
	// The run sends these net mode commands three times: after the interface is created, after the
	// scan list and after the transmit power. An extra or lost round fails the comparison.
	const lines netmode = { "iwpriv wlan0 xr 0", "iwpriv wlan0 mode 0", "iwpriv wlan0 xr 0", "iwpriv wlan0 ff 0" };
	// maxvaps is 4 although the radio has a single interface; MaxvapsIsTheLargestNeedOfTheRun
	// shows it rise to 6 with five virtual ones.
	lines want = { "proc wifi0 pollingmode 0", "proc wifi0 maxvaps 4", "wlanconfig wlan0 create wlandev wifi0 wlanmode ap" };
	want.insert(want.end(), netmode.begin(), netmode.end());
	want.insert(want.end(), { "iwpriv wlan0 bintval 100", "iwpriv wlan0 dtim_period 2", "iwpriv wlan0 wmm 0",
				  "iwpriv wlan0 doth 0", "iwpriv wlan0 setscanlist -ALL", "iwpriv wlan0 setscanlist +ALL" });
	want.insert(want.end(), netmode.begin(), netmode.end());
	// The "--" before the network name lets a name that iwconfig would read as a keyword, such as
	// "any", pass as a name.
	want.insert(want.end(), { "iwconfig wlan0 rts off", "iwpriv wlan0 protmode 0",
				  "proc wifi0 dynack_count 0", "proc wifi0 distance 500", "proc wifi0 csma 1",
				  "proc wifi0 intmit -1", "proc wifi0 noise_immunity 4", "proc wifi0 ofdm_weak_det 1",
				  "proc wifi0 diversity 0", "proc wifi0 rxantenna 1", "proc wifi0 txantenna 1",
				  "iwpriv wlan0 maxassoc 256", "iwpriv wlan0 channelshift 0", "iwpriv wlan0 wdssep 0",
				  "iwpriv wlan0 addmtikie 1", "iwconfig wlan0 essid -- qorvane", "iwpriv wlan0 hide_ssid 0",
				  "iwpriv wlan0 bgscan 0", "iwpriv wlan0 shpreamble 1", "iwconfig wlan0 txpower 16dBm" });
	want.insert(want.end(), netmode.begin(), netmode.end());
	// The order counts here: the interface is up and in the bridge, and the cipher modules are
	// loaded, before hostapd starts. The marker file comes last, so it appears only once the other
	// steps have been issued.
	want.insert(want.end(), { "iwpriv wlan0 maccmd 3", "iwconfig wlan0 channel 0", "iwpriv wlan0 inact_tick 15",
				  "iwpriv wlan0 inact 300", "ifconfig wlan0 0.0.0.0 up", "bridge br0 wlan0",
				  "ifconfig wlan0 0.0.0.0 up", "insmod crypto_hash", "insmod crypto_null", "insmod aead",
				  "insmod ctr", "insmod ccm", "insmod cmac",
				  "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
				  "/bin/sh -c touch /tmp/wlan0_configured" });
	EXPECT_EQ(joined(steps()), joined(want));
	EXPECT_EQ(read_file("/tmp/wlan0_hostap.conf"),
		  "interface=wlan0\ndriver=madwifi\nbridge=br0\nlogger_syslog=-1\nlogger_stdout=-1\nlogger_stdout_level=2\n"
		  "eapol_version=1\neapol_key_index_workaround=0\nwpa=2\nwpa_passphrase=legacy-radio-key\n"
		  "wpa_key_mgmt=WPA-PSK \nokc=0\ndisable_pmksa_caching=1\nwpa_group_rekey=\nwpa_strict_rekey=0\n\n");
	// The file holds the passphrase in plain text, so only its owner may read it.
	EXPECT_EQ(file_mode("/tmp/wlan0_hostap.conf"), 0600u);
	EXPECT_EQ(nvram_safe_get("wlan0_bcn"), "100");	// defaults are stored
}

// Only the interface creation part of a run.
lines created()
{
	lines out;
	for (const std::string &s : steps())
		if (s.rfind("wlanconfig ", 0) == 0)
			out.push_back(s);
	return out;
}

// In the sta and infra rows the virtual interfaces are created before the radio's own, in the
// wdsap row after it. The radio's own interface gets nosbeacon in those two modes only when there
// are virtual ones, as the two sta rows show. A virtual interface without a mode becomes an ap,
// and wlan0.2 with mode "wet" is created as sta.
TEST_F(LegacyRadio, StationModesCreateTheirInterfacesInOrder)
{
	struct mode_case {
		const char *mode, *vifs;
		// Handed to fake::device(); with it set, mode "ap" creates a sta interface.
		bool cpe;
		lines want;
	} cases[] = {
		{ "sta", "wlan0.1 wlan0.2", false,
		  { "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap", "wlanconfig wlan0.2 create wlandev wifi0 wlanmode sta nosbeacon",
		    "wlanconfig wlan0 create wlandev wifi0 wlanmode sta nosbeacon" } },
		{ "sta", "", false, { "wlanconfig wlan0 create wlandev wifi0 wlanmode sta" } },
		{ "ap", "", true, { "wlanconfig wlan0 create wlandev wifi0 wlanmode sta" } },
		{ "infra", "wlan0.1", false,
		  { "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap", "wlanconfig wlan0 create wlandev wifi0 wlanmode adhoc nosbeacon" } },
		{ "wdsap", "wlan0.1", false,
		  { "wlanconfig wlan0 create wlandev wifi0 wlanmode ap", "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap" } },
	};
	for (const mode_case &c : cases) {
		fake::reset();
		nvram_clear();
		// Has to follow the two resets, as it puts back the debug setting and the fake radio that
		// they removed.
		SetUp();
		fake::device(c.cpe, false);
		set_all({ { "wlan0_mode", c.mode }, { "wlan0_vifs", c.vifs }, { "wlan0.2_mode", "wet" } });
		configure_legacy_radio(0);
		EXPECT_EQ(joined(created()), joined(c.want)) << c.mode << " " << c.vifs;
	}
	// The mode of the last case is still stored as it was set; the run has not rewritten it.
	EXPECT_EQ(nvram_safe_get("wlan0_mode"), "wdsap");
}

// In sta mode wlan0.1 is created before wlan0, so the peers go on wlan0.1 although their settings
// are named after wlan0. Link 3 is disabled and leaves no trace. Link 4 has a word after its
// address, so it is skipped with a log line. The peers are added in the order 1, 2 but their
// interfaces come up in the order 2, 1.
TEST_F(LegacyRadio, WdsPeersGoOnTheFirstInterfaceCreated)
{
	set_all({ { "wlan0_mode", "sta" }, { "wlan0_vifs", "wlan0.1 wlan0.2" }, { "wlan0_wds1_if", "wds0.1" },
		  { "wlan0_wds1_enable", "1" }, { "wlan0_wds1_hwaddr", "00:11:22:33:44:55" }, { "wlan0_wds2_if", "wds0.2" },
		  { "wlan0_wds2_enable", "1" }, { "wlan0_wds2_hwaddr", "00:11:22:33:44:56" }, { "wlan0_wds3_if", "wds0.3" },
		  { "wlan0_wds3_enable", "0" }, { "wlan0_wds3_hwaddr", "00:11:22:33:44:57" }, { "wlan0_wds4_if", "wds0.4" },
		  { "wlan0_wds4_enable", "1" }, { "wlan0_wds4_hwaddr", "00:11:22:33:44:58 up" } });
	configure_legacy_radio(0);
	lines wds;
	for (const std::string &s : steps())
		if (s.find("wds_add") != std::string::npos || s.rfind("ifconfig wds", 0) == 0)
			wds.push_back(s);
	EXPECT_EQ(joined(wds), joined({ "iwpriv wlan0.1 wds_add 00:11:22:33:44:55", "iwpriv wlan0.1 wds_add 00:11:22:33:44:56",
					"ifconfig wds0.2 0.0.0.0 up", "ifconfig wds0.1 0.0.0.0 up" }));
	EXPECT_TRUE(fake::logged("WDS link 4 of wlan0 skipped"));
}

// The parameter writes of a run, "PARAM VALUE".
lines params(const std::string &dev = "wifi0")
{
	// The cut removes "proc ", the device and a space: 5 + 5 + 1 = 11 characters for wifi0, so
	// "proc wifi0 distance 3000" becomes "distance 3000".
	lines out;
	for (const std::string &s : steps())
		if (s.rfind("proc " + dev + " ", 0) == 0)
			out.push_back(s.substr(6 + dev.size()));
	return out;
}

// Distance 0 writes 100000 and then turns dynack_count on with 20. Distance 3000 first sets
// dynack_count to 0 and then writes the distance. With polling mode on, 3000 is replaced by 100000
// and dynack_count is not written. A noise immunity of -3 becomes 4, while 2 and 4 are passed on.
TEST_F(LegacyRadio, DistanceAndNoiseImmunity)
{
	struct distance_case {
		const char *distance, *polling, *immunity;
		lines want;
	} cases[] = {
		{ "0", "0", "-3", { "distance 100000", "dynack_count 20", "noise_immunity 4" } },
		{ "3000", "0", "2", { "dynack_count 0", "distance 3000", "noise_immunity 2" } },
		{ "3000", "1", "4", { "distance 100000", "noise_immunity 4" } },
	};
	for (const distance_case &c : cases) {
		fake::reset();
		nvram_clear();
		SetUp();
		set_all({ { "wlan0_distance", c.distance }, { "wlan0_pollingmode", c.polling }, { "wlan0_noise_immunity", c.immunity } });
		configure_legacy_radio(0);
		// The filter keeps the order of the run, so the swapped order of distance and dynack_count
		// is checked too.
		lines got;
		for (const std::string &p : params())
			if (p.rfind("distance", 0) == 0 || p.rfind("dynack", 0) == 0 || p.rfind("noise", 0) == 0)
				got.push_back(p);
		EXPECT_EQ(joined(got), joined(c.want)) << c.distance;
	}
}

// Radio 0 needs 6, its own interface and five virtual ones. Radio 1 has no virtual interfaces, yet
// it must get 6 as well and not the 4 of a radio set up alone.
TEST_F(LegacyRadio, MaxvapsIsTheLargestNeedOfTheRun)
{
	fake::radios(2, false);
	set_all({ { "wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 wlan0.4 wlan0.5" } });
	configure_legacy_radio(0);
	configure_legacy_radio(1);
	lines maxvaps;
	for (const std::string &s : steps())
		if (s.find(" maxvaps ") != std::string::npos)
			maxvaps.push_back(s);
	EXPECT_EQ(joined(maxvaps), joined({ "proc wifi0 maxvaps 6", "proc wifi1 maxvaps 6" }));
}

// The whole list is compared, so a created interface, a parameter write or a bridge port would
// fail the test. The marker is still written for a disabled radio.
TEST_F(LegacyRadio, DisabledRadioGetsOnlyItsMarker)
{
	set_all({ { "wlan0_net_mode", "disabled" } });
	configure_legacy_radio(0);
	EXPECT_EQ(joined(steps()), "/bin/sh -c touch /tmp/wlan0_configured\n");
}

// The interface is still created, brought up and bridged, and it takes the net mode of the radio,
// not its own "disabled". What is missing are the parameters wlan0 gets in the first test, such as
// bintval and essid. The disabled akm ends in "key off", after the interface has joined the
// bridge.
TEST_F(LegacyRadio, DisabledVirtualInterfaceSkipsOnlyItsParameters)
{
	set_all({ { "wlan0_vifs", "wlan0.1" }, { "wlan0.1_net_mode", "disabled" }, { "wlan0.1_akm", "disabled" } });
	configure_legacy_radio(0);
	lines v;
	for (const std::string &s : steps())
		if (s.find("wlan0.1") != std::string::npos)
			v.push_back(s);
	EXPECT_EQ(joined(v), joined({ "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap",
				      // the radio's net mode, twice
				      "iwpriv wlan0.1 xr 0", "iwpriv wlan0.1 mode 0", "iwpriv wlan0.1 xr 0", "iwpriv wlan0.1 ff 0",
				      "iwpriv wlan0.1 xr 0", "iwpriv wlan0.1 mode 0", "iwpriv wlan0.1 xr 0", "iwpriv wlan0.1 ff 0", "iwpriv wlan0.1 maccmd 3", "iwpriv wlan0.1 inact_tick 15",
				      "iwpriv wlan0.1 inact 300", "ifconfig wlan0.1 0.0.0.0 up", "bridge br0 wlan0.1",
				      "iwconfig wlan0.1 key off" }));
}

// The argument is the setting divided by -5, so 10 gives -2 and -15 gives 3. A setting outside the
// listed steps is not rounded: 7 gives 0, as an empty one does.
TEST(LegacyHelpers, ChannelShift)
{
	const std::pair<const char *, const char *> cases[] = { { "15", "-3" }, { "10", "-2" }, { "5", "-1" }, { "-5", "1" },
								 { "-10", "2" }, { "-15", "3" }, { "7", "0" }, { "", "0" } };
	for (const auto &[setting, arg] : cases) {
		fake::reset();
		nvram_clear();
		nvram_set("wlan0_chanshift", setting);
		configure_legacy_radio(0);
		// Only the presence of the one command is checked; the rest of the run is covered by the
		// tests above.
		lines l = fake::command_lines();
		EXPECT_NE(std::find(l.begin(), l.end(), std::string("iwpriv wlan0 channelshift ") + arg), l.end()) << setting;
	}
}

// Whether a minimum rate is taken depends on the channel width and on xr: 9 at width 20 is dropped
// with xr 0 and set with xr 1, and at width 10 the rate 24 is set but 36 is not. A maximum of 0
// sends no command, and a real one goes out before the minimum. The b-only row also fixes the rate
// at 11M auto.
TEST(LegacyHelpers, RateLimits)
{
	struct rate_case {
		const char *bw, *xr, *min, *max, *net_mode;
		lines want;
		// A minimum that is not taken is written back to the settings as "0", so the stored value
		// agrees with what the radio was given.
		const char *stored_min;
	} cases[] = {
		{ "20", "0", "9", "0", "mixed", {}, "0" },
		{ "10", "", "24", "54", "mixed", { "iwpriv wlan0 maxrate 54", "iwpriv wlan0 minrate 24" }, "24" },
		{ "10", "", "36", "0", "mixed", {}, "0" },
		{ "40", "", "13.5", "0", "mixed", {}, "0" },
		{ "5", "", "18", "0", "mixed", {}, "0" },
		{ "2", "", "6", "0", "b-only", { "iwconfig wlan0 rate 11M auto", "iwpriv wlan0 minrate 6" }, "6" },
		{ "20", "1", "9", "0", "mixed", { "iwpriv wlan0 minrate 9" }, "9" },
	};
	for (const rate_case &c : cases) {
		fake::reset();
		nvram_clear();
		set_all({ { "wlan0_channelbw", c.bw }, { "wlan0_xr", c.xr }, { "wlan0_minrate", c.min }, { "wlan0_maxrate", c.max },
			  { "wlan0_net_mode", c.net_mode } });
		set_rate_limits("wlan0", "wlan0");
		EXPECT_EQ(joined(fake::command_lines()), joined(c.want)) << c.bw << " " << c.min;
		EXPECT_EQ(nvram_safe_get("wlan0_minrate"), c.stored_min) << c.bw << " " << c.min;
	}
}

// At width 40 the g-only and a-only rows send a base mode first and a second mode after it, 3 then
// 6 and 1 then 5. The other two rows send "xr 0" a second time instead. n-only at width 20 sends
// no mode command.
TEST(LegacyHelpers, NetModes)
{
	struct mode_case {
		const char *mode, *bw;
		lines want;
	} cases[] = {
		{ "g-only", "40", { "iwpriv t xr 0", "iwpriv t mode 3", "iwpriv t pureg 1", "iwpriv t mode 6", "iwpriv t ff 0" } },
		{ "a-only", "40", { "iwpriv t xr 0", "iwpriv t mode 1", "iwpriv t mode 5", "iwpriv t ff 0" } },
		{ "b-only", "", { "iwpriv t xr 0", "iwpriv t mode 2", "iwpriv t xr 0", "iwpriv t ff 0" } },
		{ "n-only", "20", { "iwpriv t xr 0", "iwpriv t xr 0", "iwpriv t ff 0" } },
	};
	for (const mode_case &c : cases) {
		fake::reset();
		nvram_clear();
		set_all({ { "s_net_mode", c.mode }, { "s_channelbw", c.bw } });
		// The first argument is the prefix of the settings and the second the interface of the
		// commands. Different names show that the two are not mixed up.
		set_legacy_net_mode("s", "t");
		EXPECT_EQ(joined(fake::command_lines()), joined(c.want)) << c.mode;
	}
}

// None of these kinds writes a hostapd file. 8021X runs no command, and owe loads the cipher
// modules but ends with the key off. For radius, radmactype 1 adds -n2 and 3 adds no option; the
// semicolon in the key must reach wrt-radauth unchanged.
TEST(LegacyHelpers, ApSecurity)
{
	struct akm_case {
		const char *akm, *radmactype;
		lines want;
		bool file;
	} cases[] = {
		{ "8021X", "", {}, false },
		{ "owe", "", { "insmod crypto_hash", "insmod crypto_null", "insmod aead", "insmod ctr", "insmod ccm", "insmod cmac",
			       "iwconfig wlan0 key off" }, false },
		{ "radius", "3", { "insmod crypto_hash", "insmod crypto_null", "insmod aead", "insmod ctr", "insmod ccm", "insmod cmac",
				   "wrt-radauth wlan0 10.0.0.5 1812 sec;ret 1 1 0" }, false },
		{ "radius", "1", { "insmod crypto_hash", "insmod crypto_null", "insmod aead", "insmod ctr", "insmod ccm", "insmod cmac",
				   "wrt-radauth -n2 wlan0 10.0.0.5 1812 sec;ret 1 1 0" }, false },
	};
	for (const akm_case &c : cases) {
		fake::reset();
		nvram_clear();
		// An earlier test may have left this file behind, and the check for its absence would then
		// fail.
		unlink("/tmp/wlan0_hostap.conf");
		set_all({ { "wlan0_akm", c.akm }, { "wlan0_radmactype", c.radmactype }, { "wlan0_radius_ipaddr", "10.0.0.5" },
			  { "wlan0_radius_port", "1812" }, { "wlan0_radius_key", "sec;ret" } });
		setup_legacy_ap_security("wlan0");
		EXPECT_EQ(joined(fake::command_lines()), joined(c.want)) << c.akm;
		EXPECT_EQ(f_exists("/tmp/wlan0_hostap.conf"), c.file) << c.akm;
	}
}

// Keys count from 1 in the settings and from 0 in the file, so key 3 becomes wep_key2 and the
// default key 2. Five characters are written in quotes as text, ten hex digits without quotes. Key
// 2 is left out because its line break would start a line of its own in the file, key 4 because
// nine characters are not a key length. No wpa line appears although psk2 is set too.
TEST(LegacyHelpers, WepFileWinsOverWpa)
{
	nvram_clear();
	set_all({ { "wlan0_akm", "wep psk2" }, { "wlan0_authmode", "shared" }, { "wlan0_bridged", "1" }, { "wlan0_key1", "abcde" },
		  { "wlan0_key3", "0123456789" }, { "wlan0_key", "3" }, { "wlan0_key2", "bad\nline=1" },
		  { "wlan0_key4", "012345678" } });
	setup_legacy_ap_security("wlan0");
	EXPECT_EQ(read_file("/tmp/wlan0_hostap.conf"),
		  "interface=wlan0\nbridge=br0\ndriver=madwifi\nlogger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\n"
		  "logger_stdout_level=2\ndebug=0\nauth_algs=2\nwep_key0=\"abcde\"\nwep_key2=0123456789\nwep_default_key=2\n");
	EXPECT_TRUE(fake::logged("WEP key 2 of wlan0 left out"));
	EXPECT_TRUE(fake::logged("WEP key 4 of wlan0 left out"));
	EXPECT_EQ(file_mode("/tmp/wlan0_hostap.conf"), 0600u);
	EXPECT_EQ(fake::command_lines().back(), "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf");
	// hostapd's own parser, on the driver this machine's hostapd has.
	std::string conf = read_file("/tmp/wlan0_hostap.conf");
	// 14 is the length of "driver=madwifi". Only the driver line changes, so the parser sees the
	// keys just as they were written.
	conf.replace(conf.find("driver=madwifi"), 14, "driver=nl80211");
	write_file("/tmp/wep_check.conf", conf);
	std::string why;
	EXPECT_TRUE(hostapd_accepts("/tmp/wep_check.conf", &why)) << why;
}

TEST(LegacyHelpers, BondMember)
{
	nvram_clear();
	// An entry is a bond, a ">" and its member. The trailing "bond1" has no member, but wlan0.1 is
	// found before the walk gets there.
	nvram_set("bondings", "bond0>eth1 bond0>wlan0.1 bond1");
	EXPECT_EQ(is_bond_member("wlan0.1"), 1);
	EXPECT_EQ(is_bond_member("eth2"), 0);
	nvram_set("bondings", "bond1 bond0>wlan0.1");
	EXPECT_EQ(is_bond_member("wlan0.1"), 0);	// a broken entry ends the walk
}

// The access point wlan0.1 is brought up and bridged, while the unbridged wlan1.1 gets an MTU, a
// queue length and its address instead. wlan0.2 is a sta and gets nothing beyond "maccmd 3". The
// access mode and the addresses of wlan0.1 follow that same command.
TEST(Vifs, StartAndStop)
{
	nvram_clear();
	fake::radios(2, false);
	set_all({ { "wlan0_vifs", "wlan0.1 wlan0.2" }, { "wlan1_vifs", "wlan1.1" }, { "wlan0.2_mode", "sta" },
		  { "wlan1.1_bridged", "0" }, { "wlan1.1_ipaddr", "10.1.1.1" }, { "wlan1.1_netmask", "255.255.255.0" },
		  { "wlan0.1_macmode", "allow" }, { "wlan0.1_maclist", "00:11:22:33:44:55 00:11:22:33:44:66" } });
	start_vifs();
	EXPECT_EQ(joined(steps()), joined({ "iwpriv wlan0.1 maccmd 3", "iwpriv wlan0.1 maccmd 1", "iwpriv wlan0.1 addmac 00:11:22:33:44:55",
					    "iwpriv wlan0.1 addmac 00:11:22:33:44:66", "ifconfig wlan0.1 0.0.0.0 up", "bridge br0 wlan0.1",
					    "iwpriv wlan0.2 maccmd 3", "iwpriv wlan1.1 maccmd 3", "ifconfig wlan1.1 mtu 1500",
					    "ifconfig wlan1.1 txqueuelen 1000", "ifconfig wlan1.1 10.1.1.1 netmask 255.255.255.0 up" }));
	// Forgets the commands of the start, so that only those of the stop are compared. The settings
	// stay, and with them the interface lists. Here the sta interface is taken down as well.
	fake::reset();
	fake::radios(2, false);
	stop_vifs();
	EXPECT_EQ(joined(fake::command_lines()), joined({ "ifconfig wlan0.1 down", "ifconfig wlan0.2 down", "ifconfig wlan1.1 down" }));
}

}

namespace {

// Settings that are not of their kind leave their command out, the rest
// of the radio is set up.
TEST(LegacyHostile, ValuesOfTheWrongKindLeaveTheirCommandOut)
{
	// A value with a leading dash could be taken for an option by the command that receives it.
	// The virtual interface list and the MAC list each hold one bad and one good entry, so the
	// test can tell a dropped entry from a dropped list.
	nvram_clear();
	set_all({ { "wlan0_mode", "infra" }, { "wlan0_vifs", "-PWNED wlan0.1" }, { "wlan0_bcn", "-PWNED" },
		  { "wlan0_cellid", "-PWNED" }, { "wlan0_macmode", "deny" }, { "wlan0_maclist", "-PWNED 00:11:22:33:44:55" },
		  { "wlan0_channel", "2412;x" }, { "wlan0.1_bridged", "0" }, { "wlan0.1_ipaddr", "-PWNED" },
		  { "wlan0.1_netmask", "255.255.255.0" }, { "wlan0_maxrate", "54x" }, { "wlan0_rts", "1" },
		  { "wlan0_rtsvalue", "-1 2" } });
	configure_legacy_radio(0);
	lines cmds = fake::command_lines();
	// The marker word is in no valid setting, so one search over the commands covers each place it
	// was put.
	for (const std::string &c : cmds)
		EXPECT_EQ(c.find("PWNED"), std::string::npos) << c;
	// rfind with position 0 matches only at the start of the command, so these are whole commands
	// that must be missing, not just bad arguments.
	for (const char *left_out : { "iwpriv wlan0 bintval", "iwconfig wlan0 ap", "iwconfig wlan0 freq", "ifconfig wlan0.1 -PWNED",
				      "iwpriv wlan0 maxrate", "iwconfig wlan0 rts" })
		for (const std::string &c : cmds)
			EXPECT_NE(c.rfind(left_out, 0), 0u) << c;
	// The good entries of both lists survive, the parameter after the dropped bintval is still
	// sent, and the marker file shows that the run reached its end.
	for (const char *kept : { "iwpriv wlan0 addmac 00:11:22:33:44:55", "iwpriv wlan0 dtim_period 2",
				  "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap", "/bin/sh -c touch /tmp/wlan0_configured" })
		EXPECT_NE(std::find(cmds.begin(), cmds.end(), kept), cmds.end()) << kept;
	for (const char *log : { "\"-PWNED\" is not an interface name", "wlan0_bcn \"-PWNED\" is not a number",
				 "wlan0_cellid \"-PWNED\" is not a MAC address", "wlan0_maclist: \"-PWNED\" is not a MAC address",
				 "wlan0_channel \"2412;x\" is not a number", "wlan0.1: address \"-PWNED\"", "wlan0_maxrate \"54x\" is not a rate" })
		EXPECT_TRUE(fake::logged(log)) << log;
}

TEST(LegacyHostile, RadiusServerOfTheWrongKind)
{
	// Each entry has one bad field: a key with a leading dash, an address with trailing text, a
	// port above 65535, a key of two words. The first entry names std::tuple so that the element
	// type can be deduced for the bare braces after it.
	for (const auto &[ip, port, key] : { std::tuple { "10.0.0.5", "1812", "-PWNED" }, { "10.0.0.5;x", "1812", "k" },
					      { "10.0.0.5", "99999", "k" }, { "10.0.0.5", "1812", "two words" } }) {
		fake::reset();
		nvram_clear();
		set_all({ { "wlan0_akm", "radius" }, { "wlan0_radius_ipaddr", ip }, { "wlan0_radius_port", port }, { "wlan0_radius_key", key } });
		setup_legacy_ap_security("wlan0");
		for (const std::string &c : fake::command_lines())
			EXPECT_NE(c.rfind("wrt-radauth", 0), 0u) << c;
		// A missing command alone could also mean that the setup stopped earlier; the log line
		// shows that the server settings were looked at and refused.
		EXPECT_TRUE(fake::logged("wrt-radauth not started")) << ip << " " << port << " " << key;
	}
}

}
