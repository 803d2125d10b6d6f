// The station supplicant of a legacy-driver interface: its file, and
// wpa_supplicant on the wireless-extensions driver.
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/led.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "wireless/legacy.h"
#include "wireless/wireless.h"

namespace {

// Starts wpa_supplicant with the wext driver on a legacy interface, after writing its
// configuration from the interface's nvram settings. start_legacy_supplicant picks a branch by the
// akm setting: pre-shared key, EAP, or open and WEP; other values start nothing. The key and
// open/WEP branches open their network block with network_head and close it themselves,
// cipher_lines filling in the ciphers of the former. A branch must finish its file before the
// common tail launches the daemon with that path.
void security_led(const std::string &x)
{
	// Only the first five characters count, so a name such as wlan0.1 lights the LED of wlan0.
	if (!x.compare(0, 5, "wlan0"))
		led_control(LED_SEC0, LED_ON);
	else if (!x.compare(0, 5, "wlan1"))
		led_control(LED_SEC1, LED_ON);
}

// The cipher lines of a pre-shared-key network.
void cipher_lines(conf_file &f, const std::string &x)
{
	std::string pairwise, group;
	build_cipher_lists(x.c_str(), &pairwise, &group, 0);
	if (!pairwise.empty()) {
		f.line("\tpairwise=%s\n", pairwise.c_str());
		f.line("\tgroup=%s\n", group.c_str());
		return;
	}
	static const struct {
		const char *crypto, *pairwise, *group, *switches;
	} fallback[] = {
		{ "aes", "CCMP", "CCMP TKIP", "ccmp" },
		{ "tkip", "TKIP", "TKIP", "tkip" },
		{ "ccmp-256", "CCMP-256", "CCMP-256", "ccmp_256" },
		{ "gcmp", "GCMP", "GCMP", "gcmp" },
		{ "gcmp-256", "GCMP-256", "GCMP-256", "gcmp_256" },
		{ "tkip+aes", "CCMP TKIP", "CCMP TKIP", "ccmp tkip" },
	};
	// With no pairwise list, the older single crypto setting decides. "tkip+aes" gives "CCMP TKIP"
	// for both lines and sets the _ccmp and _tkip switches to 1 in nvram; an unlisted value writes
	// no cipher lines.
	std::string crypto = nvram_safe_get(x + "_crypto");
	for (const auto &c : fallback)
		if (crypto == c.crypto) {
			f.line("\tpairwise=%s\n", c.pairwise);
			f.line("\tgroup=%s\n", c.group);
			for (const std::string &s : word_list(c.switches, 16))
				nvram_set(x + "_" + s, "1");
		}
}

// Leaves the block open: the caller adds its own lines and then the closing brace.
void network_head(conf_file &f, const std::string &x, const std::string &ssid)
{
	f.raw("network={\n");
	f.line("\tssid=\"%s\"\n", ssid.c_str());
	write_bssid_option(f.get(), x.c_str());
	f.raw("\tscan_ssid=1\n");
}

}

void start_legacy_supplicant(const char *ifname, const char *ssid_arg)
{
	std::string x = ifname;
	std::string ssid = ssid_arg ? ssid_arg : nvram_safe_get(x + "_ssid");
	std::string level = nvram_safe_get(x + "_wpa_debug");
	const char *debug = level == "1" ? "-Bds" : level == "2" ? "-Bdds" : level == "3" ? "-Bddds" : "-B";
	std::string pid = "/var/run/" + x + "_wpa_supplicant.pid";
	std::string conf = "/tmp/" + x + "_wpa_supplicant.conf";
	std::string akm = nvram_default_get(x + "_akm", "disabled");
	bool psk = nvhas(x + "_akm", "psk"), psk2 = nvhas(x + "_akm", "psk2");
	if (psk)
		nvram_set(x + "_psk", "1");
	if (psk2)
		nvram_set(x + "_psk2", "1");
	insmod("crypto_hash crypto_null aead ctr ccm cmac");
	std::string bridge = getBridge(x);
	if (psk || psk2) {
		security_led(x);
		conf_file f(conf.c_str(), 0600);
		if (!f)
			return;
		f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n");
		f.line("eapol_version=%s\n", nvram_default_get(x + "_eapol_version", "1").c_str());
		network_head(f, x, ssid);
		f.raw("\tkey_mgmt=WPA-PSK \n");
		cipher_lines(f, x);
		f.raw(psk && psk2 ? "\tproto=WPA RSN\n" : psk2 ? "\tproto=RSN\n" : "\tproto=WPA\n");
		std::string key = nvram_safe_get(x + "_wpa_psk");
		// 64 characters are taken as the raw key in hex and go unquoted; anything else is a
		// passphrase, which wpa_supplicant expects in quotes.
		if (key.size() == 64)
			f.line("\tpsk=%s\n", key.c_str());
		else
			f.line("\tpsk=\"%s\"\n", key.c_str());
		f.raw("}\n");
		// The extra text follows the closing brace, so it lands outside the network block.
		fwritenvram(x + "_supplicantext", f.get());
	} else if (nvhas(x + "_akm", "leap") || nvhas(x + "_akm", "peap") || nvhas(x + "_akm", "tls")
		   || nvhas(x + "_akm", "ttls")) {
		security_led(x);
		{
			conf_file f(conf.c_str(), 0600);
			if (!f)
				return;
			f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nfast_reauth=1\n");
			f.line("eapol_version=%s\n", nvram_default_get(x + "_eapol_version", "1").c_str());
			write_eap_networks(f.get(), x.c_str(), ssid_arg, 0);
			fwritenvram(x + "_supplicantext", f.get());
		}
		eval_va("iwpriv", x, "hostroaming", "2");
		// The EAP case replaces the bridge found by getBridge with the LAN bridge for the -b
		// option below.
		bridge = nvram_safe_get("lan_ifname");
	} else if (akm == "disabled" || akm == "wep") {
		if (akm == "wep")
			security_led(x);
		conf_file f(conf.c_str(), 0600);
		if (!f)
			return;
		f.raw("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\n");
		network_head(f, x, ssid);
		f.raw("\tkey_mgmt=NONE\n");
		if (akm == "wep") {
			f.raw(nvram_match(x + "_authmode", "shared") ? "auth_alg=SHARED\n" : "auth_alg=OPEN\n");
			write_wep_keys(f, x);
			// The setting counts keys from 1 and wpa_supplicant from 0, so key 1 becomes index 0.
			f.line("wep_tx_keyidx=%d\n", nvram_geti(x + "_key") - 1);
		}
		f.raw("}\n");
		fwritenvram(x + "_supplicantext", f.get());
	} else {
		return;
	}
	std::string mode = nvram_safe_get(x + "_mode");
	// The bridge is passed to the daemon only when one of these three modes is combined with
	// _bridged set to 1.
	bool bridged = (mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && nvram_match(x + "_bridged", "1");
	std::string iface = "-i" + x;
	if (bridged)
		log_eval_va("wpa_supplicant", "-P", pid, "-b", bridge, debug, "-Dwext", iface, "-c", conf);
	else
		log_eval_va("wpa_supplicant", "-P", pid, debug, "-Dwext", iface, "-c", conf);
}
