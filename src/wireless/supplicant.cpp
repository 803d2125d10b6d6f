// wpa_supplicant's configuration for an interface that joins a network
// (client, client bridge, WDS client, ad-hoc, mesh), and the start of the
// supplicant of a legacy-driver interface.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "wireless/values.h"
#include "wireless/wireless.h"

namespace {

// Network modes that leave HT (802.11n) on. The match is on the whole word, so an unset or
// unlisted mode counts as non-HT and write_supplicant_conf then writes disable_ht=1.
bool ht_mode(const std::string &net_mode)
{
	return one_of(net_mode, { "n-only", "n2-only", "ac-only", "acn-mixed", "xacn-mixed", "ax-only", "n5-only",
				  "na-only", "ng-only", "mixed", "axg-only" });
}

// Writes a line just for an explicit "0" on a mac80211 interface; an unset setting keeps the
// supplicant's own default.
void write_sgi_option(const char *ifname, conf_file &f)
{
	if (is_mac80211(ifname) && nvram_nmatch("0", "%s_shortgi", ifname))
		f.line("\tdisable_sgi=1\n");
}

// Ties the station to one access point. An unset, malformed or all-zero address writes nothing,
// and then the SSID alone decides.
void write_bssid_option(conf_file &f, const char *ifname)
{
	std::string bssid;
	// Spaces are dropped before the length test: six pairs of digits and five separators make the
	// 17 characters expected below.
	for (char c : nvram_nget("%s_bssid", ifname).substr(0, 31))
		if (c != ' ')
			bssid += c;
	if (bssid.size() == 17 && bssid != "00:00:00:00:00:00" && valid_mac(bssid))
		f.line("\tbssid=%s\n", bssid.c_str());
}

void write_ssid(conf_file &f, const std::string &ssid)
{
	f.line("\tssid=%s\n", supplicant_string(ssid).c_str());
}

// The SSID the station joins: 1 to 32 bytes, or the file is not written.
bool ssid_usable(const char *ifname, const std::string &ssid)
{
	// Callers test this before they open the configuration file, so a refused SSID does not leave
	// a half-written one behind.
	if (!ssid.empty() && ssid.size() <= 32)
		return true;
	qv_loginfo("wpa_supplicant", "%s_ssid \"%s\" is not 1 to 32 bytes, no configuration for %s", ifname,
		   log_safe(ssid).c_str(), ifname);
	return false;
}

// Key management and ciphers of an 802.1X network, taken from the words in the akm setting. With
// "wpa" and "802.1x" both present the line reads key_mgmt=WPA-EAP IEEE8021X; the cipher lines need
// a WPA word and a non-empty pairwise list.
void write_eap_key_mgmt(conf_file &f, const char *ifname)
{
	std::string akm = nvram_nget("%s_akm", ifname);
	bool x8021 = strhas(akm, "802.1x"), wpa = strhas(akm, "wpa") || strhas(akm, "wpa2");
	std::string pairwise, group;
	build_cipher_lists(ifname, pairwise, &group, false);
	if (!pairwise.empty() && wpa) {
		f.line("\tpairwise=%s\n", pairwise.c_str());
		f.line("\tgroup=%s\n", group.c_str());
	}
	// Without either word the daemon's default (WPA-PSK WPA-EAP) applies:
	// an empty key_mgmt line would make it refuse the file.
	if (wpa || x8021)
		f.line("\tkey_mgmt=%s%s\n", wpa ? "WPA-EAP " : "", x8021 ? "IEEE8021X " : "");
}

// Lines for a network without an access point to follow: the station must bring its own channel,
// width and beacon timing. Used inside an open network block, in place of the bssid and scan_ssid
// lines of a client.
void write_ibss_mesh_params(conf_file &f, const char *ifname, int adhoc, int mesh)
{
	// Despite the setting's name this is a frequency in MHz: it is compared with 4000 to tell the
	// bands apart and is written as frequency= below.
	int freq = nvram_default_ngeti(0, "%s_channel", ifname);
	f.line("\tbeacon_int=%d\n", beacon_interval(ifname));
	f.line("\tdtim_period=%s\n", nvram_default_nget("2", "%s_dtim", ifname).c_str());
	// wpa_supplicant's mode 1 is IBSS (ad-hoc), mode 5 is an 802.11s mesh.
	if (!mesh) {
		f.line("\tmode=1\n");
	} else {
		f.line("\tmode=5\n");
		f.line("\tmesh_fwding=%d\n", nvram_default_ngeti(1, "%s_mesh_fwding", ifname));
		int d = nvram_default_ngeti(0, "%s_cell_density", ifname);
		int legacy = nvram_default_ngeti(1, "%s_legacy", ifname);
		const char *rates;
		// Rates are in units of 100 kbit/s, so 55 is 5.5 Mbit/s and 240 is 24 Mbit/s. A higher
		// density drops the slow rates. The 802.11b rates 55 and 110 appear only below 4000 MHz
		// with legacy on. Densities 0 and 1 share the last two lists; a value outside 0 to 2
		// leaves 24 Mbit/s alone.
		if (d == 2)
			rates = freq < 4000 && legacy ? "110 120 240" : "120 240";
		else if (d < 0 || d > 2)
			rates = "240";
		else if (freq >= 4000)
			rates = "60 120 240";
		else
			rates = legacy ? "55 60 110 120 240" : "60 90 120 240";
		f.line("\tmesh_basic_rates=%s\n", rates);
	}
	f.line("\tfixed_freq=1\n");
	f.line("\tfrequency=%d\n", freq);
	std::string bw = nvram_default_nget("20", "%s_channelbw", ifname);
	std::string ht = "20";
	int offset = 0;
	// Anything narrower than 40 MHz, or a missing or too short offset word, stays at HT20 with
	// offset 0.
	if (one_of(bw, { "40", "2040", "80", "80+80", "160" })) {
		int sign = 0;
		const char *word = get_channeloffset(ifname, &sign, &offset);
		// Skips the first two letters, as the htmode line puts its own "HT" in front: the word
		// HT40+ becomes 40+ and is written as htmode=HT40+.
		if (word && strlen(word) > 2) {
			ht = word + 2;
			f.line("\tht40=1\n");
		}
	}
	f.line("\thtmode=HT%s\n", ht.c_str());
	// The offset counts 5 MHz channel steps from the primary channel to the middle of the block:
	// 5180 MHz with an offset of 6 gives 5210.
	int centre = freq + 5 * offset;
	if (bw == "80" || bw == "80+80" || bw == "160") {
		f.line("\tvht=1\n");
		// The values are those of the VHT operation element as hostapd and wpa_supplicant count
		// them: 1 for 80 MHz, 2 for 160, 3 for 80+80. The last one needs a second centre
		// frequency, taken from the channel2 setting.
		f.line("\tmax_oper_chwidth=%d\n", bw == "80" ? 1 : bw == "80+80" ? 3 : 2);
		f.line("\tvht_center_freq1=%d\n", centre);
		if (bw == "80+80")
			f.line("\tvht_center_freq2=%d\n", nvram_default_ngeti(0, "%s_channel2", ifname));
	}
	std::string cell = nvram_nget("%s_cellid", ifname);
	// A fixed cell address applies to ad-hoc networks; a bad one is logged and left out, and the
	// rest of the file is still written.
	if (adhoc && !cell.empty()) {
		if (valid_mac(cell))
			f.line("\tbssid=%s\n", cell.c_str());
		else
			qv_loginfo("wpa_supplicant", "%s_cellid is not a MAC address, left out", ifname);
	}
}

// Background scanning for roaming: the short interval (seconds) applies while the signal is below
// the threshold (dBm), the long one otherwise. A mode other than "simple" or "learn" writes no
// line.
void write_bgscan(conf_file &f, const char *ifname)
{
	std::string mode = nvram_nget("%s_bgscan_mode", ifname);
	if (mode != "simple" && mode != "learn")
		return;
	int shortint = nvram_default_ngeti(30, "%s_bgscan_short_int", ifname);
	int threshold = nvram_default_ngeti(-45, "%s_bgscan_threshold", ifname);
	int longint = nvram_default_ngeti(300, "%s_bgscan_long_int", ifname);
	// The defaults above cover a missing setting, these cover one that reads as 0. With all three
	// at 0, simple mode yields simple:30:-45:300.
	if (!shortint)
		shortint = 30;
	if (!threshold)
		threshold = -45;
	if (!longint)
		longint = 300;
	if (mode == "simple")
		f.line("\tbgscan=\"simple:%d:%d:%d\"\n", shortint, threshold, longint);
	else
		f.line("\tbgscan=\"learn:%d:%d:%d:/tmp/%s_bgscan.db\"\n", shortint, threshold, longint, ifname);
}

// The cipher lines of a pre-shared key network.
void write_psk_ciphers(conf_file &f, const char *ifname, bool mesh)
{
	std::string pairwise, group;
	build_cipher_lists(ifname, pairwise, &group, mesh);
	if (mesh)
		f.line("\tnoscan=1\n");
	// The cipher lists win when there are any; the single crypto setting is consulted only if they
	// come out empty.
	if (!pairwise.empty()) {
		f.line("\tpairwise=%s\n", pairwise.c_str());
		f.line("\tgroup=%s\n", group.c_str());
		return;
	}
	static const struct {
		const char *crypto, *pairwise, *group, *sw1, *sw2;
	} fallback[] = {
		{ "aes", "CCMP", "CCMP TKIP", "ccmp", nullptr },
		{ "tkip", "TKIP", "TKIP", "tkip", nullptr },
		{ "ccmp-256", "CCMP-256", "CCMP-256", "ccmp-256", nullptr },
		{ "gcmp", "GCMP", "GCMP", "gcmp", nullptr },
		{ "gcmp-256", "GCMP-256", "GCMP-256", "gcmp-256", nullptr },
		{ "tkip+aes", "CCMP TKIP", "CCMP TKIP", "ccmp", "tkip" },
	};
	std::string crypto = nvram_nget("%s_crypto", ifname);
	// Translates the crypto word into cipher lines and stores the choice as per-cipher settings
	// too: "tkip+aes" on wlan0 sets both wlan0_ccmp and wlan0_tkip to 1. An unknown word writes no
	// cipher lines, which leaves the supplicant's defaults.
	for (const auto &c : fallback) {
		if (crypto != c.crypto)
			continue;
		f.line("\tpairwise=%s\n", c.pairwise);
		// A mesh with "aes" takes CCMP alone as group cipher, where a station also accepts TKIP
		// for the group keys of mixed networks.
		f.line("\tgroup=%s\n", mesh && crypto == "aes" ? "CCMP" : c.group);
		nvram_nset("1", "%s_%s", ifname, c.sw1);
		if (c.sw2)
			nvram_nset("1", "%s_%s", ifname, c.sw2);
	}
}

// The quotes decide the meaning: unquoted text is the 256-bit key in hex, quoted text a passphrase
// that is hashed with the SSID. Length alone tells them apart here, so the key must have passed
// psk_usable first.
void write_psk_line(conf_file &f, const std::string &key)
{
	if (key.size() == 64)
		f.line("\tpsk=%s\n", key.c_str());
	else
		f.line("\tpsk=\"%s\"\n", key.c_str());
}

// The key of a pre-shared key network; false (logged) when it is unusable.
bool psk_usable(const char *ifname, const std::string &key)
{
	// wpa_supplicant takes a '#' that follows a pair of quotes for a
	// comment, inside the passphrase's own quotes too: a passphrase with
	// both cannot be written as one.
	bool comment = key.find('#') != std::string::npos && key.find('"') != std::string::npos;
	if (wpa_key_ok(key) && !comment)
		return true;
	qv_loginfo("wpa_supplicant",
		   "%s_wpa_psk is neither 8 to 63 characters (not both '#' and '\"') nor 64 hex digits, no configuration for %s",
		   ifname, ifname);
	return false;
}

// A setting's value as a file of its own, private to the router.
void secret_file(const std::string &key, const std::string &path)
{
	conf_file f(path.c_str(), 0600);
	f.raw(nvram_safe_get(key));
}

// mkdir fails harmlessly when the directory is already there; the chmod then still brings an
// existing one to 0700. Must run before secret_file puts certificates and keys inside.
void eap_dir(const char *ifname)
{
	std::string dir = qv_sprintf("/tmp/%s", ifname);
	mkdir(dir.c_str(), 0700);
	chmod(dir.c_str(), 0700);
}

// The method is the lower-case word that starts the setting's name: "peap" reads peap8021xuser for
// the interface.
void eap_common(conf_file &f, const char *ifname, const char *method)
{
	std::string user = nvram_prefix_get(qv_sprintf("%s8021xuser", method), ifname);
	f.line("\tidentity=%s\n", supplicant_string(user).c_str());
}

void eap_password(conf_file &f, const char *ifname, const char *method)
{
	std::string pw = nvram_prefix_get(qv_sprintf("%s8021xpasswd", method), ifname);
	f.line("\tpassword=%s\n", supplicant_string(pw).c_str());
}

}

// Appends one complete network block for each EAP method found in the akm setting; the caller has
// opened the file and written the global lines. A null ssid means the interface's own setting, and
// a non-zero sgi allows the short guard interval line.
void write_eap_networks(conf_file &f, const char *ifname, const char *ssid, int sgi)
{
	std::string akm = nvram_nget("%s_akm", ifname);
	std::string name = ssid ? ssid : nvram_nget("%s_ssid", ifname);
	for (const char *method : { "tls", "peap", "ttls", "leap" }) {
		if (!strhas(akm, method))
			continue;
		f.line("network={\n");
		if (sgi)
			write_sgi_option(ifname, f);
		write_ssid(f, name);
		write_bssid_option(f, ifname);
		// Probes for the SSID by name, without which a network that hides its SSID is not found.
		f.line("\tscan_ssid=1\n");
		write_eap_key_mgmt(f, ifname);
		std::string dir = qv_sprintf("/tmp/%s", ifname);
		if (!strcmp(method, "tls")) {
			f.line("\teap=TLS\n");
			eap_common(f, ifname, "tls");
			eap_dir(ifname);
			// The supplicant takes paths for these, so the certificate, client certificate and
			// private key are copied from the settings into files. All three are written for TLS,
			// since the client proves itself with a certificate rather than a password.
			secret_file(qv_sprintf("%s_tls8021xca", ifname), dir + "/ca.pem");
			secret_file(qv_sprintf("%s_tls8021xpem", ifname), dir + "/user.pem");
			secret_file(qv_sprintf("%s_tls8021xprv", ifname), dir + "/user.prv");
			f.line("\tca_cert=\"%s/ca.pem\"\n", dir.c_str());
			f.line("\tclient_cert=\"%s/user.pem\"\n", dir.c_str());
			f.line("\tprivate_key=\"%s/user.prv\"\n", dir.c_str());
			std::string pw = nvram_prefix_get("tls8021xpasswd", ifname);
			f.line("\tprivate_key_passwd=%s\n", supplicant_string(pw).c_str());
			// Asks for dynamic keys for both unicast (1) and broadcast (2) traffic where plain
			// 802.1X with WEP is in use.
			f.line("\teapol_flags=3\n");
		} else if (!strcmp(method, "peap")) {
			f.line("\teap=PEAP\n");
			eap_common(f, ifname, "peap");
			eap_password(f, ifname, "peap");
			eap_dir(ifname);
			// The CA is optional here: without the setting neither file nor ca_cert line is
			// written, as the line would point at a file with no certificate.
			if (!nvram_nget("%s_peap8021xca", ifname).empty()) {
				secret_file(qv_sprintf("%s_peap8021xca", ifname), dir + "/ca.pem");
				f.line("\tca_cert=\"%s/ca.pem\"\n", dir.c_str());
			}
			// Without a setting of its own the outer tunnel is held to PEAP version 0.
			std::string phase1 = nvram_nget("%s_peap8021xphase1", ifname);
			f.line("\tphase1=%s\n", supplicant_string(phase1.empty() ? "peapver=0" : phase1).c_str());
		} else if (!strcmp(method, "ttls")) {
			f.line("\teap=TTLS\n");
			eap_common(f, ifname, "ttls");
			eap_password(f, ifname, "ttls");
			if (!nvram_nget("%s_ttls8021xca", ifname).empty()) {
				eap_dir(ifname);
				secret_file(qv_sprintf("%s_ttls8021xca", ifname), dir + "/ca.pem");
				f.line("\tca_cert=\"%s/ca.pem\"\n", dir.c_str());
			}
		} else {
			f.line("\teap=LEAP\n");
			f.line("\tauth_alg=LEAP\n");
			f.line("\tproto=WPA RSN\n");
			eap_common(f, ifname, "leap");
			eap_password(f, ifname, "leap");
		}
		// From here on the lines are common to the four methods, each left out when its setting is
		// empty.
		std::string phase2 = nvram_nget("%s_%s8021xphase2", ifname, method);
		if (!phase2.empty())
			f.line("\tphase2=%s\n", supplicant_string(phase2).c_str());
		std::string anon = nvram_nget("%s_%s8021xanon", ifname, method);
		if (!anon.empty())
			f.line("\tanonymous_identity=%s\n", supplicant_string(anon).c_str());
		// Unlike the values above, this is written unquoted as a line of its own, so the setting
		// has to hold a whole option, name and value.
		std::string addopt = nvram_nget("%s_%s8021xaddopt", ifname, method);
		if (!addopt.empty())
			f.line("\t%s\n", addopt.c_str());
		f.line("}\n");
	}
}

// Writes /tmp/<ifname>_wpa_supplicant.conf and returns true, or returns false when the SSID, key
// or akm setting rules it out. The branches are tried in order: pre-shared key or SAE, then EAP,
// then open or WEP. An akm setting that names both a PSK suite and an EAP method therefore gets
// the PSK network alone. The caller starts the supplicant.
bool write_supplicant_conf(const char *ifname, int adhoc)
{
	std::string akm = nvram_default_nget("disabled", "%s_akm", ifname);
	bool mesh = nvram_nmatch("mesh", "%s_mode", ifname);
	wpa_suites s = wpa_suites_of(akm);
	if (s.psk)
		nvram_nset("1", "%s_psk", ifname);
	if (s.psk2)
		nvram_nset("1", "%s_psk2", ifname);
	// Kernel ciphers for the networks below: ctr and ccm serve CCMP, cmac the management frame
	// protection.
	insmod_once("crypto_hash crypto_null aead ctr ccm cmac");
	std::string path = qv_sprintf("/tmp/%s_wpa_supplicant.conf", ifname);
	std::string ssid = nvram_nget("%s_ssid", ifname);
	std::string net_mode = nvram_nget("%s_net_mode", ifname);
	// atoi stops at the first non-digit: "80+80" reads as 80 and "2040" as 2040, both wide, while
	// an unset width reads as 0 and counts as narrow.
	bool narrow = atoi(nvram_nget("%s_channelbw", ifname).c_str()) < 40;
	bool eap = strhas(akm, "leap") || strhas(akm, "peap") || strhas(akm, "tls") || strhas(akm, "ttls");

	if (s.psk || s.psk2 || s.psk3) {
		std::string key = nvram_nget("%s_wpa_psk", ifname);
		if (!ssid_usable(ifname, ssid) || !psk_usable(ifname, key))
			return false;
		security_led(ifname, 0);
		conf_file f(path.c_str(), 0600);
		// With ap_scan=2 the network block itself decides what to join or create, as an ad-hoc
		// cell needs; 1 lets the supplicant scan and choose.
		if (!mesh)
			f.line("ap_scan=%d\n", adhoc ? 2 : 1);
		f.line("ctrl_interface=/var/run/wpa_supplicant\n");
		f.line("fast_reauth=1\n");
		f.line("eapol_version=%s\n", nvram_default_nget("1", "%s_eapol_version", ifname).c_str());
		f.line("network={\n");
		if (!one_of(net_mode, { "ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed", "axg-only" }))
			f.line("\tdisable_vht=1\n");
		if (ht_mode(net_mode))
			f.line("\tsmps=%d\n", nvram_default_ngeti(0, "%s_smps", ifname));
		else
			f.line("\tdisable_ht=1\n");
		if (narrow)
			f.line("\tdisable_ht40=1\n");
		write_sgi_option(ifname, f);
		write_ssid(f, ssid);
		// Mesh and ad-hoc sit on a fixed frequency, so they get channel lines; a client gets the
		// lines that help it find its access point.
		if (mesh || adhoc) {
			write_ibss_mesh_params(f, ifname, adhoc, mesh);
		} else {
			write_bssid_option(f, ifname);
			f.line("\tscan_ssid=1\n");
		}
		write_bgscan(f, ifname);
		// SAE (WPA3) beside or instead of WPA-PSK, with management frame
		// protection as WPA3 asks; a mesh knows no other key management.
		if (mesh)
			f.line("\tkey_mgmt=SAE\n");
		else
			f.line("\tkey_mgmt=%s%s\n", s.psk || s.psk2 ? "WPA-PSK " : "", s.psk3 ? "SAE " : "");
		// 1 makes frame protection optional, so that access points with WPA-PSK alone can still be
		// joined; 2 requires it when SAE is the sole choice.
		if (s.psk3 && !mesh)
			f.line("\tieee80211w=%d\n", s.psk || s.psk2 ? 1 : 2);
		write_psk_ciphers(f, ifname, mesh);
		// WPA is the first-generation protocol, RSN that of WPA2 and WPA3: psk with psk3 gives
		// "WPA RSN", psk2 alone gives "RSN".
		if (s.psk && (s.psk2 || s.psk3))
			f.line("\tproto=WPA RSN\n");
		else if (s.psk2 || s.psk3)
			f.line("\tproto=RSN\n");
		else
			f.line("\tproto=WPA\n");
		write_psk_line(f, key);
		f.line("}\n");
		// The user's extra text follows the closing brace, so it stands at the top level of the
		// file and not inside the network block.
		fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
		return true;
	}
	if (eap) {
		if (!ssid_usable(ifname, ssid))
			return false;
		security_led(ifname, 0);
		conf_file f(path.c_str(), 0600);
		f.line("ctrl_interface=/var/run/wpa_supplicant\n");
		f.line("ap_scan=1\n");
		f.line("fast_reauth=1\n");
		f.line("eapol_version=%s\n", nvram_default_nget("1", "%s_eapol_version", ifname).c_str());
		// The null makes it read the same SSID setting that was just checked; the 1 lets the short
		// guard interval line in.
		write_eap_networks(f, ifname, nullptr, 1);
		fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
		return true;
	}
	// An unset akm was read as "disabled" above and passes as an open network; any other word ends
	// here without a file.
	if (akm != "disabled" && akm != "wep")
		return false;
	if (!ssid_usable(ifname, ssid))
		return false;
	if (akm == "wep")
		security_led(ifname, 0);
	conf_file f(path.c_str(), 0600);
	f.line("ctrl_interface=/var/run/wpa_supplicant\n");
	if (!mesh)
		f.line("ap_scan=%d\n", adhoc ? 2 : 1);
	f.line("network={\n");
	if (!one_of(net_mode, { "ac-only", "acn-mixed", "ax-only", "xacn-mixed", "mixed" }))
		f.line("\tdisable_vht=1\n");
	if (ht_mode(net_mode)) {
		if (narrow)
			f.line("\tdisable_ht40=1\n");
	} else {
		f.line("\tdisable_ht=1\n");
	}
	write_sgi_option(ifname, f);
	write_ssid(f, ssid);
	if (mesh || adhoc) {
		write_ibss_mesh_params(f, ifname, adhoc, mesh);
	} else {
		write_bssid_option(f, ifname);
		f.line("\tscan_ssid=1\n");
	}
	// NONE covers both open networks and static WEP; the key lines below make the difference.
	f.line("\tkey_mgmt=NONE\n");
	if (akm == "wep") {
		f.line("auth_alg=%s\n", nvram_nmatch("shared", "%s_authmode", ifname) ? "SHARED" : "OPEN");
		// Settings number the keys 1 to 4, the supplicant 0 to 3: key1 becomes wep_key0. Empty
		// slots are passed over silently, malformed ones are logged.
		for (int i = 1; i <= 4; i++) {
			std::string key = nvram_nget("%s_key%d", ifname, i);
			if (key.empty())
				continue;
			if (wep_key_ok(key))
				f.line("wep_key%d=%s\n", i - 1, key.c_str());
			else
				qv_loginfo("wpa_supplicant", "%s_key%d is not a WEP key, left out", ifname, i);
		}
		int key = nvram_ngeti("%s_key", ifname);
		// A number outside 1 to 4 writes no index, which leaves the supplicant on its default, key
		// 0.
		if (key >= 1 && key <= 4)
			f.line("wep_tx_keyidx=%d\n", key - 1);
	}
	f.line("}\n");
	fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
	return true;
}

// Writes the configuration and starts the supplicant in one go, for drivers spoken to through
// wireless extensions. A given ssid_arg takes the place of the SSID setting. When the name, SSID,
// key or akm setting is unusable it returns without starting anything.
void start_legacy_supplicant(const char *ifname, const char *ssid_arg)
{
	if (!ifname || !valid_ifname(ifname))
		return;
	std::string debug = nvram_nget("%s_wpa_debug", ifname);
	// Each d raises the debug level and s sends the output to syslog; B, the daemon mode, is in
	// all four, so the call below does not wait for the supplicant to end.
	const char *d = debug == "1" ? "-Bds" : debug == "2" ? "-Bdds" : debug == "3" ? "-Bddds" : "-B";
	std::string pid = qv_sprintf("/var/run/%s_wpa_supplicant.pid", ifname);
	std::string path = qv_sprintf("/tmp/%s_wpa_supplicant.conf", ifname);
	std::string akm = nvram_default_nget("disabled", "%s_akm", ifname);
	std::string ssid = ssid_arg ? ssid_arg : nvram_nget("%s_ssid", ifname);
	wpa_suites s = wpa_suites_of(akm);
	if (s.psk)
		nvram_nset("1", "%s_psk", ifname);
	if (s.psk2)
		nvram_nset("1", "%s_psk2", ifname);
	insmod_once("crypto_hash crypto_null aead ctr ccm cmac");
	bool eap = strhas(akm, "leap") || strhas(akm, "peap") || strhas(akm, "tls") || strhas(akm, "ttls");
	std::string mode = nvram_nget("%s_mode", ifname);
	// Stays empty unless a branch below fills it, and an empty name leaves out the -b option at
	// the end.
	std::string bridge;
	if (s.psk || s.psk2) {
		std::string key = nvram_nget("%s_wpa_psk", ifname);
		if (!ssid_usable(ifname, ssid) || !psk_usable(ifname, key))
			return;
		security_led(ifname, 0);
		conf_file f(path.c_str(), 0600);
		f.line("ctrl_interface=/var/run/wpa_supplicant\n");
		f.line("ap_scan=1\n");
		f.line("fast_reauth=1\n");
		f.line("eapol_version=%s\n", nvram_default_nget("1", "%s_eapol_version", ifname).c_str());
		f.line("network={\n");
		write_ssid(f, ssid);
		write_bssid_option(f, ifname);
		f.line("\tscan_ssid=1\n");
		f.line("\tkey_mgmt=WPA-PSK \n");
		write_psk_ciphers(f, ifname, false);
		// key_mgmt is the same for WPA and WPA2, so this line alone tells the generations apart:
		// both suites give "WPA RSN", psk2 alone gives "RSN".
		f.line("\tproto=%s\n", s.psk && s.psk2 ? "WPA RSN" : s.psk2 ? "RSN" : "WPA");
		write_psk_line(f, key);
		f.line("}\n");
		fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
		// In a bridge the key handshake frames can arrive on the bridge device instead of the
		// interface, so the supplicant has to be told its name. This applies to the modes listed,
		// and only when the interface is marked as bridged.
		if ((mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && nvram_nmatch("1", "%s_bridged", ifname))
			bridge = getBridge(ifname);
	} else if (eap) {
		if (!ssid_usable(ifname, ssid))
			return;
		security_led(ifname, 0);
		{
			// The inner scope ends f before the commands that follow, as the other branches do by
			// closing. Keep it so: the supplicant reads the file when it starts.
			conf_file f(path.c_str(), 0600);
			f.line("ctrl_interface=/var/run/wpa_supplicant\n");
			f.line("ap_scan=1\n");
			f.line("fast_reauth=1\n");
			f.line("eapol_version=%s\n", nvram_default_nget("1", "%s_eapol_version", ifname).c_str());
			// Passes on the SSID chosen above, which may be the caller's, and 0 to leave out the
			// short guard interval line.
			write_eap_networks(f, ifname, ssid.c_str(), 0);
			fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
		}
		eval_va("iwpriv", ifname, "hostroaming", "2");
		// EAP names the LAN bridge whatever the mode or the bridged setting say, unlike the other
		// two branches.
		bridge = nvram_safe_get("lan_ifname");
	} else if (akm == "disabled" || akm == "wep") {
		if (!ssid_usable(ifname, ssid))
			return;
		if (akm == "wep")
			security_led(ifname, 0);
		conf_file f(path.c_str(), 0600);
		f.line("ctrl_interface=/var/run/wpa_supplicant\n");
		f.line("ap_scan=1\n");
		f.line("network={\n");
		write_ssid(f, ssid);
		write_bssid_option(f, ifname);
		f.line("\tscan_ssid=1\n");
		f.line("\tkey_mgmt=NONE\n");
		if (akm == "wep") {
			f.line("auth_alg=%s\n", nvram_nmatch("shared", "%s_authmode", ifname) ? "SHARED" : "OPEN");
			for (int i = 1; i <= 4; i++) {
				std::string key = nvram_nget("%s_key%d", ifname, i);
				// A key that fails the check is dropped without a log line here, and the remaining
				// slots keep their numbers.
				if (wep_key_ok(key))
					f.line("wep_key%d=%s\n", i - 1, key.c_str());
			}
			int key = nvram_ngeti("%s_key", ifname);
			if (key >= 1 && key <= 4)
				f.line("wep_tx_keyidx=%d\n", key - 1);
		}
		f.line("}\n");
		fwritenvram(qv_sprintf("%s_supplicantext", ifname), f.get());
		if ((mode == "wdssta" || mode == "mesh" || mode == "wdssta_mtik") && nvram_nmatch("1", "%s_bridged", ifname))
			bridge = getBridge(ifname);
	} else {
		return;
	}
	std::string iface = std::string("-i") + ifname;
	// The name comes from a lookup or a setting, so it is checked before it goes on the command
	// line; a bad one means a start without -b, not a failure.
	if (!bridge.empty() && valid_ifname(bridge))
		log_eval_va("wpa_supplicant", "-P", pid, "-b", bridge, d, "-Dwext", iface, "-c", path);
	else
		log_eval_va("wpa_supplicant", "-P", pid, d, "-Dwext", iface, "-c", path);
}
