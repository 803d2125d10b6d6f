// Security suites and value checks of the access-point and station files.
#include "wireless/values.h"

#include <cctype>
#include <cstdio>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"

namespace {

// Turns security settings into what the hostapd and wpa_supplicant files need, and rejects values
// those files cannot carry. wpa_suites_of reads an akm word list into flags, from which the
// wpa_suites methods derive the version, key management and frame protection values. bss_usable
// joins the checks: SSID first, then the key or RADIUS server the suites call for, logging the
// reason for a refusal. The two string writers fall back to hex for text that would not survive in
// plain form.
bool is_hex(const std::string &s)
{
	for (unsigned char c : s)
		if (!isxdigit(c))
			return false;
	// An empty string passes the loop, so it is refused here.
	return !s.empty();
}

// Accepts the empty string; callers that need content test for it themselves.
bool printable(const std::string &s)
{
	for (unsigned char c : s)
		if (c < 0x20 || c > 0x7e)
			return false;
	return true;
}

std::string hex_of(const std::string &s)
{
	static const char digits[] = "0123456789abcdef";
	std::string h;
	// The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xe9 gives "e9".
	for (unsigned char c : s) {
		h += digits[c >> 4];
		h += digits[c & 15];
	}
	return h;
}

}

wpa_suites wpa_suites_of(const std::string &akm)
{
	wpa_suites s;
	s.psk = strhas(akm, "psk");
	s.psk2 = strhas(akm, "psk2");
	s.psk3 = strhas(akm, "psk3");
	s.psk2_sha256 = strhas(akm, "psk2-sha256");
	s.owe = strhas(akm, "owe");
	s.wpa = strhas(akm, "wpa");
	s.wpa2 = strhas(akm, "wpa2");
	s.wpa3 = strhas(akm, "wpa3");
	s.wpa2_sha256 = strhas(akm, "wpa2-sha256");
	s.wpa2_sha384 = strhas(akm, "wpa2-sha384");
	s.wpa3_128 = strhas(akm, "wpa3-128");
	s.wpa3_192 = strhas(akm, "wpa3-192");
	return s;
}

bool akm_has_wpa(const std::string &akm)
{
	for (const char *w : { "psk2", "psk", "psk3", "wpa", "wpa2", "wpa3", "owe", "wpa3-128", "wpa3-192", "wpa2-sha256",
			       "wpa2-sha384", "psk2-sha256" })
		if (strhas(akm, w))
			return true;
	return false;
}

int wpa_suites::wpa_version() const
{
	// The two generations add up: "psk" gives 1, "psk2" gives 2, and both together 3.
	int v = psk || wpa ? 1 : 0;
	if (psk2 || owe || wpa2 || psk3 || psk2_sha256 || wpa3 || wpa2_sha256 || wpa2_sha384 || wpa3_128 || wpa3_192)
		v += 2;
	return v;
}

bool wpa_suites::needs_key() const
{
	return psk || psk2 || psk3 || psk2_sha256;
}

bool wpa_suites::eap() const
{
	return wpa || wpa2 || wpa3 || wpa2_sha256 || wpa2_sha384 || wpa3_128 || wpa3_192;
}

// WPA3's suites (SAE, OWE, the SHA-256 and Suite B ones) beside the WPA2
// ones: each gets its key management word, and protected management
// frames, required when no WPA2 suite is left to serve an older station.
std::string wpa_suites::hostapd_key_mgmt() const
{
	std::string k;
	if (psk || psk2)
		k += "WPA-PSK ";
	if (psk2_sha256)
		k += "WPA-PSK-SHA256 ";
	if (psk3)
		k += "SAE ";
	if (owe)
		k += "OWE ";
	if (wpa || wpa2 || wpa2_sha384)
		k += "WPA-EAP ";
	if (wpa3 || wpa2_sha256)
		k += "WPA-EAP-SHA256 ";
	if (wpa3_128)
		k += "WPA-EAP-SUITE-B ";
	if (wpa3_192)
		k += "WPA-EAP-SUITE-B-192 ";
	return k;
}

int wpa_suites::pmf() const
{
	bool wpa3_suite = psk3 || owe || wpa3 || wpa3_128 || wpa3_192 || psk2_sha256 || wpa2_sha256;
	if (!wpa3_suite)
		return 0;
	// "psk3" alone gives 2, "psk2 psk3" gives 1, and "psk2" alone has already returned 0.
	return psk || psk2 || wpa || wpa2 || wpa2_sha384 ? 1 : 2;
}

bool wpa_key_ok(const std::string &key)
{
	if (key.size() == 64)
		return is_hex(key);
	return key.size() >= 8 && key.size() <= 63 && printable(key);
}

bool wep_key_ok(const std::string &key)
{
	if (key.size() == 10 || key.size() == 26 || key.size() == 32)
		return is_hex(key);
	size_t n = key.size();
	// The lengths include the two quotes, so 7, 15 and 18 stand for 5, 13 and 16 characters. A
	// quote inside would end the string early.
	return (n == 7 || n == 15 || n == 18) && key.front() == '"' && key.back() == '"' &&
	       printable(key.substr(1, n - 2)) && key.substr(1, n - 2).find('"') == std::string::npos;
}

bool radius_server_ok(const char *name, const char *server, bool log)
{
	std::string addr = nvram_nget("%s_%s_ipaddr", name, server);
	std::string port = nvram_nget("%s_%s_port", name, server);
	std::string key = nvram_nget("%s_%s_key", name, server);
	// The first failing setting is the one named in the log.
	const char *bad = !valid_ipv4(addr)		  ? "ipaddr"
			  : !valid_port(port)		  ? "port"
			  : key.empty() || !printable(key) ? "key"
							   : nullptr;
	if (bad && log)
		qv_loginfo("hostapd", "%s_%s_%s is not usable, %s left out", name, server, bad, name);
	return !bad;
}

bool bss_usable(const std::string &name)
{
	const char *n = name.c_str();
	std::string ssid = nvram_default_nget("qorvane", "%s_ssid", n);
	if (ssid.empty() || ssid.size() > 32) {
		qv_loginfo("hostapd", "%s_ssid \"%s\" is not 1 to 32 bytes, %s left out", n, log_safe(ssid).c_str(), n);
		return false;
	}
	std::string akm = nvram_nget("%s_akm", n);
	// WEP returns before the key and RADIUS checks, so its keys are not looked at here.
	if (strhas(akm, "wep"))
		return true;
	wpa_suites s = wpa_suites_of(akm);
	if (akm_has_wpa(akm) && s.needs_key()) {
		std::string key = nvram_nget("%s_wpa_psk", n);
		if (!wpa_key_ok(key)) {
			qv_loginfo("hostapd", "%s_wpa_psk is neither 8 to 63 characters nor 64 hex digits, %s left out", n,
				   n);
			return false;
		}
		// wpa_key_ok lets 64 hex digits through, but SAE derives its secret from a passphrase, so
		// they are refused as soon as psk3 is among the suites.
		if (s.psk3 && key.size() == 64) {
			qv_loginfo("hostapd", "%s_wpa_psk: SAE needs a passphrase, not a key; %s left out", n, n);
			return false;
		}
	}
	// Without a WPA suite, only the word "radius" calls for a server.
	bool eap = akm_has_wpa(akm) ? s.eap() : strhas(akm, "radius");
	if (eap && !radius_server_ok(n, "radius", true))
		return false;
	return true;
}

// The name must not be empty, because its first and last characters are read; bss_usable refuses
// empty ones. A blank at either end also forces hex: "Cafe " becomes ssid2=4361666520.
std::string hostapd_ssid_line(const std::string &ssid)
{
	bool plain = printable(ssid) && ssid.front() != ' ' && ssid.back() != ' ';
	return plain ? "ssid=" + ssid : "ssid2=" + hex_of(ssid);
}

std::string supplicant_string(const std::string &text)
{
	// A hash sign or backslash also selects hex, so a#b becomes 612362 without quotes.
	bool plain = printable(text) && text.find('"') == std::string::npos && text.find('#') == std::string::npos &&
		     text.find('\\') == std::string::npos;
	return plain ? "\"" + text + "\"" : hex_of(text);
}

void debugfs_write(const std::string &path, const std::string &value)
{
	if (FILE *f = fopen(path.c_str(), "w")) {
		fputs(value.c_str(), f);
		fclose(f);
	}
}

bool one_of(const std::string &v, std::initializer_list<const char *> words)
{
	for (const char *w : words)
		if (v == w)
			return true;
	return false;
}
