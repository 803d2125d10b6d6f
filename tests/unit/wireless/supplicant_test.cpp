// The legacy-driver station supplicant: its file, accepted by
// wpa_supplicant's own parser, and the command that starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/nvram.h"
#include "support/fakes.h"
#include "support/peers.h"
#include "support/util.h"
#include "wireless/wireless.h"

namespace {

using lines = std::vector<std::string>;

struct supplicant_case {
	const char *name;
	std::vector<std::pair<const char *, const char *>> settings;
	const char *ssid;	// argument; null: the setting
	const char *file;	// "" when none is written
	lines commands;		// after the crypto modules
};

const char *const modules[] = { "insmod crypto_hash", "insmod crypto_null", "insmod aead", "insmod ctr", "insmod ccm", "insmod cmac" };

const supplicant_case cases[] = {
	{ "wpa2 psk by the crypto setting", { { "wlan0_akm", "psk2" }, { "wlan0_crypto", "aes" }, { "wlan0_ssid", "lab net" },
					     { "wlan0_wpa_psk", "a passphrase" }, { "wlan0_supplicantext", "bgscan=\"\"\n" } }, nullptr,
	  "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\neapol_version=1\nnetwork={\n\tssid=\"lab net\"\n"
	  "\tscan_ssid=1\n\tkey_mgmt=WPA-PSK \n\tpairwise=CCMP\n\tgroup=CCMP TKIP\n\tproto=RSN\n\tpsk=\"a passphrase\"\n}\nbgscan=\"\"\n",
	  { "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf" } },
	{ "wpa and wpa2, a 64-digit key, bridged wds station, debug", { { "wlan0_akm", "psk psk2" }, { "wlan0_crypto", "tkip+aes" },
	    { "wlan0_wpa_psk", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" }, { "wlan0_mode", "wdssta" },
	    { "wlan0_bridged", "1" }, { "wlan0_wpa_debug", "2" }, { "wlan0_eapol_version", "2" } }, "given",
	  "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\neapol_version=2\nnetwork={\n\tssid=\"given\"\n"
	  "\tscan_ssid=1\n\tkey_mgmt=WPA-PSK \n\tpairwise=CCMP TKIP\n\tgroup=CCMP TKIP\n\tproto=WPA RSN\n"
	  "\tpsk=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n}\n",
	  { "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -Bdds -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf" } },
	{ "wep, shared", { { "wlan0_akm", "wep" }, { "wlan0_ssid", "old" }, { "wlan0_authmode", "shared" }, { "wlan0_key2", "0102030405" },
			  { "wlan0_key", "2" } }, nullptr,
	  "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\n\tssid=\"old\"\n\tscan_ssid=1\n\tkey_mgmt=NONE\n"
	  "auth_alg=SHARED\nwep_key1=0102030405\nwep_tx_keyidx=1\n}\n",
	  { "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf" } },
	{ "open", { { "wlan0_ssid", "cafe" } }, nullptr,
	  "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\n\tssid=\"cafe\"\n\tscan_ssid=1\n\tkey_mgmt=NONE\n}\n",
	  { "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf" } },
	{ "eap: lan bridge, host roaming", { { "wlan0_akm", "peap" }, { "wlan0_mode", "mesh" }, { "wlan0_bridged", "1" },
					    { "lan_ifname", "br0" } }, nullptr,
	  "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\neapol_version=1\n",
	  { "iwpriv wlan0 hostroaming 2",
	    "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf" } },
	{ "another akm: nothing", { { "wlan0_akm", "owe" } }, nullptr, "", {} },
};

TEST(LegacySupplicant, FileAndCommand)
{
	for (const supplicant_case &c : cases) {
		fake::reset();
		nvram_clear();
		unlink("/tmp/wlan0_wpa_supplicant.conf");
		for (const auto &[k, v] : c.settings)
			nvram_set(k, v);
		start_legacy_supplicant("wlan0", c.ssid);
		lines want(std::begin(modules), std::end(modules));
		want.insert(want.end(), c.commands.begin(), c.commands.end());
		EXPECT_EQ(fake::command_lines(), want) << c.name;
		if (!*c.file) {
			EXPECT_FALSE(f_exists("/tmp/wlan0_wpa_supplicant.conf")) << c.name;
			continue;
		}
		EXPECT_EQ(read_file("/tmp/wlan0_wpa_supplicant.conf"), c.file) << c.name;
		EXPECT_EQ(file_mode("/tmp/wlan0_wpa_supplicant.conf"), 0600u) << c.name;
		if (std::string(c.name).rfind("eap", 0) == 0)
			continue;	// its networks come from the EAP writer
		std::string why;
		EXPECT_TRUE(wpa_supplicant_accepts("/tmp/wlan0_wpa_supplicant.conf", &why)) << c.name << ": " << why;
	}
}

TEST(LegacySupplicant, ValuesCannotAddLines)
{
	nvram_clear();
	nvram_set("wlan0_akm", "psk2");
	nvram_set("wlan0_ssid", "net\n}\nnetwork={");
	nvram_set("wlan0_wpa_psk", "secret passphrase");
	start_legacy_supplicant("wlan0", nullptr);
	std::string file = read_file("/tmp/wlan0_wpa_supplicant.conf");
	EXPECT_EQ(file.find("\tssid="), std::string::npos);
	EXPECT_EQ(file.find("network={\n\tscan_ssid"), file.find("network={"));
	std::string why;
	EXPECT_TRUE(wpa_supplicant_accepts("/tmp/wlan0_wpa_supplicant.conf", &why)) << why;
}

}
