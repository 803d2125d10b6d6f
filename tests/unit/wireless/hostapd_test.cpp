// hostapd's file: the radio header and BSS sections whole, each suite and
// option the real daemon's parser takes, and what a hostile setting cannot
// reach.
#include "helpers.h"

#include "platform/files.h"
#include "platform/nvram.h"

#include <unistd.h>

namespace {

// The opening lines of the radio header, up to country_code. Values such as tx_queue_data2_burst
// and wmm_ac_be_txop_limit are not here but in the test's own text, because they come after it in
// the file.
const char fixed_header[] = "driver=nl80211\n"
			    "ctrl_interface=/var/run/hostapd\n"
			    "wmm_ac_bk_cwmin=4\n"
			    "wmm_ac_bk_cwmax=10\n"
			    "wmm_ac_bk_aifs=7\n"
			    "wmm_ac_bk_txop_limit=0\n"
			    "wmm_ac_bk_acm=0\n"
			    "wmm_ac_be_aifs=3\n"
			    "wmm_ac_be_cwmin=4\n"
			    "wmm_ac_be_cwmax=10\n"
			    "wmm_ac_be_acm=0\n"
			    "wmm_ac_vi_aifs=2\n"
			    "wmm_ac_vi_cwmin=3\n"
			    "wmm_ac_vi_cwmax=4\n"
			    "wmm_ac_vi_txop_limit=94\n"
			    "wmm_ac_vi_acm=0\n"
			    "wmm_ac_vo_aifs=2\n"
			    "wmm_ac_vo_cwmin=2\n"
			    "wmm_ac_vo_cwmax=3\n"
			    "wmm_ac_vo_txop_limit=47\n"
			    "wmm_ac_vo_acm=0\n"
			    "tx_queue_data3_aifs=7\n"
			    "tx_queue_data3_cwmin=15\n"
			    "tx_queue_data3_cwmax=1023\n"
			    "tx_queue_data3_burst=0\n"
			    "tx_queue_data2_aifs=3\n"
			    "tx_queue_data2_cwmin=15\n"
			    "tx_queue_data2_cwmax=63\n"
			    "tx_queue_data1_aifs=1\n"
			    "tx_queue_data1_cwmin=7\n"
			    "tx_queue_data1_cwmax=15\n"
			    "tx_queue_data1_burst=3.0\n"
			    "tx_queue_data0_aifs=1\n"
			    "tx_queue_data0_cwmin=3\n"
			    "tx_queue_data0_cwmax=7\n"
			    "tx_queue_data0_burst=1.5\n";

// A 2.4 GHz access point with WPA2-PSK, bridged to br0.
const settings psk2_ap = {
	{ "wlan0_mode", "ap" },	      { "wlan0_net_mode", "mixed" }, { "wlan0_channelbw", "20" },
	{ "wlan0_channel", "2437" },  { "wlan0_akm", "psk2" },	     { "wlan0_ccmp", "1" },
	{ "wlan0_bridged", "1" },     { "wlan0_wpa_psk", "correct horse battery" },
};

// Each test starts from psk2_ap on a single 2.4 GHz radio, changes a few settings, has
// write_hostapd_conf write /tmp/wlan0_hostap.conf and checks its text. Most then pass the file to
// the real daemon's parser through accepted().
class Hostapd : public ::testing::Test {
protected:
	void SetUp() override
	{
		// fresh_store resets the fakes, so the radio has to be declared after it.
		fresh_store(psk2_ap);
		one_radio();
	}
	// Reads the file anew on each call, because later writes append to it or replace it.
	static std::string conf() { return read_file("/tmp/wlan0_hostap.conf"); }
	// On failure it shows the parser's own message and the whole file, since the message alone
	// rarely tells which setting produced the line.
	static void accepted(const std::string &what)
	{
		std::string why;
		EXPECT_TRUE(hostapd_accepts("/tmp/wlan0_hostap.conf", &why)) << what << ":\n" << why << "\n" << conf();
	}
};

TEST_F(Hostapd, WritesTheSingleRadioWpa2FileWhole)
{
	// The second argument is 1 for the call that begins the file with the radio header. The third
	// selects the section: 0 is the radio's own BSS, and higher numbers are its virtual
	// interfaces.
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	// The whole text is compared because order matters to hostapd: what follows an interface or
	// bss line belongs to that BSS. The channel comes from the frequency, (2437 - 2407) / 5 = 6,
	// and rates are in units of 100 kbit/s, so 55 is 5.5 Mbit/s. The blank after WPA-PSK is part
	// of the expected output.
	EXPECT_EQ(conf(), std::string(fixed_header) +
				  "country_code=US\n"
				  "tx_queue_data2_burst=2.0\n"
				  "wmm_ac_be_txop_limit=0\n"
				  "ieee80211n=1\n"
				  "noscan=1\n"
				  "dynamic_ht40=0\n"
				  "ht_capab=[HT20]\n"
				  "hw_mode=g\n"
				  "supported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n"
				  "basic_rates=55 60 110 120 240\n"
				  "channel=6\n"
				  "frequency=2437\n"
				  "beacon_int=100\n"
				  "\n"
				  "interface=wlan0\n"
				  "multicast_to_unicast=0\n"
				  "no_country_ie=1\n"
				  "preamble=1\n"
				  "disassoc_low_ack=1\n"
				  "wmm_enabled=1\n"
				  "bssid=02:00:00:00:00:00\n"
				  "ignore_broadcast_ssid=0\n"
				  "max_num_sta=256\n"
				  "dtim_period=2\n"
				  "ssid=qorvane\n"
				  "utf8_ssid=1\n"
				  "bridge=br0\n"
				  "bridge=br0\n"
				  "logger_syslog=-1\n"
				  "logger_stdout=-1\n"
				  "logger_stdout_level=2\n"
				  "eapol_version=1\n"
				  "eapol_key_index_workaround=0\n"
				  "wpa=2\n"
				  "wpa_passphrase=correct horse battery\n"
				  "wpa_key_mgmt=WPA-PSK \n"
				  "wpa_pairwise=CCMP\n"
				  "okc=0\n"
				  "disable_pmksa_caching=1\n"
				  "wpa_group_rekey=\n"
				  "wpa_strict_rekey=0\n"
				  "signal_connect=-128\n"
				  "signal_stay=-128\n"
				  "signal_poll_time=10\n"
				  "signal_strikes=3\n"
				  "\n"
				  "\n");
	// The file holds the passphrase in plain text, so no one but its owner may read it.
	EXPECT_EQ(file_mode("/tmp/wlan0_hostap.conf"), 0600u);
	EXPECT_EQ(nvram_safe_get("wlan0_hwaddr"), "02:00:00:00:00:00");
	// Writing the file also changes nvram: the psk2 entry of wlan0_akm is stored as a switch of
	// its own.
	EXPECT_EQ(nvram_safe_get("wlan0_psk2"), "1");
	accepted("the WPA2 access point");
}

TEST_F(Hostapd, GlobalDaemonStartsOnTheList)
{
	// With nullptr instead of an interface name the global pid file is used, and the files are
	// passed in the order given.
	launch_hostapd({ "/tmp/wlan1_hostap.conf", "/tmp/wlan0_hostap.conf" }, nullptr);
	EXPECT_EQ(fake::command_lines(),
		  std::vector<std::string>{ "hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan1_hostap.conf /tmp/wlan0_hostap.conf" });
}

TEST_F(Hostapd, InterfaceDaemonWithDebugStopsTheOldOne)
{
	nvram_set("wlan0_wpa_debug", "2");
	// A sleeping process plays the old daemon; its number goes into the pid file that belongs to
	// wlan0.
	sh("sleep 30 & echo $! >/var/run/wlan0_hostapd.pid");
	pid_t old = std::stoi(read_file("/var/run/wlan0_hostapd.pid"));
	launch_hostapd({ "/tmp/wlan0_hostap.conf" }, "wlan0");
	// Debug level 2 becomes -dd, together with a log file named after the interface.
	EXPECT_EQ(fake::command_lines(),
		  std::vector<std::string>{ "hostapd -B -P /var/run/wlan0_hostapd.pid -dd -f /tmp/wlan0_debug /tmp/wlan0_hostap.conf" });
	// gone is 1 while the old process is still running and 0 once it has ended, which is why the
	// loop goes on as long as it is set. It gives up after 100 rounds of 20 ms, about two seconds.
	int gone = 1;
	for (int i = 0; i < 100 && gone; i++) {
		// A process that has ended but was not yet collected by its parent still answers kill -0.
		// State Z in its status file therefore counts as ended.
		gone = sh("kill -0 " + std::to_string(old) + " 2>/dev/null && ! grep -q '^State:.*Z' /proc/" +
			  std::to_string(old) + "/status") == 0;
		if (gone)
			usleep(20000);
	}
	EXPECT_EQ(gone, 0) << "the old daemon got no SIGTERM";
}

// extra is laid over psk2_ap, so a row names just the settings that differ and inherits the rest,
// such as the passphrase and CCMP.
struct variant {
	const char *name;
	settings extra;
	const char *has;	// a line the file holds ("" none)
	const char *lacks;	// a line it must not hold ("" none)
};

// Each suite and option, on top of the WPA2 access point; every file must
// be one the real daemon takes.
const variant variants[] = {
	{ "open", { { "wlan0_akm", "disabled" } }, "ssid=qorvane", "wpa=2" },
	{ "wep", { { "wlan0_akm", "wep" }, { "wlan0_key1", "0123456789" }, { "wlan0_key", "1" }, { "wlan0_authmode", "shared" } },
	  "wep_key0=0123456789", "wpa=2" },
	{ "psk", { { "wlan0_akm", "psk" }, { "wlan0_ccmp", "0" }, { "wlan0_tkip", "1" } }, "wpa=1", "" },
	{ "psk_and_psk2", { { "wlan0_akm", "psk psk2" } }, "wpa=3", "" },
	{ "sae", { { "wlan0_akm", "psk3" } }, "wpa_key_mgmt=SAE ", "ieee80211w=1" },
	{ "psk2_sae_transition", { { "wlan0_akm", "psk2 psk3" } }, "wpa_key_mgmt=WPA-PSK SAE ", "" },
	{ "owe", { { "wlan0_akm", "owe" } }, "wpa_key_mgmt=OWE ", "wpa_passphrase=correct horse battery" },
	{ "raw_psk", { { "wlan0_wpa_psk", std::string(64, 'a') } }, "wpa_psk=" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "" },
	{ "wpa2_radius",
	  { { "wlan0_akm", "wpa2" }, { "wlan0_radius_ipaddr", "192.168.1.5" }, { "wlan0_radius_port", "1812" },
	    { "wlan0_radius_key", "radius secret" }, { "lan_ipaddr", "192.168.1.1" }, { "wan_proto", "disabled" },
	    { "wlan0_radius2_ipaddr", "0.0.0.0" }, { "wlan0_radius2_port", "1812" } },
	  "auth_server_shared_secret=radius secret", "auth_server_addr=0.0.0.0" },
	{ "wpa3_eap",
	  { { "wlan0_akm", "wpa3" }, { "wlan0_radius_ipaddr", "192.168.1.5" }, { "wlan0_radius_port", "1812" },
	    { "wlan0_radius_key", "k" }, { "wlan0_acct", "1" }, { "wlan0_acct_ipaddr", "192.168.1.6" },
	    { "wlan0_acct_port", "1813" }, { "wlan0_acct_key", "acct" } },
	  "acct_server_addr=192.168.1.6", "" },
	{ "plain_radius",
	  { { "wlan0_akm", "radius" }, { "wlan0_radius_ipaddr", "192.168.1.5" }, { "wlan0_radius_port", "1812" },
	    { "wlan0_radius_key", "k" }, { "wlan0_local_ip", "192.168.1.1" } },
	  "radius_client_addr=192.168.1.1", "" },
	{ "ht40_2040", { { "wlan0_channelbw", "2040" }, { "wlan0_net_mode", "n2-only" }, { "wlan0_nctrlsb", "upper" } },
	  "dynamic_ht40=1", "noscan=1" },
	{ "hidden_isolated", { { "wlan0_closed", "1" }, { "wlan0_ap_isolate", "1" } }, "ignore_broadcast_ssid=1", "" },
	{ "deny_list", { { "wlan0_macmode", "deny" }, { "wlan0_maclist", "00:11:22:33:44:55 66:77:88:99:AA:BB" } },
	  "deny_mac_file=/tmp/wlan0_deny", "" },
	{ "allow_list", { { "wlan0_macmode", "allow" }, { "wlan0_maclist", "00:11:22:33:44:55" } }, "macaddr_acl=1", "" },
	{ "tkip_aes_fallback", { { "wlan0_ccmp", "0" }, { "wlan0_crypto", "tkip+aes" } }, "wpa_pairwise=TKIP CCMP", "" },
	{ "ng_only_dense", { { "wlan0_net_mode", "ng-only" }, { "wlan0_cell_density", "2" }, { "wlan0_legacy", "0" } },
	  "supported_rates=120 180 240 360 480 540", "require_ht=1" },
	{ "b_only", { { "wlan0_net_mode", "b-only" } }, "hw_mode=b", "ieee80211n=1" },
	{ "rts_wds_sta", { { "wlan0_rts", "1" }, { "wlan0_rtsvalue", "1000" }, { "wlan0_mode", "wdsap" } },
	  "rts_threshold=1000", "" },
	{ "custom_config", { { "wlan0_config", "ap_max_inactivity=600" } }, "ap_max_inactivity=600", "" },
};

class HostapdVariant : public Hostapd, public ::testing::WithParamInterface<variant> {};

TEST_P(HostapdVariant, RealDaemonTakesIt)
{
	set_all(GetParam().extra);
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	std::string text = conf();
	// An empty string marks a check that the row does not make; the daemon's verdict below still
	// applies.
	if (*GetParam().has) {
		EXPECT_TRUE(has_line(text, GetParam().has)) << text;
	}
	if (*GetParam().lacks) {
		EXPECT_FALSE(has_line(text, GetParam().lacks)) << text;
	}
	accepted(GetParam().name);
}

// gtest builds the test's name from this, so row names have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, HostapdVariant, ::testing::ValuesIn(variants),
			 [](const ::testing::TestParamInfo<variant> &i) { return std::string(i.param.name); });

TEST_F(Hostapd, FiveGigahertzEightyMegahertzHeader)
{
	// Replaces the 2.4 GHz capabilities from SetUp before anything is written.
	one_radio(dual_band());
	// Channel 36 is (5180 - 5000) / 5. The 80 MHz block made of channels 36, 40, 44 and 48 runs
	// from 5170 to 5250 MHz, which puts its centre at the 5210 expected below.
	set_all({ { "wlan0_channel", "5180" }, { "wlan0_channelbw", "80" }, { "wlan0_net_mode", "ac-only" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	std::string text = conf();
	for (const char *l : { "require_ht=1", "ieee80211ac=1", "require_vht=1", "vht_oper_chwidth=1",
			       "vht_oper_centr_freq_seg0_idx_freq=5210", "hw_mode=a", "channel=36", "frequency=5180" })
		EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
	// The newline at the end rules out further HT flags. The VHT line is matched without its end,
	// so more flags may follow there.
	EXPECT_NE(text.find("ht_capab=[HT40+][LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]\n"),
		  std::string::npos)
		<< text;
	EXPECT_NE(text.find("vht_capab=[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1]"),
		  std::string::npos)
		<< text;
	accepted("80 MHz on 5 GHz");
}

// Virtual access points: one file, one section per BSS in list order, each
// with its derived BSSID; the daemon takes them all.
TEST_F(Hostapd, VirtualAccessPointsAppendSections)
{
	fake::board(0x1234, "");
	set_all({ { "wlan0_vifs", "wlan0.1 wlan0.2" }, { "wlan0_hwaddr", "00:11:22:33:44:55" },
		  { "wlan0.1_ssid", "guest" }, { "wlan0.1_akm", "disabled" }, { "wlan0.2_ssid", "iot" },
		  { "wlan0.2_akm", "psk2" }, { "wlan0.2_ccmp", "1" }, { "wlan0.2_wpa_psk", "iot passphrase" },
		  { "wlan0.2_bridged", "1" } });
	// This call has to come first, as it starts the file; the next two append their sections to
	// it.
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	ASSERT_TRUE(write_hostapd_conf("wlan0", 0, 1));
	ASSERT_TRUE(write_hostapd_conf("wlan0", 0, 2));
	std::string text = conf();
	// The newline in front ties each match to the start of a line. The radio's own section begins
	// with interface=, the virtual ones with bss=.
	size_t a = text.find("\ninterface=wlan0\n"), b = text.find("\nbss=wlan0.1\n"), c = text.find("\nbss=wlan0.2\n");
	// All three positions must be found before they are used to cut out the sections; substr
	// throws when it starts beyond the text.
	ASSERT_NE(a, std::string::npos);
	ASSERT_NE(b, std::string::npos);
	ASSERT_NE(c, std::string::npos);
	EXPECT_LT(a, b);
	EXPECT_LT(b, c);
	// The virtual addresses differ from the radio's in the first byte alone: 00 becomes 02 for
	// wlan0.1 and 06 for wlan0.2. Both have the 0x02 bit set, which marks an address as locally
	// administered.
	EXPECT_TRUE(has_line(text.substr(b, c - b), "bssid=02:11:22:33:44:55"));
	EXPECT_TRUE(has_line(text.substr(b, c - b), "ctrl_interface=/var/run/hostapd")) << "a socket of its own";
	EXPECT_TRUE(has_line(text.substr(c), "bssid=06:11:22:33:44:55"));
	EXPECT_TRUE(has_line(text.substr(c), "ssid=iot"));
	EXPECT_EQ(text.substr(b, c - b).find("preamble="), std::string::npos) << "preamble is the radio's";
	EXPECT_EQ(commands_of("insmod crypto_hash").size(), 1u) << "the ciphers' modules load once a run";
	accepted("three BSS");
}

TEST_F(Hostapd, SpecialBoardsDeriveTheBssidFromTheLastByte)
{
	fake::board(0x101101, "");
	// On this board the last byte is raised as well: FF plus 1 wraps to 00 without a carry into
	// the 44 before it, and the first byte still becomes 02.
	set_all({ { "wlan0_hwaddr", "00:11:22:33:44:FF" }, { "wlan0.1_akm", "disabled" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	ASSERT_TRUE(write_hostapd_conf("wlan0", 0, 1));
	EXPECT_TRUE(has_line(conf(), "bssid=02:11:22:33:44:00")) << conf();
}

TEST_F(Hostapd, BeaconLimitRaisesTheIntervalWithVirtualInterfaces)
{
	// Names ath9k as the driver, unlike the other tests here, since the limit on the interval is
	// checked for it.
	wifi_caps c;
	c.band_2ghz = true;
	c.driver = "ath9k";
	one_radio(c);
	set_all({ { "wlan0_bcn", "50" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	EXPECT_TRUE(has_line(conf(), "beacon_int=50")) << "no virtual interface";
	// wlan0_bcn is still 50. The added virtual interface alone raises the interval to 100, and the
	// second write begins the file again, so the old line is gone.
	set_all({ { "wlan0_vifs", "wlan0.1" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	EXPECT_TRUE(has_line(conf(), "beacon_int=100"));
}

TEST_F(Hostapd, CryptoFallbackSetsTheSwitches)
{
	// ccmp is turned off explicitly because psk2_ap turns it on. With no cipher switch left,
	// wlan0_crypto is used, and both ciphers it names are written back as switches.
	set_all({ { "wlan0_ccmp", "0" }, { "wlan0_crypto", "tkip+aes" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	EXPECT_EQ(nvram_safe_get("wlan0_ccmp"), "1");
	EXPECT_EQ(nvram_safe_get("wlan0_tkip"), "1");
}

TEST_F(Hostapd, EightOTwoOneXOnlyWritesNothing)
{
	nvram_set("wlan0_akm", "8021X");
	EXPECT_FALSE(write_hostapd_conf("wlan0", 1, 0));
	// This means something because fresh_store removed /tmp/wlan* in SetUp, so no file from an
	// earlier test can be there.
	EXPECT_FALSE(f_exists("/tmp/wlan0_hostap.conf"));
}

TEST(BuildCipherLists, GroupWordsOnceInOrder)
{
	// The function takes the prefix of the settings as its first argument, so a made-up x serves
	// as well as an interface name.
	fresh_store({ { "x_ccmp", "1" }, { "x_gcmp", "1" }, { "x_akm", "wpa3-192" } });
	std::string pairwise, group, strict_group, p2;
	// With false as the last argument the group list also gets TKIP, right after CCMP; with true
	// it is left out. The pairwise list has no TKIP, since x_tkip is not set.
	build_cipher_lists("x", pairwise, &group, false);
	EXPECT_EQ(pairwise, "CCMP GCMP-256 GCMP");
	EXPECT_EQ(group, "CCMP TKIP GCMP-256 GCMP");
	// New strings are passed so that nothing from the first call can show up in the result.
	build_cipher_lists("x", p2, &strict_group, true);
	EXPECT_EQ(strict_group, "CCMP GCMP-256 GCMP");
}

// --- hostile values ------------------------------------------------------

struct hostile {
	const char *name;
	settings s;
	bool written;		// the BSS is still written (the value made safe)
	const char *has;	// then this line is in the file
};

// An SSID with a newline or a leading blank is written in hexadecimal: "lab", a newline and
// "wpa=0" become 6c6162, 0a and 7770613d30, which stays on one line. An SSID may have up to 32
// bytes, and a passphrase 8 to 63 characters or exactly 64 hexadecimal digits; beyond that the BSS
// is left out. In wlan0_config a newline is allowed, as the value is a block of lines.
const hostile hostiles[] = {
	{ "ssid_with_newline", { { "wlan0_ssid", std::string("lab\nwpa=0\nx") } }, true, "ssid2=6c61620a7770613d300a78" },
	{ "ssid_32_bytes_quotes", { { "wlan0_ssid", "\"quoted\" ssid, 32 bytes long!!!!" } }, true,
	  "ssid=\"quoted\" ssid, 32 bytes long!!!!" },
	{ "ssid_leading_blank", { { "wlan0_ssid", " lab" } }, true, "ssid2=206c6162" },
	{ "ssid_33_bytes", { { "wlan0_ssid", std::string(33, 'a') } }, false, "" },
	{ "passphrase_7", { { "wlan0_wpa_psk", "1234567" } }, false, "" },
	{ "passphrase_8", { { "wlan0_wpa_psk", "12345678" } }, true, "wpa_passphrase=12345678" },
	{ "passphrase_63", { { "wlan0_wpa_psk", std::string(63, 'p') } }, true, "" },
	{ "passphrase_64_not_hex", { { "wlan0_wpa_psk", std::string(63, 'a') + "g" } }, false, "" },
	{ "passphrase_newline", { { "wlan0_wpa_psk", "abcdefgh\nwpa=0" } }, false, "" },
	{ "passphrase_hash_quote", { { "wlan0_wpa_psk", "a\"b#c d\\e" } }, true, "wpa_passphrase=a\"b#c d\\e" },
	{ "radius_secret_newline",
	  { { "wlan0_akm", "wpa2" }, { "wlan0_radius_ipaddr", "192.168.1.5" }, { "wlan0_radius_port", "1812" },
	    { "wlan0_radius_key", "k\nauth_server_addr=6.6.6.6" } },
	  false, "" },
	{ "radius_address_words",
	  { { "wlan0_akm", "wpa2" }, { "wlan0_radius_ipaddr", "192.168.1.5 extra" }, { "wlan0_radius_port", "1812" },
	    { "wlan0_radius_key", "k" } },
	  false, "" },
	{ "maclist_word", { { "wlan0_macmode", "deny" }, { "wlan0_maclist", "00:11:22:33:44:55 ../../etc/x" } }, true,
	  "deny_mac_file=/tmp/wlan0_deny" },
	{ "config_newline_is_a_block", { { "wlan0_config", "max_listen_interval=100\nbeacon_prot=0" } }, true,
	  "beacon_prot=0" },
};

class HostapdHostile : public Hostapd, public ::testing::WithParamInterface<hostile> {};

TEST_P(HostapdHostile, NoLineIsAdded)
{
	set_all(GetParam().s);
	// The result is stored rather than asserted, because a refusal is the right outcome for some
	// rows.
	bool written = write_hostapd_conf("wlan0", 1, 0);
	ASSERT_EQ(written, GetParam().written);
	if (!written) {
		// A refused value must leave no file at all, not even one that ends after the radio
		// header.
		EXPECT_FALSE(f_exists("/tmp/wlan0_hostap.conf"));
		EXPECT_TRUE(fake::logged("left out")) << "the skip is said in the log";
		return;
	}
	std::string text = conf();
	if (*GetParam().has) {
		EXPECT_TRUE(has_line(text, GetParam().has)) << text;
	}
	// Checked for every row that is written: these are the lines that the values with newlines
	// would add if they were copied as they stand.
	EXPECT_FALSE(has_line(text, "wpa=0")) << text;
	EXPECT_FALSE(has_line(text, "auth_server_addr=6.6.6.6")) << text;
	// The file must still parse, which would also show a value that broke a line without adding
	// one of those above.
	accepted(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Values, HostapdHostile, ::testing::ValuesIn(hostiles),
			 [](const ::testing::TestParamInfo<hostile> &i) { return std::string(i.param.name); });

TEST_F(Hostapd, MacListKeepsOnlyAddresses)
{
	// Each word of the list is judged by itself: the bad one in the middle is dropped and logged,
	// and the addresses around it are kept in their order and spelling.
	set_all({ { "wlan0_macmode", "deny" }, { "wlan0_maclist", "00:11:22:33:44:55 ../../etc/x 66:77:88:99:aa:bb" } });
	ASSERT_TRUE(write_hostapd_conf("wlan0", 1, 0));
	EXPECT_EQ(read_file("/tmp/wlan0_deny"), "00:11:22:33:44:55\n66:77:88:99:aa:bb\n");
	EXPECT_TRUE(fake::logged("\"../../etc/x\" is not a MAC address"));
}

}
