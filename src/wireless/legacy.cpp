// Radios that mac80211 does not drive: their interfaces are created with
// wlanconfig on the radio device, tuned with iwpriv and iwconfig and with
// the files of /proc/sys/dev/<device>/, and each access point gets its own
// hostapd.
#include "wireless/legacy.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifinfo.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "wireless/wireless.h"

namespace {

// The largest need of virtual interfaces of the radios configured in this
// run.
int max_vaps;

using words = std::vector<std::string>;

template <class... A> void iwpriv(const std::string &ifname, const A &...args)
{
	eval_va("iwpriv", ifname, args...);
}

template <class... A> void iwconfig(const std::string &ifname, const A &...args)
{
	eval_va("iwconfig", ifname, args...);
}

template <class... A> void ifconfig_cmd(const std::string &ifname, const A &...args)
{
	eval_va("ifconfig", ifname, args...);
}

// Settings are named "<if>_<name>", such as wlan0_mode. Passing a default selects the lookup that
// takes one; without it the plain lookup is used.
std::string get(const std::string &ifname, const char *name, const char *def = nullptr)
{
	std::string key = ifname + "_" + name;
	return def ? nvram_default_get(key, def) : nvram_safe_get(key);
}

// The default travels as text through the same lookup as the setting. Text that does not begin
// with a number comes out as 0, not as the default.
int geti(const std::string &ifname, const char *name, int def)
{
	return atoi(get(ifname, name, std::to_string(def).c_str()).c_str());
}

// Settings that reach a command as one of its values are checked for their
// kind; one that is not of it leaves its command out, with a log line.
bool numeric(const std::string &key, const std::string &v)
{
	// The range is that of a signed 32-bit integer. Only the check parses the number; callers go
	// on to pass the original text.
	if (number_value(v, -2147483648LL, 2147483647LL))
		return true;
	qv_loginfo("wireless", "%s \"%s\" is not a number, left out", key.c_str(), log_safe(v).c_str());
	return false;
}

// iwpriv IF PARAM <the number of setting IF_NAME, its default stored>
void iwpriv_setting(const std::string &ifname, const char *param, const char *name, const char *def)
{
	std::string v = get(ifname, name, def);
	if (numeric(ifname + "_" + name, v))
		iwpriv(ifname, param, v);
}

// The interfaces of a list that can be interfaces; the others are logged.
words interfaces(const std::string &list, size_t size)
{
	words out;
	for (const std::string &w : word_list(list, size))
		if (valid_ifname(w))
			out.push_back(w);
		else
			qv_loginfo("wireless", "\"%s\" is not an interface name, left out", log_safe(w).c_str());
	return out;
}

// These modes join another access point: they are created with wlanmode "sta" and get a supplicant
// where the others get access point security.
bool is_station(const std::string &mode)
{
	return mode == "sta" || mode == "wet" || mode == "wdssta" || mode == "wdssta_mtik";
}

bool is_wds(const std::string &mode)
{
	return mode == "wdssta" || mode == "wdsap" || mode == "wdssta_mtik";
}

// Words of "<if>_mode" for wlanconfig's wlanmode.
words vif_mode_words(const std::string &mode)
{
	if (is_station(mode))
		return { "sta", "nosbeacon" };
	if (mode == "ap" || mode == "wdsap")
		return { "ap" };
	// What is neither a station nor an access point, "infra" included, is created as ad hoc.
	return { "adhoc", "nosbeacon" };
}

// The mode words must come last, straight after "wlanmode", as separate arguments.
void create(const std::string &ifname, const std::string &dev, const words &mode)
{
	std::vector<std::string> argv { "wlanconfig", ifname, "create", "wlandev", dev, "wlanmode" };
	argv.insert(argv.end(), mode.begin(), mode.end());
	eval_argv(argv, false, false);
}

void store_hwaddr(const std::string &ifname, const std::string &key)
{
	char mac[32] = "";
	read_hwaddr(ifname.c_str(), mac);
	nvram_set(key, mac);
}

// One step for each 5 of the setting, with the sign turned round: 10 gives "-2" and -15 gives "3".
// A value not listed, such as 7, gives no shift.
const char *chanshift(int mhz)
{
	switch (mhz) {
	case 15: return "-3";
	case 10: return "-2";
	case 5: return "-1";
	case -5: return "1";
	case -10: return "2";
	case -15: return "3";
	}
	return "0";
}

// Takes the channel of radio n whatever interface is given, because the virtual interfaces share
// the radio's channel. The setting is a frequency in MHz, so 2437 becomes "freq 2437M", and 0
// leaves the choice to the driver.
void set_channel(const std::string &ifname, int n)
{
	std::string ch = nvram_default_nget("0", "wlan%d_channel", n);
	if (ch == "0")
		iwconfig(ifname, "channel", "0");
	else if (numeric(qv_sprintf("wlan%d_channel", n), ch))
		iwconfig(ifname, "freq", ch + "M");
}

// MTU and queue length are set in any case. The "up" belongs to the address command, so an invalid
// address or netmask also means the interface is not brought up here.
void address_config(const std::string &ifname)
{
	ifconfig_cmd(ifname, "mtu", getMTU(ifname));
	ifconfig_cmd(ifname, "txqueuelen", getTXQ(ifname));
	std::string ip = get(ifname, "ipaddr"), mask = get(ifname, "netmask");
	if (valid_ipv4(ip) && valid_netmask(mask))
		ifconfig_cmd(ifname, ip, "netmask", mask, "up");
	else
		qv_loginfo("wireless", "%s: address \"%s\" netmask \"%s\" left out", ifname.c_str(), log_safe(ip).c_str(),
			   log_safe(mask).c_str());
}

bool bridged(const std::string &ifname)
{
	return get(ifname, "bridged", "1") == "1";
}

void bridge_port(const std::string &ifname)
{
	// A bridge port carries no address of its own; the zero address removes one left from an
	// earlier setup.
	ifconfig_cmd(ifname, "0.0.0.0", "up");
	br_add_interface(getBridge(ifname), ifname);
}

// A virtual interface but a station's: a port of its bridge, or its own
// address.
void vif_up(const std::string &ifname)
{
	// Only plain "sta" is skipped. The other station modes go on to the bridge or to an address.
	if (get(ifname, "mode", "ap") == "sta")
		return;
	if (bridged(ifname))
		bridge_port(ifname);
	else
		address_config(ifname);
}

void iwpriv_wmm(const std::string &ifname)
{
	// Polling mode forces WMM on and ignores the interface's own wmm setting.
	if (get(ifname, "pollingmode") == "1")
		iwpriv(ifname, "wmm", "1");
	else
		iwpriv_setting(ifname, "wmm", "wmm", "0");
}

void security(const std::string &ifname, const std::string &mode)
{
	if (is_station(mode))
		start_legacy_supplicant(ifname.c_str(), nullptr);
	else
		setup_legacy_ap_security(ifname.c_str());
}

}

// Hex keys of 10, 26 or 32 digits go out bare; text keys of 5, 13 or 16 characters go out in
// quotes. Thus 0123456789 stays as it is, while abcde becomes "abcde" with its quotes. Quotes and
// line breaks are refused in text keys because they would end the string or the line in hostapd's
// file.
std::string wep_key_text(const std::string &key)
{
	size_t n = key.size();
	if ((n == 10 || n == 26 || n == 32) && key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
		return key;
	if ((n == 5 || n == 13 || n == 16) && key.find_first_of("\"\n\r") == std::string::npos)
		return "\"" + key + "\"";
	return "";
}

// The WEP key lines, "wep_key<i>=" from the keys 1..4 of the interface.
void write_wep_keys(conf_file &f, const std::string &x)
{
	// Settings count the keys from 1 and hostapd from 0, so key1 is written as wep_key0. An unset
	// key is skipped silently; a malformed one is logged by number only, so that the key does not
	// reach the log.
	for (int i = 1; i <= 4; i++) {
		std::string key = nvram_nget("%s_key%d", x.c_str(), i);
		if (key.empty())
			continue;
		std::string text = wep_key_text(key);
		if (text.empty())
			qv_loginfo("wireless", "WEP key %d of %s left out: not a WEP key", i, x.c_str());
		else
			f.line("wep_key%d=%s\n", i - 1, text.c_str());
	}
}

// These files belong to the radio device, such as wifi0, not to an interface such as wlan0.
void set_wifi_proc_param(const char *dev, const char *param, long value)
{
	std::string text = std::to_string(value);
	writevaproc(text.c_str(), "/proc/sys/dev/%s/%s", dev, param);
}

// Reads the settings of sif and applies them to tif, so that a virtual interface can be given its
// radio's mode. The two may be the same. An unknown net_mode sends no mode command.
void set_legacy_net_mode(const char *sif, const char *tif)
{
	std::string s = sif, t = tif;
	std::string mode = get(s, "net_mode", "mixed");
	// Turned off before the mode changes, and set again below only when the channel width is not
	// 40.
	iwpriv(t, "xr", "0");
	if (mode == "mixed")
		iwpriv(t, "mode", "0");
	else if (mode == "b-only")
		iwpriv(t, "mode", "2");
	else if (mode == "g-only") {
		iwpriv(t, "mode", "3");
		iwpriv(t, "pureg", "1");
	} else if (mode == "ng-only")
		iwpriv(t, "mode", "7");
	else if (mode == "na-only")
		iwpriv(t, "mode", "6");
	else if (mode == "bg-mixed")
		iwpriv(t, "mode", "3");
	else if (mode == "a-only")
		iwpriv(t, "mode", "1");
	std::string bw = get(s, "channelbw");
	// At width 40 the mode chosen above is replaced for two settings: g-only goes from 3 to 6 and
	// a-only from 1 to 5.
	if (bw == "40") {
		if (mode == "g-only")
			iwpriv(t, "mode", "6");
		else if (mode == "a-only")
			iwpriv(t, "mode", "5");
	} else {
		iwpriv(t, "xr", get(s, "xr") == "1" ? "1" : "0");
	}
	iwpriv(t, "ff", get(s, "ff") == "1" ? "1" : "0");
}

void set_scanlist(const char *ifname)
{
	std::string i = ifname;
	// The list is emptied first, so channels dropped from the setting do not linger. A setting of
	// "2412 2437" then sends "+2412" and "+2437".
	iwpriv(i, "setscanlist", "-ALL");
	std::string list = get(i, "scanlist", "default");
	if (list.empty() || list == "default") {
		iwpriv(i, "setscanlist", "+ALL");
		return;
	}
	for (const std::string &w : word_list(list, 32))
		iwpriv(i, "setscanlist", "+" + w);
}

// An RTS value that is not a number leaves the threshold as it was, and an unknown protection word
// sends no protmode command.
void set_rts_protmode(const char *ifname)
{
	std::string i = ifname;
	std::string prot = get(i, "protmode", "None"), rts = get(i, "rts", "0"), value = get(i, "rtsvalue", "500");
	if (rts == "1") {
		if (numeric(i + "_rtsvalue", value))
			iwconfig(i, "rts", value);
	}
	else
		iwconfig(i, "rts", "off");
	if (prot == "None")
		iwpriv(i, "protmode", "0");
	else if (prot == "CTS")
		iwpriv(i, "protmode", "1");
	else if (prot == "RTS/CTS")
		iwpriv(i, "protmode", "2");
}

// A rate in Mbit/s: digits, and at most one decimal point among them.
static bool rate_text(const std::string &key, const std::string &v)
{
	// Accepts "54" and "5.5", refuses ".5" and "5.5.1". The atoi tests in set_rate_limits look
	// only at leading digits and would let "54abc" through, so this decides what reaches the
	// command.
	size_t dot = v.find('.');
	bool ok = !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos && v[0] != '.'
		  && (dot == std::string::npos || v.find('.', dot + 1) == std::string::npos);
	if (!ok)
		qv_loginfo("wireless", "%s \"%s\" is not a rate, left out", key.c_str(), log_safe(v).c_str());
	return ok;
}

// Limits come from the settings of sif and are applied to tif, which is how the interface that
// carries the WDS links gets the radio's limits.
void set_rate_limits(const char *sif, const char *tif)
{
	std::string s = sif, t = tif;
	std::string minrate = get(s, "minrate", "0"), maxrate = get(s, "maxrate", "0");
	std::string mode = get(s, "net_mode", "mixed"), bw = get(s, "channelbw");
	double min = atof(minrate.c_str());
	// Comparing doubles with == is exact here, since the halves in this list have exact binary
	// forms and atof yields the same values.
	bool low = min == 27 || min == 1.5 || min == 2 || min == 3 || min == 4.5 || min == 9 || min == 13.5;
	// Some minimum rates are not accepted together with the channel width. With width 10 a minimum
	// of 54 is over 27, so it is reset; with width 20 only the listed low rates are, and only
	// while xr is "0".
	bool reset = (bw == "20" && get(s, "xr") == "0" && low) || (bw == "40" && low)
		     || (bw == "10" && (min > 27 || min == 1.5 || min == 2 || min == 13.5)) || (bw == "5" && min > 13.5)
		     || (bw == "2" && min > 6.75);
	// The reset is stored as well as used, so the setting itself changes. The local copy becomes
	// "0" too, which keeps the minrate command below from being sent.
	if (reset) {
		nvram_set(s + "_minrate", "0");
		minrate = "0";
	}
	if (mode == "b-only")
		iwconfig(t, "rate", "11M", "auto");
	// Zero means no limit, and no command is sent for it.
	if (atoi(maxrate.c_str()) > 0 && rate_text(s + "_maxrate", maxrate))
		iwpriv(t, "maxrate", maxrate);
	if (atoi(minrate.c_str()) > 0 && rate_text(s + "_minrate", minrate))
		iwpriv(t, "minrate", minrate);
}

void set_mac_filter(const char *ifname)
{
	std::string i = ifname;
	// Command 3 flushes the driver's address list. Without it a second run, as from start_vifs,
	// would keep addresses since removed from the setting.
	iwpriv(i, "maccmd", "3");
	std::string mode = get(i, "macmode");
	const char *cmd = mode == "deny" ? "2" : mode == "allow" ? "1" : nullptr;
	if (!cmd)
		return;
	// 1 admits only the listed addresses and 2 refuses them. With another macmode the function has
	// already returned, leaving the list empty.
	iwpriv(i, "maccmd", cmd);
	for (const std::string &mac : word_list(get(i, "maclist"), 32))
		if (valid_mac(mac))
			iwpriv(i, "addmac", mac);
		else
			qv_loginfo("wireless", "%s_maclist: \"%s\" is not a MAC address, left out", i.c_str(), log_safe(mac).c_str());
}

int is_bond_member(const char *ifname)
{
	// Field 0 of an entry is the bond and field 1 its member interface. An entry lacking either
	// ends the search with 0.
	for (const std::string &entry : word_list(nvram_safe_get("bondings"), 256)) {
		auto bond = getentrybyidx(entry, 0), member = getentrybyidx(entry, 1);
		if (!bond || !member)
			return 0;
		if (*member == ifname)
			return 1;
	}
	return 0;
}

// Tries WEP, then the WPA family, then RADIUS MAC authentication, and starts at most one daemon.
// 8021X returns before any of this, and an akm matching none of them turns encryption off.
void setup_legacy_ap_security(const char *ifname)
{
	std::string x = ifname;
	std::string akm = get(x, "akm");
	if (akm == "8021X")
		return;
	insmod("crypto_hash crypto_null aead ctr ccm cmac");
	std::string path = "/tmp/" + x + "_hostap.conf";
	const hostapd_list confs { path };
	if (nvhas(x + "_akm", "wep")) {
		// Only the first five characters are compared, so a virtual interface such as wlan0.1
		// lights the LED of its radio.
		if (!x.compare(0, 5, "wlan0"))
			led_control(LED_SEC0, LED_ON);
		else if (!x.compare(0, 5, "wlan1"))
			led_control(LED_SEC1, LED_ON);
		{
			// Mode 0600, because the file holds the keys. The inner block destroys the conf_file
			// object before hostapd is launched on the path.
			conf_file f(path.c_str(), 0600);
			if (!f)
				return;
			f.line("interface=%s\n", x.c_str());
			if (get(x, "bridged") == "1")
				f.line("bridge=%s\n", getBridge(x).c_str());
			f.line("driver=%s\n", "madwifi");
			f.raw("logger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\nlogger_stdout_level=2\ndebug=0\n");
			std::string auth = get(x, "authmode");
			f.raw(auth == "shared" ? "auth_algs=2\n" : auth == "auto" ? "auth_algs=3\n" : "auth_algs=1\n");
			write_wep_keys(f, x);
			f.line("wep_default_key=%d\n", atoi(get(x, "key").c_str()) - 1);
		}
		launch_hostapd(confs, x.c_str());
		return;
	}
	static const char *const wpa_words[] = { "psk2", "psk2-sha256", "psk", "psk3", "wpa", "wpa2",
						 "wpa2-sha256", "wpa2-sha384", "wpa3", "wpa3-192", "wpa3-128" };
	// The words only decide whether a WPA section is needed. The first match writes the file and
	// returns, so an akm naming both psk and psk2 still gets one hostapd.
	for (const char *w : wpa_words) {
		if (!nvhas(x + "_akm", w))
			continue;
		{
			conf_file f(path.c_str(), 0600);
			if (!f)
				return;
			f.line("interface=%s\n", x.c_str());
			f.line("driver=%s\n", "madwifi");
			write_wpa_section(f, x, 1);
			f.raw("\n");
			// The user's own hostapd lines go last, after the generated ones.
			std::string extra = get(x, "config");
			if (!extra.empty())
				f.raw(extra);
		}
		launch_hostapd(confs, x.c_str());
		return;
	}
	if (akm == "radius") {
		std::vector<std::string> argv { "wrt-radauth" };
		std::string type = get(x, "radmactype");
		if (type == "0" || type.empty())
			argv.push_back("-n1");
		else if (type == "1")
			argv.push_back("-n2");
		else if (type == "2")
			argv.push_back("-n3");
		argv.push_back(x);
		std::string ip = get(x, "radius_ipaddr"), port = get(x, "radius_port"), key = get(x, "radius_key");
		// The three values become separate arguments of the daemon. A key with a leading dash is
		// refused because it would be read as an option.
		if (!valid_ipv4(ip) || !valid_port(port) || !valid_word(key) || key[0] == '-') {
			qv_loginfo("wireless", "%s: the RADIUS server's address, port or key is not one, wrt-radauth not started", x.c_str());
			return;
		}
		argv.insert(argv.end(), { ip, port, key });
		argv.insert(argv.end(), { "1", "1", "0" });
		// These pointers refer to the strings in argv, which must not change or go away until the
		// call has been made.
		std::vector<const char *> args;
		for (const std::string &a : argv)
			args.push_back(a.c_str());
		args.push_back(nullptr);
		pid_t pid;
		_evalpid(args.data(), nullptr, 0, &pid);
		return;
	}
	iwconfig(x, "key", "off");
}

// Configures radio n from its settings: device parameters, interfaces, driver parameters,
// addresses, security and last the WDS links. The order matters, since each command needs the
// interface that an earlier step created.
void configure_legacy_radio(int n)
{
	std::string dev = qv_sprintf("wifi%d", n), wif = qv_sprintf("wlan%d", n);
	// The maximum restarts with radio 0 and grows from there, so the radios have to be configured
	// in ascending order, beginning with 0.
	if (n == 0)
		max_vaps = 0;
	// Rewrites the stored mode, and must do so before the mode is read further down.
	if (iscpe() && nvram_nmatch("ap", "wlan%d_mode", n))
		nvram_nset("sta", "wlan%d_mode", n);
	if (get(wif, "net_mode", "mixed") == "disabled") {
		// The marker file is left for a disabled radio too, so it tells that the radio was dealt
		// with, not that it is on.
		sysprintf("touch /tmp/wlan%d_configured", n);
		return;
	}
	set_wifi_proc_param(dev.c_str(), "pollingmode", geti(wif, "pollingmode", 0));
	words vifs = interfaces(nvram_nget("wlan%d_vifs", n), 80);
	// One more than the virtual interfaces, for the radio's own, and at least 4. Two virtual
	// interfaces give 4 and five give 6; a later radio without any is then also given 6.
	int need = (int)vifs.size() + 1 < 4 ? 4 : (int)vifs.size() + 1;
	if (need > max_vaps)
		max_vaps = need;
	set_wifi_proc_param(dev.c_str(), "maxvaps", max_vaps);

	std::string mode = nvram_default_nget("ap", "wlan%d_mode", n);
	// Becomes the first interface created on the radio, and the WDS links are added to it later.
	// An access point creates its own interface first; in other modes the virtual ones come first,
	// so a station with virtual interface wlan0.1 has wlan0.1 as primary.
	std::string primary;
	if (mode == "ap" || mode == "wdsap") {
		create(wif, dev, { "ap" });
		primary = wif;
	}
	for (const std::string &v : vifs) {
		create(v, dev, vif_mode_words(get(v, "mode", "ap")));
		store_hwaddr(v, v + "_hwaddr");
		if (primary.empty())
			primary = v;
	}
	if (mode != "ap" && mode != "wdsap") {
		// A station alone on the radio is created plainly. Beside virtual interfaces it gets
		// "nosbeacon", which keeps it off the hardware beacon timers that access points on the
		// same radio need.
		if (is_station(mode))
			create(wif, dev, vifs.empty() ? words { "sta" } : words { "sta", "nosbeacon" });
		else
			create(wif, dev, { "adhoc", "nosbeacon" });
		if (primary.empty())
			primary = wif;
	}
	if (primary.size() > 31)
		primary.resize(31);

	// Both calls read the radio's settings. Of the virtual interfaces only the first created is
	// given the mode this way.
	auto net_modes = [&] {
		if (!vifs.empty())
			set_legacy_net_mode(wif.c_str(), vifs[0].c_str());
		set_legacy_net_mode(wif.c_str(), wif.c_str());
	};
	net_modes();
	iwpriv_setting(wif, "bintval", "bcn", "100");
	iwpriv_setting(wif, "dtim_period", "dtim", "2");
	iwpriv_wmm(wif);
	iwpriv_setting(wif, "doth", "doth", "0");
	set_scanlist(wif.c_str());
	net_modes();
	set_rts_protmode(wif.c_str());
	store_hwaddr(wif, qv_sprintf("wlan%d_hwaddr", n));

	int distance = nvram_default_ngeti(500, "wlan%d_distance", n);
	// Polling mode uses a fixed large distance and leaves dynack_count alone. A positive distance,
	// 500 by default, switches the dynamic adjustment off before it is written; zero or less
	// writes the large distance as the starting point and then switches the adjustment on.
	if (get(wif, "pollingmode") == "1") {
		set_wifi_proc_param(dev.c_str(), "distance", 100000);
	} else if (distance > 0) {
		set_wifi_proc_param(dev.c_str(), "dynack_count", 0);
		set_wifi_proc_param(dev.c_str(), "distance", distance);
	} else {
		set_wifi_proc_param(dev.c_str(), "distance", 100000);
		set_wifi_proc_param(dev.c_str(), "dynack_count", 20);
	}
	set_wifi_proc_param(dev.c_str(), "csma", geti(wif, "csma", 1));
	set_wifi_proc_param(dev.c_str(), "intmit", geti(wif, "intmit", -1));
	int immunity = geti(wif, "noise_immunity", 4);
	// A negative setting falls back to the default of 4.
	set_wifi_proc_param(dev.c_str(), "noise_immunity", immunity < 0 ? 4 : immunity);
	set_wifi_proc_param(dev.c_str(), "ofdm_weak_det", geti(wif, "ofdm_weak_det", 1));
	if (isEMP(wif.c_str()) && get(wif, "cardtype") == "1")
		set_wifi_proc_param(dev.c_str(), "powerfix", 7);
	set_wifi_proc_param(dev.c_str(), "diversity", nvram_default_ngeti(0, "wlan%d_diversity", n));
	set_wifi_proc_param(dev.c_str(), "rxantenna", nvram_default_ngeti(1, "wlan%d_rxantenna", n));
	set_wifi_proc_param(dev.c_str(), "txantenna", nvram_default_ngeti(1, "wlan%d_txantenna", n));
	iwpriv_setting(wif, "maxassoc", "maxassoc", "256");
	const char *shift = chanshift(atoi(get(wif, "chanshift", "0").c_str()));
	iwpriv(wif, "channelshift", shift);
	if (is_wds(mode))
		iwpriv(wif, "wds", "1");
	iwpriv(wif, "wdssep", mode == "wdsap" ? "1" : "0");

	// A virtual interface whose net_mode is disabled misses this round of parameters only. It has
	// been created already, and the later loops still give it a MAC filter, an address or bridge,
	// and security.
	for (const std::string &v : vifs) {
		if (get(v, "net_mode") == "disabled")
			continue;
		std::string vmode = get(v, "mode", "ap");
		iwpriv_setting(v, "maxassoc", "maxassoc", "256");
		iwpriv(v, "channelshift", shift);
		set_scanlist(wif.c_str());
		set_rts_protmode(v.c_str());
		iwpriv(v, "bgscan", "0");
		// A station finds its channel by scanning for its access point, so none is set for it.
		if (!is_station(vmode))
			set_channel(v, n);
		// The "--" makes iwconfig take the next word as a name, even when the SSID is one of its
		// keywords such as "any" or "off".
		iwconfig(v, "essid", "--", get(v, "ssid", "qorvane_vap"));
		iwpriv_setting(v, "hide_ssid", "closed", "0");
		iwpriv_wmm(v);
		// The setting and the driver's parameter are opposites: isolating clients means turning
		// off the bridging between them.
		if (get(v, "ap_isolate") == "1")
			iwpriv(v, "ap_bridge", "0");
		if (is_wds(vmode))
			iwpriv(v, "wds", "1");
		iwpriv(v, "addmtikie", "1");
		// Separation is for WDS access points, but is turned off for a member of a bond.
		iwpriv(v, "wdssep", vmode == "wdsap" && !is_bond_member(v.c_str()) ? "1" : "0");
	}
	iwpriv(wif, "addmtikie", "1");
	if (get(wif, "ap_isolate") == "1")
		iwpriv(wif, "ap_bridge", "0");
	std::string cellid = nvram_nget("wlan%d_cellid", n);
	// Only infra mode uses a fixed cell address; in other modes the setting is ignored.
	if (mode == "infra" && !cellid.empty()) {
		if (valid_mac(cellid))
			iwconfig(wif, "ap", cellid);
		else
			qv_loginfo("wireless", "wlan%d_cellid \"%s\" is not a MAC address, left out", n, log_safe(cellid).c_str());
	}
	std::string ssid = nvram_default_nget("qorvane", "wlan%d_ssid", n);
	iwconfig(wif, "essid", "--", ssid);
	iwpriv_setting(wif, "hide_ssid", "closed", "0");
	iwpriv(wif, "bgscan", "0");
	iwpriv(wif, "shpreamble", get(wif, "preamble", "1") == "1" ? "1" : "0");
	if (is_station(mode) || mode == "infra")
		iwconfig(wif, "essid", "--", ssid);
	iwconfig(wif, "txpower", qv_sprintf("%ddBm", nvram_default_ngeti(16, "wlan%d_txpwrdbm", n)));
	set_rate_limits(wif.c_str(), wif.c_str());
	set_legacy_net_mode(wif.c_str(), wif.c_str());
	set_mac_filter(wif.c_str());
	for (const std::string &v : vifs)
		set_mac_filter(v.c_str());
	if (!is_station(mode))
		set_channel(wif, n);
	iwpriv_setting(wif, "inact_tick", "inact_tick", "15");
	iwpriv_setting(wif, "inact", "inact", "300");

	// Only these two modes are kept from becoming a bridge port here. A bridged "sta" is not
	// brought up at this point, while "wet" is brought up without an address first. WDS stations
	// take the branches below, like access points.
	if (mode == "sta" || mode == "wet") {
		if (mode == "wet")
			ifconfig_cmd(wif, "0.0.0.0", "up");
		if (!bridged(wif))
			address_config(wif);
	} else if (bridged(wif)) {
		bridge_port(wif);
		ifconfig_cmd(wif, "0.0.0.0", "up");
	} else {
		address_config(wif);
	}
	for (const std::string &v : vifs) {
		iwpriv_setting(v, "inact_tick", "inact_tick", "15");
		iwpriv_setting(v, "inact", "inact", "300");
		vif_up(v);
	}
	// Follows the address and bridge setup, so the daemons start on interfaces that are already
	// configured.
	security(wif, mode);
	for (const std::string &v : vifs)
		security(v, get(v, "mode", "ap"));

	// Gives the peer's address when link k is complete, enabled and valid, and an empty string
	// when it is to be skipped. The interface name comes back through the reference even for a
	// skipped link, so callers must test the returned address.
	auto wds_link = [&](int k, std::string &ifname) {
		ifname = nvram_nget("%s_wds%d_if", wif.c_str(), k);
		std::string mac = nvram_nget("%s_wds%d_hwaddr", wif.c_str(), k);
		if (ifname.empty() || mac.empty() || nvram_ngeti("%s_wds%d_enable", wif.c_str(), k) == 0)
			return std::string();
		if (!valid_mac(mac) || !valid_ifname(ifname)) {
			qv_loginfo("wireless", "WDS link %d of %s skipped: bad interface or address", k, wif.c_str());
			return std::string();
		}
		return mac;
	};
	// The first pass adds the peers to the primary interface, applying the radio's rate limits to
	// it after each one. Only when all are added does the second pass bring up the link
	// interfaces, from the highest number down.
	for (int k = 1; k <= 10; k++) {
		std::string ifname, mac = wds_link(k, ifname);
		if (mac.empty())
			continue;
		iwpriv(primary, "wds_add", mac);
		set_rate_limits(wif.c_str(), primary.c_str());
	}
	for (int k = 10; k >= 1; k--) {
		std::string ifname;
		if (!wds_link(k, ifname).empty())
			ifconfig_cmd(ifname, "0.0.0.0", "up");
	}
	// Infra mode takes the interface down for a second and up again once all its settings are in
	// place.
	if (mode == "infra") {
		ifconfig_cmd(wif, "0.0.0.0", "down");
		sleep(1);
		ifconfig_cmd(wif, "0.0.0.0", "up");
	}
	sysprintf("touch /tmp/wlan%d_configured", n);
}

// Creates nothing: the interfaces must already exist from configure_legacy_radio. The filter is
// loaded before an interface comes up, so that it holds from the first client on.
int start_vifs()
{
	int count = getdevicecount();
	for (int n = 0; n < count; n++)
		for (const std::string &v : interfaces(nvram_nget("wlan%d_vifs", n), 80)) {
			set_mac_filter(v.c_str());
			vif_up(v);
		}
	return 0;
}

// Takes the interfaces down without destroying them or removing them from their bridges, so
// start_vifs can bring them up again.
int stop_vifs()
{
	int count = getdevicecount();
	for (int n = 0; n < count; n++)
		for (const std::string &v : interfaces(nvram_nget("wlan%d_vifs", n), 80))
			ifconfig_cmd(v, "down");
	return 0;
}
