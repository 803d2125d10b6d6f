// All radios from whatever state they are in to what the settings say:
// tear-down, regulatory domain, each radio, one access-point daemon for all,
// transmit power, the second bridge and the WDS links.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <string>
#include <unistd.h>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/hwaddr.h"
#include "platform/ifaddr.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wireless/values.h"
#include "wireless/wireless.h"

namespace {

// The paths a pattern matches, unsorted as the kernel lists them.
std::vector<std::string> glob_paths(const std::string &pattern)
{
	// No match and a failed read both give an empty list, so callers simply loop zero times.
	std::vector<std::string> paths;
	glob_t g;
	if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
		for (size_t i = 0; i < g.gl_pathc; i++)
			paths.push_back(g.gl_pathv[i]);
	globfree(&g);
	return paths;
}

// `iw reg set 00`, then the country of "wlan0_regdomain".
void set_regdomain()
{
	// A missing setting counts as "UNITED_STATES"; a country name that getIsoName has no code for
	// falls back to "DE" below.
	const char *iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES").c_str());
	eval_va("iw", "reg", "set", "00");
	eval_va("iw", "reg", "set", iso ? iso : "DE");
}

// Rebuilds br1 from one radio's settings. The bridge name is shared by the radios, so when several
// have it enabled, each call replaces the bridge of the call before and the highest-numbered
// radio's address is the one that stays.
void build_br1(int radio)
{
	// Only absent keys get a default; a key that exists, even with an empty value, is kept.
	for (const auto &[key, def] : { std::pair<const char *, const char *>{ "br1_enable", "0" },
					{ "br1_ipaddr", "0.0.0.0" }, { "br1_netmask", "255.255.255.0" } })
		if (!nvram_exists(qv_sprintf("wlan%d_%s", radio, key)))
			nvram_nset(def, "wlan%d_%s", radio, key);
	if (!nvram_nmatch("1", "wlan%d_br1_enable", radio))
		return;
	// The kernel refuses to delete a bridge that is up, hence down first, then delete.
	if (ifexists("br1")) {
		ifconfig("br1", 0, nullptr, nullptr);
		br_del_bridge("br1");
	}
	br_add_bridge("br1");
	br_set_stp_state("br1", getBridgeSTP("br1"));
	br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
	br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
	std::string ip = nvram_nget("wlan%d_br1_ipaddr", radio);
	std::string mask = nvram_nget("wlan%d_br1_netmask", radio);
	if (ip == "0.0.0.0")
		return;
	if (!valid_ipv4(ip) || !valid_netmask(mask)) {
		qv_loginfo("wireless", "wlan%d_br1_ipaddr/netmask \"%s\"/\"%s\" are not an address, br1 left down", radio,
			   log_safe(ip).c_str(), log_safe(mask).c_str());
		return;
	}
	ifconfig("br1", 4163, ip.c_str(), mask.c_str());
	br_set_stp_state("br1", getBridgeSTP("br1"));
}

// Sets up the ten WDS slots of a radio. The slot's enable value picks the role: 1 gives the link
// its own address, 2 makes it a port of br1, 3 a port of the bridge getBridge names. Any other
// value leaves it down.
void wds_links(int radio)
{
	for (int k = 1; k <= 10; k++) {
		// The default is stored even for a slot without an interface, so the key exists for all
		// ten.
		if (!nvram_exists(qv_sprintf("wlan%d_wds%d_enable", radio, k)))
			nvram_nset("0", "wlan%d_wds%d_enable", radio, k);
		std::string wif = nvram_nget("wlan%d_wds%d_if", radio, k);
		if (wif.empty())
			continue;
		if (!valid_ifname(wif)) {
			qv_loginfo("wireless", "wlan%d_wds%d_if \"%s\" is not an interface name, left out", radio, k,
				   log_safe(wif).c_str());
			continue;
		}
		// Down before the enable value is looked at, so a link that is switched off, has a bad
		// address, or asks for br1 while the radio's br1 is disabled ends up down.
		ifconfig(wif.c_str(), 0, nullptr, nullptr);
		int enable = nvram_ngeti("wlan%d_wds%d_enable", radio, k);
		if (enable == 1) {
			std::string ip = nvram_nget("wlan%d_wds%d_ipaddr", radio, k);
			std::string mask = nvram_nget("wlan%d_wds%d_netmask", radio, k);
			if (valid_ipv4(ip) && valid_netmask(mask))
				eval_va("ifconfig", wif, ip, "broadcast", get_broadcast(ip, mask), "netmask", mask, "up");
			else
				qv_loginfo("wireless", "wlan%d_wds%d: \"%s\"/\"%s\" is not an address, %s left down", radio,
					   k, log_safe(ip).c_str(), log_safe(mask).c_str(), wif.c_str());
		} else if (enable == 2 && nvram_nmatch("1", "wlan%d_br1_enable", radio)) {
			// br1 has to exist by now, which is why configurewifi runs build_br1 first.
			eval_va("ifconfig", wif, "up");
			br_add_interface("br1", wif);
		} else if (enable == 3) {
			ifconfig(wif.c_str(), 4163, nullptr, nullptr);
			br_add_interface(getBridge(wif), wif);
		}
	}
}

// The interface leaves whatever bridge it is in and goes down.
void leave_br0(const std::string &ifname)
{
	// Membership is dropped from br0 by name, whereas delete_ath9k_devices asks getBridge for the
	// bridge.
	br_del_interface("br0", ifname);
	eval_va("ifconfig", ifname, "down");
}

// Takes down a radio that is not on mac80211: WDS links first, then the main interface, then the
// virtual ones, and only then are the main and virtual interfaces destroyed. For radio 0 the names
// run wlan0.wds0 to wlan0.wds9 and wlan0.1 to wlan0.9. WDS links are only lowered, not destroyed.
void deconfigure_legacy(int radio)
{
	std::string dev = qv_sprintf("wlan%d", radio);
	for (int k = 0; k < 10; k++) {
		std::string wds = qv_sprintf("%s.wds%d", dev.c_str(), k);
		if (ifexists(wds.c_str()))
			leave_br0(wds);
	}
	if (ifexists(dev.c_str()))
		leave_br0(dev);
	std::vector<std::string> vifs;
	for (int k = 1; k <= 9; k++)
		vifs.push_back(qv_sprintf("%s.%d", dev.c_str(), k));
	for (const std::string &v : vifs)
		if (ifexists(v.c_str()))
			eval_va("ifconfig", v, "down");
	if (ifexists(dev.c_str()))
		eval_va("wlanconfig", dev, "destroy");
	// Existence is asked again here, since the list holds all nine possible names and the main
	// interface has gone in the meantime.
	for (const std::string &v : vifs)
		if (ifexists(v.c_str()))
			eval_va("wlanconfig", v, "destroy");
}

}

void delete_ath9k_devices(const char *phy)
{
	qv_debug(0, "mac80211: start %s", "delete_ath9k_devices");
	std::string pattern = phy ? qv_sprintf("/sys/class/ieee80211/%s/device/net/*", phy)
				  : "/sys/class/ieee80211/phy*/device/net/*";
	// The paths are collected in full before the loop, so deleting interfaces does not disturb a
	// directory walk in progress.
	for (const std::string &path : glob_paths(pattern)) {
		// "/sys/class/ieee80211/phy0/device/net/wlan0.1" gives "wlan0.1".
		std::string ifname = path.substr(path.rfind('/') + 1);
		br_del_interface(getBridge(ifname), ifname);
		eval_va("ifconfig", ifname, "down");
		eval_va("iw", ifname, "del");
	}
	qv_debug(0, "mac80211: leave %s", "delete_ath9k_devices");
}

// Removes every interface found under the radio's phy, not just the main one, along with the
// radio's two generated daemon files. The phy number is looked up because it need not equal the
// radio number.
void deconfigure_single_ath9k(int radio)
{
	qv_debug(0, "mac80211: start %s", "deconfigure_single_ath9k");
	int phy = get_ath9k_phy_idx(radio);
	fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", phy, radio);
	unlink(qv_sprintf("/tmp/wlan%d_hostap.conf", radio).c_str());
	unlink(qv_sprintf("/tmp/wlan%d_wpa_supplicant.conf", radio).c_str());
	delete_ath9k_devices(qv_sprintf("phy%d", phy).c_str());
	qv_debug(0, "mac80211: leave %s", "deconfigure_single_ath9k");
}

void deconfigurewifi()
{
	// The daemons stop before the interfaces they work on are taken away.
	stop_process("wrt-radauth", "Radius daemon");
	stop_process("hostapd", "hostapd daemon");
	stop_process("wpa_supplicant", "wpa_supplicant daemon");
	for (const std::string &p : glob_paths("/var/run/ath*"))
		unlink(p.c_str());
	int count = getdevicecount();
	for (int radio = 0; radio < count; radio++) {
		std::string dev = qv_sprintf("wlan%d", radio);
		// Only the first two radios have LEDs handled here.
		if (radio == 0) {
			led_control(17, 1);
			led_control(11, 1);
		} else if (radio == 1) {
			led_control(18, 1);
			led_control(12, 1);
		}
		if (is_mac80211(dev.c_str()))
			deconfigure_single_ath9k(radio);
		else
			deconfigure_legacy(radio);
		unlink(qv_sprintf("/tmp/wlan%d_configured", radio).c_str());
	}
}

void configurewifi()
{
	start_wifi_drivers();
	std::string sfe = nvram_safe_get("sfe");
	// Only "3" and "5" switch the redirect on; an unset or other value writes 0.
	debugfs_write("/proc/sys/dev/nss/general/redirect", sfe == "3" || sfe == "5" ? "1\n" : "0\n");
	deconfigurewifi();
	int count = getdevicecount();
	bool mac80211 = false;
	for (int radio = 0; radio < count && !mac80211; radio++)
		mac80211 = is_mac80211(qv_sprintf("wlan%d", radio).c_str());
	if (mac80211)
		set_regdomain();

	hostapd_list confs;
	// Radios are configured from the highest number down to wlan0, each adding its access-point
	// file to confs, so the daemon can be launched once with the whole list. With no access point
	// the list stays empty and no daemon starts.
	for (int radio = count - 1; radio >= 0; radio--) {
		unlink(qv_sprintf("/tmp/wlan%d_configured", radio).c_str());
		configure_single_ath9k(radio, confs);
	}
	if (!confs.empty())
		launch_hostapd(confs, nullptr);
	if (mac80211)
		set_regdomain();
	// iw takes the power in hundredths of a dBm: the default of 16 becomes 1600.
	for (int radio = 0; radio < count; radio++)
		eval_va("iw", "phy", qv_sprintf("phy%d", radio), "set", "txpower", "fixed",
			std::to_string(nvram_default_ngeti(16, "wlan%d_txpwrdbm", radio) * 100));
	killall("roaming_daemon", SIGKILL);
	// Every br1 build comes before the first WDS link: a build deletes an existing br1, and would
	// drop ports already added to it.
	for (int radio = 0; radio < count; radio++)
		build_br1(radio);
	for (int radio = 0; radio < count; radio++)
		wds_links(radio);
	// An unreadable address leaves the stored wl0_hwaddr as it was.
	std::string mac = get_hwaddr("wlan0");
	if (!mac.empty())
		nvram_set("wl0_hwaddr", mac);
	set_lan_hwaddr(nvram_safe_get("lan_ifname"));
	// The LED reset is the board's own service, absent from most tables:
	// its refusal is no news.
	eval_va_silence("startservice", "resetleds", "-f");
	for (const char *phy : { "phy0", "phy1", "phy2" })
		debugfs_write(qv_sprintf("/sys/kernel/debug/ieee80211/%s/ath11k/ext_rx_stats", phy), "1\n");
}

// The first radio whose main interface runs in one of the modes, "" when none.
static std::string radio_in_mode(std::initializer_list<const char *> modes)
{
	int count = getdevicecount();
	for (int radio = 0; radio < count; radio++) {
		// A disabled radio is passed over even when its mode would match.
		if (nvram_nmatch("disabled", "wlan%d_net_mode", radio))
			continue;
		std::string mode = nvram_nget("wlan%d_mode", radio);
		for (const char *m : modes)
			if (mode == m)
				return qv_sprintf("wlan%d", radio);
	}
	return "";
}

std::string getSTA()
{
	return radio_in_mode({ "sta", "apsta" });
}

std::string getWET()
{
	return radio_in_mode({ "wet", "apstawet" });
}

std::string get_wdev()
{
	// One device or several, the answer is wlan0; only a count of zero gives "".
	return getdevicecount() > 0 ? "wlan0" : "";
}
