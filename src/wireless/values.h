// What the radio's access-point and station files share: the security
// suites of an akm setting, and the checks that keep a setting from
// breaking a line of the daemons' files or making them refuse it.
#pragma once
#include <initializer_list>
#include <string>

class conf_file;

// The suites of a "%s_akm" word list.
struct wpa_suites {
	bool psk = false, psk2 = false, psk3 = false, psk2_sha256 = false, owe = false;
	bool wpa = false, wpa2 = false, wpa3 = false, wpa2_sha256 = false, wpa2_sha384 = false;
	bool wpa3_128 = false, wpa3_192 = false;

	int wpa_version() const;	// hostapd's "wpa=": 1 WPA, 2 RSN, 3 both
	bool needs_key() const;		// a passphrase or PSK
	bool eap() const;		// a RADIUS server
	std::string hostapd_key_mgmt() const;	// "WPA-PSK SAE " (each word with its blank)
	int pmf() const;		// "ieee80211w=": 0 none, 1 optional, 2 required
};
wpa_suites wpa_suites_of(const std::string &akm);
bool akm_has_wpa(const std::string &akm);	// any suite write_wpa_section serves

// The BSS's settings are ones the daemon can take (SSID length, key, RADIUS
// server); what is not is said in the log.
bool bss_usable(const std::string &name);
bool radius_server_ok(const char *name, const char *server, bool log);
bool wep_key_ok(const std::string &key);	// 10, 26 or 32 hex digits, or 5, 13 or 16 characters in quotes
// 8 to 63 printable ASCII characters, or 64 hexadecimal digits.
bool wpa_key_ok(const std::string &key);
// "ssid=NAME", or "ssid2=HEX" for a name with bytes a line cannot carry as
// they stand.
std::string hostapd_ssid_line(const std::string &ssid);
// A string of wpa_supplicant's file: "TEXT" in quotes, or in hex when it
// holds a byte outside printable ASCII or a quote.
std::string supplicant_string(const std::string &text);

void write_wpa_section(conf_file &f, const std::string &name, int first);
void security_led(const char *ifname, int action);
int beacon_interval(const char *main);
// A file of a driver that may not be there (debugfs, /proc): a failed
// write is expected and not reported.
void debugfs_write(const std::string &path, const std::string &value);

// v is one of the words.
bool one_of(const std::string &v, std::initializer_list<const char *> words);
