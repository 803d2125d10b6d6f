// One radio from the settings (its interfaces, files, daemons, bridging),
// all radios (tear-down, regulatory domain, the global daemon, br1, WDS),
// and the daemon watchdog.
#include "helpers.h"

#include <csignal>
#include <unistd.h>

#include "platform/files.h"

namespace {

class Radio : public ::testing::Test {
protected:
	void SetUp() override
	{
		fresh_store({ { "wlan0_ssid", "lab" }, { "wlan0_akm", "disabled" } });
		one_radio();
		sh("ip link del br1 2>/dev/null; true");
	}
	void TearDown() override { sh("pkill -x hostapd; pkill -x wpa_supplicant; ip link del br1 2>/dev/null; true"); }
};

TEST_F(Radio, AccessPointRadioCommandsWhole)
{
	// The names of finished hostapd files are collected here. No hostapd command appears in the
	// list below, because configuring one radio only hands the file over; configurewifi starts the
	// daemon with the collected names.
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_EQ(confs, hostapd_list{ "/tmp/wlan0_hostap.conf" });
	// The whole sequence is compared, so a repeated command such as the second ifconfig must
	// appear twice. iw takes power in hundredths of a dBm, which makes 1600 equal to 16 dBm.
	std::vector<std::string> expected = {
		"iw phy0 interface add wlan0 type managed",
		"iw phy phy0 set distance 500",
		"iw dev wlan0 set power_save off",
		"iwconfig wlan0 rts off",
		"insmod crypto_hash",
		"insmod crypto_null",
		"insmod aead",
		"insmod ctr",
		"insmod ccm",
		"insmod cmac",
		"iw dev wlan0 set compr off",
		"iw phy phy0 set txpower fixed 1600",
		"ifconfig wlan0 0.0.0.0 up",
		"ifconfig wlan0 0.0.0.0 up",
		"iw dev wlan0 set txpower fixed 1600",
	};
	EXPECT_EQ(fake::command_lines(), expected);
	EXPECT_TRUE(f_exists("/tmp/wlan0_configured"));
	EXPECT_EQ(nvram_safe_get("wlan0_hwaddr"), "02:00:00:00:00:00");
}

TEST_F(Radio, TwoVirtualAccessPointsShareOneFile)
{
	set_all({ { "wlan0_vifs", "wlan0.1 wlan0.2" }, { "wlan0.1_ssid", "guest" }, { "wlan0.1_akm", "disabled" },
		  { "wlan0.2_ssid", "iot" }, { "wlan0.2_akm", "disabled" } });
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_EQ(confs, hostapd_list{ "/tmp/wlan0_hostap.conf" });
	// Only the main interface is created with iw. The two virtual access points exist just as bss=
	// sections of its hostapd file.
	EXPECT_EQ(commands_of("iw phy0 interface add"), std::vector<std::string>{ "iw phy0 interface add wlan0 type managed" });
	std::string text = read_file("/tmp/wlan0_hostap.conf");
	EXPECT_TRUE(has_line(text, "interface=wlan0"));
	EXPECT_TRUE(has_line(text, "bss=wlan0.1"));
	EXPECT_TRUE(has_line(text, "bss=wlan0.2"));
	std::string why;
	EXPECT_TRUE(hostapd_accepts("/tmp/wlan0_hostap.conf", &why)) << why;
}

// With a station as main interface the first access point, wlan0.1, needs its own iw interface and
// becomes the interface= line of the file; wlan0.2 follows as a bss= section. The file keeps the
// radio's name, wlan0, but is not added to confs. The supplicant gets the hostapd control path of
// wlan0.1 through -H.
TEST_F(Radio, StationRadioCarriesAccessPoints)
{
	set_all({ { "wlan0_mode", "sta" }, { "wlan0_akm", "psk2" }, { "wlan0_ccmp", "1" }, { "wlan0_wpa_psk", "passphrase" },
		  { "wlan0_vifs", "wlan0.1 wlan0.2" }, { "wlan0.1_mode", "ap" }, { "wlan0.1_akm", "disabled" },
		  { "wlan0.2_akm", "disabled" } });
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_TRUE(confs.empty());
	EXPECT_EQ(commands_of("iw phy0 interface add"),
		  (std::vector<std::string>{ "iw phy0 interface add wlan0 type managed",
					     "iw phy0 interface add wlan0.1 type managed" }));
	std::string text = read_file("/tmp/wlan0_hostap.conf");
	EXPECT_TRUE(has_line(text, "interface=wlan0.1")) << text;
	EXPECT_TRUE(has_line(text, "bss=wlan0.2")) << text;
	EXPECT_EQ(commands_of("wpa_supplicant"),
		  std::vector<std::string>{ "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H "
					    "/var/run/hostapd/wlan0.1 -c /tmp/wlan0_wpa_supplicant.conf" });
}

TEST_F(Radio, DisabledRadioOnlyLeavesItsMarker)
{
	nvram_set("wlan0_net_mode", "disabled");
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_TRUE(fake::command_lines().empty());
	EXPECT_TRUE(confs.empty());
	// The marker is written for a disabled radio too, so its presence says that the radio was
	// handled, not that it is up.
	EXPECT_TRUE(f_exists("/tmp/wlan0_configured"));
}

// One row of settings laid over the fixture's open access point; what a row leaves out, such as
// the name lab, stays in force and shows up in the expected commands.
struct mode_case {
	const char *name;
	settings s;
	const char *command;	// the first iw command of the main interface and what follows it
	const char *then;	// a later command ("" none)
};

// The open mesh carries its mesh_id in the add command, while the psk2 mesh is created without one
// and gets its frequency afterwards. For 80+80 at 5180 the first block spans the channels 5180 to
// 5240, so its centre is 5210; 5775 is the centre of the second block. A distance of 0 turns into
// auto, and b-only makes the ad-hoc join use NOHT.
const mode_case modes[] = {
	{ "wdssta", { { "wlan0_mode", "wdssta" } }, "iw phy0 interface add wlan0 type managed 4addr on mtikwds off", "" },
	{ "wdssta_mtik", { { "wlan0_mode", "wdssta_mtik" } }, "iw phy0 interface add wlan0 type managed 4addr on mtikwds on",
	  "" },
	{ "mesh_psk2", { { "wlan0_mode", "mesh" }, { "wlan0_akm", "psk2" }, { "wlan0_channel", "2437" } },
	  "iw phy0 interface add wlan0 type mp", "iw dev wlan0 set freq 2437 HT20" },
	{ "mesh_open", { { "wlan0_mode", "mesh" }, { "wlan0_channel", "2437" } },
	  "iw phy0 interface add wlan0 type mp mesh_id lab", "" },
	{ "mesh_80p80",
	  { { "wlan0_mode", "mesh" }, { "wlan0_channel", "5180" }, { "wlan0_channelbw", "80+80" } },
	  "iw phy0 interface add wlan0 type mp mesh_id lab", "iw dev wlan0 set freq 5180 80+80MHz 5210 5775" },
	{ "adhoc", { { "wlan0_mode", "infra" }, { "wlan0_channel", "2412" }, { "wlan0_net_mode", "b-only" } },
	  "iw phy0 interface add wlan0 type ibss", "iw dev wlan0 ibss join lab 2412 NOHT" },
	{ "distance_auto", { { "wlan0_distance", "0" } }, "iw phy0 interface add wlan0 type managed",
	  "iw phy phy0 set distance auto" },
	{ "rts_on", { { "wlan0_rts", "1" }, { "wlan0_rtsvalue", "900" } }, "iw phy0 interface add wlan0 type managed",
	  "iwconfig wlan0 rts 900" },
	{ "compression", { { "wlan0_fc", "3" } }, "iw phy0 interface add wlan0 type managed", "iw dev wlan0 set compr lz4 512" },
	{ "wds_link",
	  { { "wlan0_wds1_if", "wds0.1" }, { "wlan0_wds1_enable", "1" }, { "wlan0_wds1_hwaddr", "02:11:22:33:44:55" } },
	  "iw phy0 interface add wlan0 type managed", "iw dev wds0.1 set peer 02:11:22:33:44:55" },
};

class RadioMode : public Radio, public ::testing::WithParamInterface<mode_case> {};

TEST_P(RadioMode, CreatesTheInterfaces)
{
	set_all(GetParam().s);
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	std::vector<std::string> lines = fake::command_lines();
	ASSERT_FALSE(lines.empty());
	// The add command must be the very first one and match whole, since the interface has to exist
	// before anything can be set on it.
	EXPECT_EQ(lines[0], GetParam().command);
	if (*GetParam().then) {
		// The later command may stand anywhere in the list; its position is not checked.
		EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().then), lines.end()) << ::testing::PrintToString(lines);
	}
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Modes, RadioMode, ::testing::ValuesIn(modes),
			 [](const ::testing::TestParamInfo<mode_case> &i) { return std::string(i.param.name); });

TEST_F(Radio, AntennasAreLimitedToTheRadios)
{
	wifi_caps c;
	c.band_2ghz = true;
	// The antenna values are bit masks: 3 means chains one and two. The requested 7 asks for three
	// chains, and 7 & 3 leaves 3, which is also written back to the settings.
	c.avail_tx = c.avail_rx = 3;
	one_radio(c);
	set_all({ { "wlan0_rxantenna", "7" }, { "wlan0_txantenna", "7" } });
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	// Antennas are set through nl80211 and not by a command, so the call is looked up among the
	// events.
	const std::vector<std::string> &ev = fake::events();
	EXPECT_NE(std::find(ev.begin(), ev.end(), "nl80211 set antennas phy0 3 3"), ev.end());
	EXPECT_EQ(nvram_safe_get("wlan0_rxantenna"), "3");
	EXPECT_EQ(nvram_safe_get("wlan0_txantenna"), "3");
}

TEST_F(Radio, UnusableAccessPointIsLeftOutAndSaid)
{
	// "short" has five characters, below the minimum of eight. The main access point is then
	// unusable, and no file is written for wlan0.1 either.
	set_all({ { "wlan0_akm", "psk2" }, { "wlan0_wpa_psk", "short" }, { "wlan0_vifs", "wlan0.1" } });
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_TRUE(confs.empty());
	EXPECT_FALSE(f_exists("/tmp/wlan0_hostap.conf"));
	EXPECT_TRUE(fake::logged("wlan0_wpa_psk is neither 8 to 63 characters"));
}

TEST(Htmode, WidthAndNetMode)
{
	// A 40 MHz width gives HT40- unless nctrlsb is upper. Widths only matter when the net mode and
	// the encryption allow them: g-only and WEP both end in NOHT although 40 is set. A width of 10
	// still reports HT20.
	const struct {
		settings s;
		const char *mode;
	} cases[] = {
		{ { { "x_channelbw", "40" }, { "x_net_mode", "mixed" } }, "HT40-" },
		{ { { "x_channelbw", "40" }, { "x_net_mode", "mixed" }, { "x_nctrlsb", "upper" } }, "HT40+" },
		{ { { "x_channelbw", "80" }, { "x_net_mode", "ac-only" } }, "80MHz" },
		{ { { "x_channelbw", "80+80" }, { "x_net_mode", "mixed" } }, "80+80MHz" },
		{ { { "x_channelbw", "160" }, { "x_net_mode", "mixed" } }, "160MHz" },
		{ { { "x_channelbw", "10" }, { "x_net_mode", "mixed" } }, "HT20" },
		{ { { "x_channelbw", "40" }, { "x_net_mode", "g-only" } }, "NOHT" },
		{ { { "x_channelbw", "40" }, { "x_net_mode", "mixed" }, { "x_akm", "wep" } }, "NOHT" },
	};
	for (const auto &c : cases) {
		// The store is refilled for each row, so a setting such as nctrlsb does not leak into the
		// next one.
		fresh_store(c.s);
		EXPECT_STREQ(gethtmode("x"), c.mode) << ::testing::PrintToString(c.s);
	}
}

// --- all radios ------------------------------------------------------------

class Radios : public Radio {};

TEST_F(Radios, NoRadioStillRunsTheFixedSteps)
{
	// Replaces the single radio from the fixture by none. The regulatory and hostapd steps then
	// drop out, but the LED service is still started.
	fake::radios(0, true);
	configurewifi();
	std::vector<std::string> lines = fake::command_lines();
	EXPECT_TRUE(commands_of("iw reg").empty());
	EXPECT_TRUE(commands_of("hostapd").empty());
	EXPECT_EQ(commands_of("startservice"), std::vector<std::string>{ "startservice resetleds -f" });
}

TEST_F(Radios, UnknownCountryGivesTheWorldThenDE)
{
	nvram_set("wlan0_regdomain", "ATLANTIS");
	nvram_set("wlan0_net_mode", "disabled");
	configurewifi();
	// An unknown country name falls back to DE. The world domain 00 is set before the country, and
	// the pair is issued twice in one run, even though the only radio is disabled.
	EXPECT_EQ(commands_of("iw reg"),
		  (std::vector<std::string>{ "iw reg set 00", "iw reg set DE", "iw reg set 00", "iw reg set DE" }));
}

TEST_F(Radios, OneDaemonForAllAccessPointRadiosHighestFirst)
{
	fake::radios(2, true);
	fake::wifi_hwaddr("wlan1", "02:00:00:00:01:00");
	set_all({ { "wlan1_ssid", "second" }, { "wlan1_akm", "disabled" }, { "wlan1_txpwrdbm", "20" } });
	configurewifi();
	// One process serves both radios, with the file of wlan1 ahead of that of wlan0. Since the
	// command is compared whole, a change in the order of the radios fails here.
	EXPECT_EQ(commands_of("hostapd"),
		  std::vector<std::string>{ "hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan1_hostap.conf /tmp/wlan0_hostap.conf" });
	EXPECT_EQ(commands_of("iw reg"),
		  (std::vector<std::string>{ "iw reg set 00", "iw reg set US", "iw reg set 00", "iw reg set US" }));
	// Power may be set more than once, so the last command decides: 20 dBm becomes 2000.
	std::vector<std::string> power = commands_of("iw phy phy1 set txpower");
	EXPECT_EQ(power.back(), "iw phy phy1 set txpower fixed 2000");
	EXPECT_TRUE(f_exists("/tmp/wlan0_configured"));
	EXPECT_TRUE(f_exists("/tmp/wlan1_configured"));
}

TEST_F(Radios, StationOnlyStartsNoAccessPointDaemon)
{
	set_all({ { "wlan0_mode", "sta" } });
	configurewifi();
	EXPECT_TRUE(commands_of("hostapd").empty());
	EXPECT_EQ(commands_of("wpa_supplicant").size(), 1u);
}

TEST_F(Radios, SecondBridgeWithoutAddressStaysDown)
{
	set_all({ { "wlan0_net_mode", "disabled" }, { "wlan0_br1_enable", "1" }, { "wlan0_wds1_if", "wds7" },
		  { "wlan0_wds1_enable", "2" } });
	// A veth end plays the WDS link, so that a real device with this name can join the bridge.
	sh("ip link add wds7 type veth peer name wds8");
	configurewifi();
	EXPECT_EQ(sh("ip link show br1 >/dev/null 2>&1"), 0) << "br1 exists";
	// The pattern ",UP" matches the interface flag UP but not LOWER_UP, where an underscore comes
	// before it. sh gives the exit status of grep, so anything but 0 means no match.
	EXPECT_NE(sh("ip link show br1 | grep -q ',UP'"), 0) << "br1 stays down";
	EXPECT_NE(sh("ip -4 addr show br1 | grep -q inet"), 0);
	EXPECT_EQ(nvram_safe_get("wlan0_br1_ipaddr"), "0.0.0.0");
	EXPECT_EQ(nvram_safe_get("wlan0_wds2_enable"), "0");
	EXPECT_EQ(sh("ip link show master br1 | grep -q wds7"), 0) << "WDS mode 2 joins br1";
	nvram_set("wlan0_br1_ipaddr", "192.168.9.1");
	configurewifi();
	EXPECT_EQ(sh("ip -4 addr show br1 | grep -q 'inet 192.168.9.1/24'"), 0);
	sh("ip link del wds7");
}

TEST_F(Radios, WdsLinkOfADisabledSecondBridgeStaysDown)
{
	set_all({ { "wlan0_net_mode", "disabled" }, { "wlan0_wds1_if", "wds7" }, { "wlan0_wds1_enable", "2" } });
	// A new veth is down by itself, so it is brought up first; otherwise the check below would
	// pass without configurewifi doing anything.
	sh("ip link add wds7 type veth peer name wds8 && ip link set wds7 up");
	configurewifi();
	EXPECT_NE(sh("ip link show wds7 | grep -q ',UP'"), 0) << "taken down and left down";
	EXPECT_NE(sh("ip link show wds7 | grep -q master"), 0);
	sh("ip link del wds7");
}

TEST_F(Radios, DeconfigureRemovesTheRadiosFiles)
{
	write_file("/tmp/wlan0_hostap.conf", "x");
	write_file("/tmp/wlan0_wpa_supplicant.conf", "x");
	write_file("/tmp/wlan0_configured", "");
	write_file("/var/run/ath_x", "");
	deconfigurewifi();
	for (const char *f : { "/tmp/wlan0_hostap.conf", "/tmp/wlan0_wpa_supplicant.conf", "/tmp/wlan0_configured", "/var/run/ath_x" })
		EXPECT_FALSE(f_exists(f)) << f;
}

// --- the watchdog ------------------------------------------------------------

// A process that calls itself `name` (its first command-line word); its pid.
int fake_daemon(const std::string &name)
{
	// exec -a replaces bash by sleep under the given first word and keeps the process number, so
	// the number echoed is that of the sleeper.
	int pid = std::stoi(sh_line("bash -c 'exec -a " + name + " sleep 60' >/dev/null 2>&1 & echo $!"));
	std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
	// Until the exec has happened the command line still begins with bash, and a check made that
	// early would see the wrong name. The wait ends after 200 steps of 10 ms, about two seconds,
	// and the pid is returned either way.
	for (int i = 0; i < 200 && read_file(cmdline).rfind(name, 0) != 0; i++)
		usleep(10000);
	return pid;
}

class Watchdog : public Radio {
protected:
	void SetUp() override
	{
		// The base set-up comes first because it installs its own radio, which the next line
		// replaces.
		Radio::SetUp();
		fake::radios(1, false);	// a legacy radio: one daemon per interface
		set_all({ { "wlan0_mode", "ap" } });
	}
	void TearDown() override
	{
		sh("pkill -f 'sleep 60'; true");
		Radio::TearDown();
	}
};

// With argument 0 a missing pid file means there is nothing to watch. Argument 2 starts the daemon
// even so.
TEST_F(Watchdog, CheckLeavesAMissingPidFileAlone)
{
	check_wifi_daemons(0);
	EXPECT_TRUE(fake::command_lines().empty());
	check_wifi_daemons(2);
	EXPECT_EQ(fake::command_lines(),
		  std::vector<std::string>{ "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf" });
}

TEST_F(Watchdog, LiveDaemonIsLeftAloneStaleNumberRestarts)
{
	int live = fake_daemon("hostapd");
	write_file("/var/run/wlan0_hostapd.pid", std::to_string(live) + "\n");
	check_wifi_daemons(0);
	EXPECT_TRUE(fake::command_lines().empty());
	// This process is alive but has another name, as when a pid was reused after the daemon ended.
	// Being alive is therefore not enough: the watchdog has to compare the name too.
	int other = fake_daemon("telnetd");
	write_file("/var/run/wlan0_hostapd.pid", std::to_string(other) + "\n");
	check_wifi_daemons(0);
	EXPECT_EQ(fake::command_lines().size(), 1u);
	EXPECT_TRUE(fake::logged("daemon on wlan0 with pid " + std::to_string(other) + " died, restarting...."));
}

TEST_F(Watchdog, ForcedRestartKillsTheDaemon)
{
	int live = fake_daemon("hostapd");
	write_file("/var/run/wlan0_hostapd.pid", std::to_string(live) + "\n");
	check_wifi_daemons(1);
	bool gone = false;
	for (int i = 0; i < 100 && !gone; i++) {
		// grep -v Z succeeds only while ps lists the process in a state other than zombie. A
		// killed process that nobody has reaped yet thus counts as gone. The loop allows about two
		// seconds.
		gone = sh("ps -o stat= -p " + std::to_string(live) + " | grep -qv Z") != 0;
		if (!gone)
			usleep(20000);
	}
	EXPECT_TRUE(gone);
	EXPECT_TRUE(fake::logged("is forced to be restarted"));
	EXPECT_EQ(commands_of("hostapd").size(), 1u);
}

// A dead hostapd is restarted by one command, but a dead supplicant leads to a new configuration
// of the radios, which shows in the iw commands.
TEST_F(Watchdog, DeadSupplicantRebuildsRadiosAndWan)
{
	set_all({ { "wlan0_mode", "sta" } });
	write_file("/var/run/wlan0_wpa_supplicant.pid", "999999\n");
	check_wifi_daemons(0);
	EXPECT_TRUE(fake::logged("daemon on wlan0 with pid 999999 died, restarting...."));
	EXPECT_FALSE(commands_of("iw").empty()) << "configurewifi ran (it sets each radio's power)";
}

// The stale per-interface pid file is ignored for such a radio. Only when a hostapd file exists
// and the global pid is dead does a restart follow, with that file on the command line.
TEST_F(Watchdog, Mac80211RadiosAreCheckedThroughTheGlobalDaemon)
{
	fake::radios(1, true);
	write_file("/var/run/wlan0_hostapd.pid", "999999\n");
	check_wifi_daemons(0);
	EXPECT_TRUE(fake::command_lines().empty()) << "no per-interface daemon, no file: nothing to start";
	write_file("/tmp/wlan0_hostap.conf", "interface=wlan0\n");
	write_file("/var/run/global_hostapd.pid", "999999\n");
	check_wifi_daemons(0);
	EXPECT_EQ(fake::command_lines(),
		  std::vector<std::string>{ "hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf" });
}

}
