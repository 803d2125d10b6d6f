// wpa_supplicant's file for a station, ad-hoc or mesh interface: whole for
// a WPA2 client, each suite and EAP method taken by the real daemon's
// parser, and what a hostile setting cannot reach.
#include "helpers.h"

#include "platform/files.h"

namespace {

// Writes wpa_supplicant files from settings and checks them twice: against expected lines, and by
// having the real daemon's parser read them. The settings here describe a WPA2 client that the
// fixture loads before each test, so a table row or a test only names what differs. The tables
// then go through suites, EAP methods and modes, and last through values that try to break out of
// their line. A value that cannot be written faithfully must make the write fail and leave no
// file.
const settings psk2_client = {
	{ "wlan0_mode", "sta" },   { "wlan0_akm", "psk2" },   { "wlan0_ccmp", "1" },
	{ "wlan0_net_mode", "mixed" }, { "wlan0_channelbw", "20" }, { "wlan0_shortgi", "1" },
	{ "wlan0_ssid", "upstream" },  { "wlan0_wpa_psk", "station passphrase" },
};

class Supplicant : public ::testing::Test {
protected:
	void SetUp() override
	{
		fresh_store(psk2_client);
		one_radio();
	}
	static std::string conf() { return read_file("/tmp/wlan0_wpa_supplicant.conf"); }
	// The parser's reason and the whole file are added to the failure message, because the
	// daemon's verdict alone would not show which setting caused it.
	static void accepted(const std::string &what)
	{
		std::string why;
		EXPECT_TRUE(wpa_supplicant_accepts("/tmp/wlan0_wpa_supplicant.conf", &why))
			<< what << ":\n" << why << "\n" << conf();
	}
};

TEST_F(Supplicant, WritesTheWpa2ClientFileWhole)
{
	ASSERT_TRUE(write_supplicant_conf("wlan0", 0));
	// The comparison is exact, down to the blank after WPA-PSK. The 20 MHz width produces
	// disable_ht40=1. CCMP alone is offered for pairwise traffic, while the group cipher may also
	// be TKIP, so that access points serving older clients still match.
	EXPECT_EQ(conf(), "ap_scan=1\n"
			  "ctrl_interface=/var/run/wpa_supplicant\n"
			  "fast_reauth=1\n"
			  "eapol_version=1\n"
			  "network={\n"
			  "\tsmps=0\n"
			  "\tdisable_ht40=1\n"
			  "\tssid=\"upstream\"\n"
			  "\tscan_ssid=1\n"
			  "\tkey_mgmt=WPA-PSK \n"
			  "\tpairwise=CCMP\n"
			  "\tgroup=CCMP TKIP\n"
			  "\tproto=RSN\n"
			  "\tpsk=\"station passphrase\"\n"
			  "}\n");
	// The passphrase stands in the file in plain text, so only the owner may read it.
	EXPECT_EQ(file_mode("/tmp/wlan0_wpa_supplicant.conf"), 0600u);
	// Writing the file also changes the store: the suite found in wlan0_akm is recorded as a flag
	// of its own.
	EXPECT_EQ(nvram_safe_get("wlan0_psk2"), "1");
	accepted("the WPA2 client");
}

// The client radio from the settings: its interface, its file and the
// supplicant's command line.
TEST_F(Supplicant, StationRadioStartsItsSupplicant)
{
	// An interface outside the bridge carries its own address, so ifconfig has to bring it up with
	// the address and netmask set here.
	nvram_set("wlan0_bridged", "0");
	nvram_set("wlan0_ipaddr", "10.0.0.2");
	nvram_set("wlan0_netmask", "255.255.255.0");
	hostapd_list confs;
	configure_single_ath9k(0, confs);
	EXPECT_TRUE(confs.empty());
	EXPECT_EQ(commands_of("wpa_supplicant"),
		  std::vector<std::string>{ "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -c "
					    "/tmp/wlan0_wpa_supplicant.conf" });
	EXPECT_EQ(commands_of("iw phy0 interface add"), std::vector<std::string>{ "iw phy0 interface add wlan0 type managed" });
	EXPECT_EQ(commands_of("ifconfig wlan0 10.0.0.2"),
		  std::vector<std::string>{ "ifconfig wlan0 10.0.0.2 netmask 255.255.255.0 up" });
	EXPECT_TRUE(f_exists("/tmp/wlan0_configured"));
	accepted("the client radio");
}

struct variant {
	const char *name;
	settings extra;
	// Passed on as the second argument of write_supplicant_conf. Mesh rows leave it 0, since mesh
	// is chosen by the mode setting.
	int adhoc;
	// The leading tab is part of the expected text. It is a std::string because the raw key row
	// builds its line at run time.
	std::string has;	// a line of the file ("" none)
};

// A key of 64 hex digits is written without quotes, which marks it as a raw key and not a
// passphrase. WEP key 1 becomes index 0, as the file counts from zero. A short bgscan interval of
// 0 gives the same 30 as the learn row, which sets none. Mesh rates are in units of 100 kbit/s, so
// 55 is 5.5 Mbit/s, and an 80 MHz mesh at 5180 is centred on 5210.
const variant variants[] = {
	{ "psk_and_psk2", { { "wlan0_akm", "psk psk2" } }, 0, "\tproto=WPA RSN" },
	{ "sae", { { "wlan0_akm", "psk3" } }, 0, "\tkey_mgmt=SAE " },
	{ "sae_transition", { { "wlan0_akm", "psk2 psk3" } }, 0, "\tieee80211w=1" },
	{ "raw_key", { { "wlan0_wpa_psk", std::string(64, 'b') } }, 0, "\tpsk=" + std::string(64, 'b') },
	{ "aes_fallback", { { "wlan0_ccmp", "0" }, { "wlan0_crypto", "aes" } }, 0, "\tgroup=CCMP TKIP" },
	{ "bgscan_simple", { { "wlan0_bgscan_mode", "simple" }, { "wlan0_bgscan_short_int", "0" } }, 0,
	  "\tbgscan=\"simple:30:-45:300\"" },
	{ "bgscan_learn", { { "wlan0_bgscan_mode", "learn" } }, 0, "\tbgscan=\"learn:30:-45:300:/tmp/wlan0_bgscan.db\"" },
	{ "fixed_bssid", { { "wlan0_bssid", "00:11:22:33:44:55" } }, 0, "\tbssid=00:11:22:33:44:55" },
	{ "open", { { "wlan0_akm", "disabled" } }, 0, "\tkey_mgmt=NONE" },
	{ "wep", { { "wlan0_akm", "wep" }, { "wlan0_key1", "0123456789" }, { "wlan0_key", "1" } }, 0, "wep_tx_keyidx=0" },
	{ "adhoc", { { "wlan0_channel", "2412" } }, 1, "\tmode=1" },
	{ "adhoc_ht40", { { "wlan0_channel", "2412" }, { "wlan0_channelbw", "40" }, { "wlan0_cellid", "02:11:22:33:44:55" } }, 1,
	  "\tht40=1" },
	{ "mesh", { { "wlan0_mode", "mesh" }, { "wlan0_channel", "2437" } }, 0, "\tmesh_basic_rates=55 60 110 120 240" },
	{ "mesh_80", { { "wlan0_mode", "mesh" }, { "wlan0_channel", "5180" }, { "wlan0_channelbw", "80" } }, 0,
	  "\tvht_center_freq1=5210" },
	{ "peap",
	  { { "wlan0_akm", "peap wpa2" }, { "wlan0_peap8021xuser", "alice" }, { "wlan0_peap8021xpasswd", "pw" },
	    { "wlan0_peap8021xphase2", "auth=MSCHAPV2" } },
	  0, "\tphase1=\"peapver=0\"" },
	{ "ttls_8021x",
	  { { "wlan0_akm", "ttls 802.1x" }, { "wlan0_ttls8021xuser", "bob" }, { "wlan0_ttls8021xpasswd", "pw" },
	    { "wlan0_ttls8021xanon", "anon" } },
	  0, "\tkey_mgmt=IEEE8021X " },
	{ "tls",
	  { { "wlan0_akm", "tls wpa2" }, { "wlan0_tls8021xuser", "carol" }, { "wlan0_tls8021xpasswd", "keypw" },
	    { "wlan0_tls8021xca", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" } },
	  0, "\tca_cert=\"/tmp/wlan0/ca.pem\"" },
	{ "leap", { { "wlan0_akm", "leap" }, { "wlan0_leap8021xuser", "dave" }, { "wlan0_leap8021xpasswd", "pw" } }, 0,
	  "\teap=LEAP" },
	{ "extra_text", { { "wlan0_supplicantext", "update_config=0\n" } }, 0, "update_config=0" },
};

class SupplicantVariant : public Supplicant, public ::testing::WithParamInterface<variant> {};

TEST_P(SupplicantVariant, RealDaemonTakesIt)
{
	set_all(GetParam().extra);
	ASSERT_TRUE(write_supplicant_conf("wlan0", GetParam().adhoc));
	std::string text = conf();
	if (!GetParam().has.empty()) {
		EXPECT_TRUE(has_line(text, GetParam().has)) << text;
	}
	// A matching line alone would not reveal a syntax error elsewhere in the file, so the parser
	// has the last word.
	accepted(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Settings, SupplicantVariant, ::testing::ValuesIn(variants),
			 [](const ::testing::TestParamInfo<variant> &i) { return std::string(i.param.name); });

TEST_F(Supplicant, AdhocAndMeshScanLines)
{
	ASSERT_TRUE(write_supplicant_conf("wlan0", 1));
	EXPECT_TRUE(has_line(conf(), "ap_scan=2"));
	EXPECT_FALSE(has_line(conf(), "\tscan_ssid=1"));
	// The same file is written again, now for a mesh, so the text has to be read anew. The search
	// for ap_scan covers any value, not just the 2 of the ad-hoc file.
	nvram_set("wlan0_mode", "mesh");
	ASSERT_TRUE(write_supplicant_conf("wlan0", 0));
	std::string text = conf();
	EXPECT_EQ(text.find("ap_scan"), std::string::npos) << text;
	EXPECT_TRUE(has_line(text, "\tmode=5")) << text;
	EXPECT_TRUE(has_line(text, "\tnoscan=1")) << text;
	EXPECT_TRUE(has_line(text, "\tgroup=CCMP")) << "strict group ciphers, no TKIP:\n" << text;
}

TEST_F(Supplicant, EapKeyManagementWithoutMethodWritesNoFile)
{
	// wpa2 selects EAP key management but names no method such as peap or tls, so there is nothing
	// to authenticate with.
	nvram_set("wlan0_akm", "wpa2");
	EXPECT_FALSE(write_supplicant_conf("wlan0", 0));
	EXPECT_FALSE(f_exists("/tmp/wlan0_wpa_supplicant.conf"));
}

TEST_F(Supplicant, TlsCertificatesArePrivateFiles)
{
	set_all({ { "wlan0_akm", "tls" }, { "wlan0_tls8021xca", "CA" }, { "wlan0_tls8021xpem", "PEM" },
		  { "wlan0_tls8021xprv", "KEY" } });
	ASSERT_TRUE(write_supplicant_conf("wlan0", 0));
	EXPECT_EQ(read_file("/tmp/wlan0/ca.pem"), "CA");
	EXPECT_EQ(read_file("/tmp/wlan0/user.pem"), "PEM");
	EXPECT_EQ(read_file("/tmp/wlan0/user.prv"), "KEY");
	// The directory is closed to other users as well as the private key inside it.
	EXPECT_EQ(file_mode("/tmp/wlan0"), 0700u);
	EXPECT_EQ(file_mode("/tmp/wlan0/user.prv"), 0600u);
}

TEST_F(Supplicant, PeapWithoutCaHasNoCaLine)
{
	set_all({ { "wlan0_akm", "peap" }, { "wlan0_peap8021xuser", "u" }, { "wlan0_peap8021xpasswd", "p" } });
	ASSERT_TRUE(write_supplicant_conf("wlan0", 0));
	// The bare word is searched for, so a ca_cert line with an empty path would fail too.
	EXPECT_EQ(conf().find("ca_cert"), std::string::npos) << conf();
}

// --- hostile values ------------------------------------------------------

struct hostile {
	const char *name;
	settings s;
	// The expected return value. When it is false the test also wants no file and a log message.
	bool written;
	const char *has;
};

// An ssid with a newline, quote or # is written as hex: lab#2 becomes 6c61622332, where 23 is the
// #. The limit of 32 bytes is inclusive, so 33 is refused. A passphrase is either quoted or
// refused, never turned into hex, since 64 hex digits would mean a raw key. A lone quote inside it
// is accepted, but a # behind a second quote is not. The EAP password p#w" becomes 70237722; the
// two adjacent literals form that one string.
const hostile hostiles[] = {
	{ "ssid_newline", { { "wlan0_ssid", "up\n}\nnetwork={" } }, true, "\tssid=75700a7d0a6e6574776f726b3d7b" },
	{ "ssid_quotes_32", { { "wlan0_ssid", "\"quoted\" ssid, 32 bytes long!!!!" } }, true,
	  "\tssid=2271756f7465642220737369642c203332206279746573206c6f6e6721212121" },
	{ "ssid_hash", { { "wlan0_ssid", "lab#2" } }, true, "\tssid=6c61622332" },
	{ "ssid_33", { { "wlan0_ssid", std::string(33, 's') } }, false, "" },
	{ "psk_7", { { "wlan0_wpa_psk", "1234567" } }, false, "" },
	{ "psk_64_not_hex", { { "wlan0_wpa_psk", std::string(64, 'z') } }, false, "" },
	{ "psk_newline", { { "wlan0_wpa_psk", "abcdefgh\"\n}" } }, false, "" },
	{ "psk_quote", { { "wlan0_wpa_psk", "pass\"word1" } }, true, "\tpsk=\"pass\"word1\"" },
	{ "psk_hash_after_quote", { { "wlan0_wpa_psk", "pa\"ss\"#word" } }, false, "" },
	{ "psk_hash", { { "wlan0_wpa_psk", "pass#word" } }, true, "\tpsk=\"pass#word\"" },
	{ "identity_quote_newline",
	  { { "wlan0_akm", "peap" }, { "wlan0_peap8021xuser", "a\"\n\tpassword=\"x" }, { "wlan0_peap8021xpasswd", "p#w\"" } },
	  true, "\tpassword=7023772" "2" },
};

class SupplicantHostile : public Supplicant, public ::testing::WithParamInterface<hostile> {};

TEST_P(SupplicantHostile, NoLineIsAdded)
{
	set_all(GetParam().s);
	bool written = write_supplicant_conf("wlan0", 0);
	ASSERT_EQ(written, GetParam().written) << conf();
	if (!written) {
		EXPECT_FALSE(f_exists("/tmp/wlan0_wpa_supplicant.conf"));
		EXPECT_TRUE(fake::logged("no configuration for wlan0"));
		// Without a file there is nothing left to parse.
		return;
	}
	std::string text = conf();
	if (*GetParam().has) {
		EXPECT_TRUE(has_line(text, GetParam().has)) << text;
	}
	// The one brace belongs to the network block. A value that managed to open a second block, as
	// the first row tries, would raise the count even if the parser accepted the result.
	EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 1) << text;
	accepted(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Values, SupplicantHostile, ::testing::ValuesIn(hostiles),
			 [](const ::testing::TestParamInfo<hostile> &i) { return std::string(i.param.name); });

}
