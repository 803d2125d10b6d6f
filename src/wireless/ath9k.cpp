// One mac80211 radio from the settings: its interfaces in their modes, the
// daemons' files, the supplicants, bridging or addresses, WDS links.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/placeholder.h"
#include "wireless/values.h"
#include "wireless/legacy.h"
#include "wireless/wireless.h"

namespace {

bool station_like(const std::string &mode)
{
	return one_of(mode, { "sta", "wdssta", "wdssta_mtik", "infra", "mesh", "tdma", "wet" });
}

bool managed_ap(const std::string &mode)
{
	return one_of(mode, { "ap", "wdsap", "apup" });
}

bool psk_akm(const std::string &ifname)
{
	std::string akm = nvram_default_nget("disabled", "%s_akm", ifname.c_str());
	return strhas(akm, "psk") || strhas(akm, "psk2") || strhas(akm, "psk3");
}

void radio_led(int radio, int action)
{
	if (radio == 0)
		led_control(11, action);
	else if (radio == 1)
		led_control(12, action);
}

void frame_compression(const std::string &ifname)
{
	static const char *const algorithm[] = { nullptr, "lzo", "lzma", "lz4", "zstd" };
	std::string th = nvram_default_nget("512", "%s_fc_th", ifname.c_str());
	int fc = nvram_default_ngeti(0, "%s_fc", ifname.c_str());
	if (fc >= 1 && fc <= 4)
		eval_va_silence("iw", "dev", ifname, "set", "compr", algorithm[fc], th);
	else
		eval_va_silence("iw", "dev", ifname, "set", "compr", "off");
}

// ifconfig; quiet for a virtual interface, which hostapd may create only
// later.
template <class... A> void ifconfig_cmd(bool quiet, const A &...args)
{
	eval_argv({ "ifconfig", std::string(args)... }, false, quiet);
}

// The interface's own address.
void address_config(const std::string &ifname, bool quiet = false)
{
	std::string ip = nvram_nget("%s_ipaddr", ifname.c_str());
	std::string mask = nvram_nget("%s_netmask", ifname.c_str());
	ifconfig_cmd(quiet, ifname, "mtu", getMTU(ifname));
	ifconfig_cmd(quiet, ifname, "txqueuelen", getTXQ(ifname));
	if (valid_ipv4(ip) && valid_netmask(mask))
		ifconfig_cmd(quiet, ifname, ip, "netmask", mask, "up");
	else
		qv_loginfo("wireless", "%s_ipaddr/%s_netmask \"%s\"/\"%s\" are not an address, %s left unaddressed",
			   ifname.c_str(), ifname.c_str(), log_safe(ip).c_str(), log_safe(mask).c_str(), ifname.c_str());
}

bool bridged(const std::string &ifname)
{
	return nvram_default_nmatchi(1, 1, "%s_bridged", ifname.c_str());
}

void bridge_port(const std::string &ifname, bool quiet = false)
{
	ifconfig_cmd(quiet, ifname, "0.0.0.0", "up");
	std::string br = getBridge(ifname);
	if (!br.empty())
		br_add_interface(br, ifname);
}

// The frequency and width words of a mesh or ad-hoc interface's join.
std::vector<std::string> freq_words(const std::string &ifname)
{
	std::string channel = nvram_nget("%s_channel", ifname.c_str());
	const char *w = gethtmode(ifname.c_str());
	std::vector<std::string> words = { channel, w };
	if (!strcmp(w, "NOHT") || !strncmp(w, "HT", 2))
		return words;
	int sign = 0, offset = 0;
	get_channeloffset(ifname.c_str(), &sign, &offset);
	words.push_back(std::to_string(atoi(channel.c_str()) + 5 * offset));
	if (!strcmp(w, "80+80MHz"))
		words.push_back("5775");
	return words;
}

void add_mesh(const std::string &phy, const std::string &ifname)
{
	if (psk_akm(ifname))
		eval_va("iw", phy, "interface", "add", ifname, "type", "mp");
	else
		eval_va("iw", phy, "interface", "add", ifname, "type", "mp", "mesh_id",
			nvram_nget("%s_ssid", ifname.c_str()));
}

void antennas(const std::string &dev, int phy, int radio)
{
	unsigned avail_rx = mac80211_get_avail_rx_antenna(dev.c_str());
	unsigned avail_tx = mac80211_get_avail_tx_antenna(dev.c_str());
	std::string rx_set = nvram_nget("wlan%d_rxantenna", radio), tx_set = nvram_nget("wlan%d_txantenna", radio);
	unsigned rx, tx;
	if (!rx_set.empty() && !tx_set.empty()) {
		unsigned want_rx = strtoul(rx_set.c_str(), nullptr, 10), want_tx = strtoul(tx_set.c_str(), nullptr, 10);
		rx = std::min(want_rx, avail_rx);
		tx = std::min(want_tx, avail_tx);
		if (want_rx > avail_rx || want_tx > avail_tx) {
			nvram_nseti(rx, "wlan%d_rxantenna", radio);
			nvram_nseti(tx, "wlan%d_txantenna", radio);
		}
	} else {
		rx = nvram_default_ngeti(avail_rx, "wlan%d_rxantenna", radio);
		tx = nvram_default_ngeti(avail_tx, "wlan%d_txantenna", radio);
	}
	mac80211_set_antennas(phy, tx, rx);
}

// The supplicant of a station-like main interface.
void start_supplicant(const std::string &dev, const std::string &mode, const char *d)
{
	std::string pid = "/var/run/" + dev + "_wpa_supplicant.pid";
	std::string conf = "/tmp/" + dev + "_wpa_supplicant.conf";
	std::string iface = "-i" + dev;
	int ctrl = 0, last = 0, k = 0;
	for (const std::string &v : word_list(nvram_nget("%s_vifs", dev.c_str()), 80)) {
		k++;
		if (nvram_nmatch("disabled", "%s_net_mode", v.c_str()) || nvram_nmatch("disabled", "%s_mode", v.c_str()))
			continue;
		last = k;
		std::string m = nvram_nget("%s_mode", v.c_str());
		if (!ctrl && (m == "ap" || m == "wdsap"))
			ctrl = k;
	}
	if (!ctrl)
		ctrl = last;
	std::string br = getBridge(dev);
	bool with_bridge = nvram_nmatch("1", "%s_bridged", dev.c_str()) && !br.empty();
	if (ctrl > 0) {
		std::string h = qv_sprintf("/var/run/hostapd/%s.%d", dev.c_str(), ctrl);
		if (mode == "mesh" || mode == "infra") {
			if (with_bridge)
				log_eval_va("wpa_supplicant", "-P", pid, "-b", br, d, "-Dnl80211", iface, "-c", conf);
			else
				log_eval_va("wpa_supplicant", "-P", pid, d, "-Dnl80211", iface, "-c", conf);
			launch_hostapd({ "/tmp/" + dev + "_hostap.conf" }, dev.c_str());
		} else if (mode == "wdssta" || mode == "wdssta_mtik" || mode == "wet") {
			if (with_bridge)
				log_eval_va("wpa_supplicant", "-P", pid, "-b", br, d, "-Dnl80211", iface, "-H", h, "-c", conf);
			else
				log_eval_va("wpa_supplicant", "-P", pid, d, "-Dnl80211", iface, "-H", h, "-c", conf);
		} else {
			log_eval_va("wpa_supplicant", "-P", pid, d, "-Dnl80211", iface, "-H", h, "-c", conf);
		}
		return;
	}
	if (one_of(mode, { "wdssta", "wdssta_mtik", "wet", "mesh" })) {
		if (with_bridge)
			log_eval_va("wpa_supplicant", "-P", pid, "-b", br, d, "-Dnl80211", iface, "-c", conf);
		else
			log_eval_va("wpa_supplicant", "-P", pid, d, "-Dnl80211", iface, "-c", conf);
	} else if (mode == "sta" || mode == "infra") {
		log_eval_va("wpa_supplicant", "-P", pid, d, "-Dnl80211", iface, "-c", conf);
	}
}

}

const char *gethtmode(const char *ifname)
{
	qv_debug(0, "mac80211: start %s", "gethtmode");
	std::string bw = nvram_nget("%s_channelbw", ifname);
	int width = 20;
	if (bw == "80+80")
		width = 8080;
	else if (one_of(bw, { "40", "2040" }))
		width = 40;
	else if (one_of(bw, { "5", "10", "80", "160" }))
		width = atoi(bw.c_str());
	const char *mode = "NOHT";
	std::string net_mode = nvram_nget("%s_net_mode", ifname);
	if (one_of(net_mode, { "ng-only", "na-only", "n2-only", "n5-only", "axg-only", "ac-only", "acn-mixed", "ax-only",
			       "xacn-mixed", "mixed" }) &&
	    !nvram_nmatch("wep", "%s_akm", ifname)) {
		std::string sb = nvram_default_nget("luu", "%s_nctrlsb", ifname);
		mode = width == 8080 ? "80+80MHz"
		       : width == 160 ? "160MHz"
		       : width == 80  ? "80MHz"
		       : width == 40  ? (sb == "ull" || sb == "upper" ? "HT40+" : "HT40-")
				      : "HT20";
	}
	qv_debug(0, "mac80211: leave %s", "gethtmode");
	return mode;
}

void setRTS(const char *ifname)
{
	qv_debug(0, "mac80211: start %s", "setRTS");
	std::string value = nvram_default_nget("500", "%s_rtsvalue", ifname);
	if (nvram_nmatch("1", "%s_rts", ifname) && number_value(value, 1, 2347))
		eval_va_silence("iwconfig", ifname, "rts", value);
	else
		eval_va_silence("iwconfig", ifname, "rts", "off");
	qv_debug(0, "mac80211: leave %s", "setRTS");
}

void read_hwaddr(const char *ifname, char buf[32])
{
	unsigned char mac[6];
	if (wl_hwaddr(ifname, mac) < 0)
		return;
	snprintf(buf, 32, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void configure_single_ath9k(int radio, hostapd_list &confs)
{
	std::string dev = qv_sprintf("wlan%d", radio);
	const char *d = dev.c_str();
	security_led(d, 1);
	if (!is_mac80211(d)) {
		configure_legacy_radio(radio);
		return;
	}
	int phy_idx = get_ath9k_phy_idx(radio);
	std::string phy = qv_sprintf("phy%d", phy_idx);
	qv_debug(0, "mac80211: start %s", "configure_single_ath9k");
	fprintf(stderr, "ath9k configure_single: phy%d wlan%d\n", phy_idx, radio);
	std::string net_mode = nvram_default_nget("mixed", "wlan%d_net_mode", radio);
	radio_led(radio, 1);
	bool enabled = net_mode != "disabled";
	std::string mode = nvram_default_nget("ap", "wlan%d_mode", radio);
	bool ap_ok = false;	// the access-point file has its header
	if (enabled) {
		radio_led(radio, 0);
		std::string dbg = "/sys/kernel/debug/ieee80211/" + phy + "/";
		if (nvram_nmatch("1", "%s_turbo_qam", d)) {
			for (const char *p : { "ath10k/turboqam", "mt76/turboqam", "brcmfmac/turboqam", "turboqam" })
				debugfs_write(dbg + p, "1");
		} else {
			for (const char *p : { "ath10k/turboqam", "mt76/turboqam", "turboqam", "brcmfmac/turboqam" })
				debugfs_write(dbg + p, "0");
		}
		antennas(dev, phy_idx, radio);

		bool adhoc = false;
		if (managed_ap(mode) || one_of(mode, { "sta", "wet" })) {
			eval_va("iw", phy, "interface", "add", dev, "type", "managed");
		} else if (mode == "wdssta" || mode == "wdssta_mtik") {
			eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on", "mtikwds",
				mode == "wdssta" ? "off" : "on");
		} else if (mode == "mesh") {
			add_mesh(phy, dev);
			std::vector<std::string> argv = { "iw", "dev", dev, "set", "freq" };
			for (const std::string &w : freq_words(dev))
				argv.push_back(w);
			eval_argv(argv, false, false);
		} else {
			eval_va("iw", phy, "interface", "add", dev, "type", "ibss");
			eval_va("ifconfig", dev, "up");
			std::vector<std::string> argv = { "iw", "dev", dev, "ibss", "join", nvram_nget("%s_ssid", d) };
			for (const std::string &w : freq_words(dev))
				argv.push_back(w);
			eval_argv(argv, false, false);
			adhoc = true;
		}
		char mac[32] = "";
		read_hwaddr(d, mac);
		if (*mac && nvram_nget("wlan%d_hwaddr", radio).empty())
			nvram_nset(mac, "wlan%d_hwaddr", radio);
		int distance = nvram_default_ngeti(500, "wlan%d_distance", radio);
		// Tuning a driver may not offer: its refusal is no news.
		eval_va_silence("iw", "phy", phy, "set", "distance", distance > 0 ? std::to_string(distance) : "auto");
		eval_va_silence("iw", "dev", dev, "set", "power_save", "off");
		setRTS(d);

		bool first = false;
		if (station_like(mode)) {
			std::string clone = nvram_safe_get(mode == "sta" ? "def_hwaddr" : "def_whwaddr");
			if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00")
				set_hwaddr(dev, clone);
			write_supplicant_conf(d, adhoc);
			first = true;
		} else {
			ap_ok = write_hostapd_conf(d, 1, 0);
			if (!ap_ok)
				qv_loginfo("wireless", "%s: no access point, its virtual interfaces left out", d);
		}
		// A virtual access point joins the file of the radio's access
		// point, or opens it on a station radio; with an unusable first
		// BSS there is no file to join.
		bool file_ok = ap_ok || first;
		int k = 0;
		for (const std::string &v : word_list(nvram_nget("wlan%d_vifs", radio), 80)) {
			k++;
			std::string vmode = nvram_nget("%s_mode", v.c_str());
			if (vmode == "disabled")
				continue;
			if (vmode == "mesh") {
				add_mesh(phy, v);
				write_supplicant_conf(v.c_str(), 0);
			} else if (file_ok) {
				if (first)
					eval_va("iw", phy, "interface", "add", v, "type", "managed");
				if (write_hostapd_conf(d, first, k))
					first = false;
			}
			frame_compression(v);
			setRTS(v.c_str());
		}
		frame_compression(dev);
	}

	if (enabled) {
		int bw = nvram_default_ngeti(20, "%s_channelbw", d);
		bw = bw >= 20 ? 20 : bw < 2 ? 2 : bw;
		debugfs_write(qv_sprintf("/sys/kernel/debug/ieee80211/%s/ath9k/chanbw", phy.c_str()), std::to_string(bw));
		std::string debug = nvram_nget("%s_wpa_debug", d);
		const char *dw = debug == "1" ? "-Bds" : debug == "2" ? "-Bdds" : debug == "3" ? "-Bddds" : "-B";
		std::string power = std::to_string(nvram_default_ngeti(16, "wlan%d_txpwrdbm", radio) * 100);
		eval_va("iw", "phy", phy, "set", "txpower", "fixed", power);
		if (station_like(mode))
			start_supplicant(dev, mode, dw);
		else if (ap_ok)
			confs.push_back("/tmp/" + dev + "_hostap.conf");

		if (mode == "sta") {
			if (!bridged(dev))
				address_config(dev);
		} else if (bridged(dev)) {
			bridge_port(dev);
			eval_va("ifconfig", dev, "0.0.0.0", "up");
		} else {
			address_config(dev);
		}
		for (const std::string &v : word_list(nvram_nget("wlan%d_vifs", radio), 80)) {
			std::string vmode = nvram_nget("%s_mode", v.c_str());
			if (vmode == "mesh") {
				std::string conf = "/tmp/" + v + "_wpa_supplicant.conf";
				std::string br = getBridge(v);
				if (bridged(v) && !br.empty())
					log_eval_va("wpa_supplicant", "-b", br, dw, "-Dnl80211", "-i" + v, "-c", conf);
				else
					log_eval_va("wpa_supplicant", dw, "-Dnl80211", "-i" + v, "-c", conf);
			}
			if (vmode == "sta" || vmode == "disabled")
				continue;
			if (bridged(v))
				bridge_port(v, true);
			else
				address_config(v, true);
		}
		if (managed_ap(mode)) {
			for (int k = 1; k <= 10; k++) {
				std::string wif = nvram_nget("%s_wds%d_if", d, k);
				std::string peer = nvram_nget("%s_wds%d_hwaddr", d, k);
				if (wif.empty() || nvram_nmatch("0", "%s_wds%d_enable", d, k) || peer.empty())
					continue;
				if (!valid_ifname(wif) || !valid_mac(peer)) {
					qv_loginfo("wireless", "%s_wds%d: \"%s\" \"%s\" is not an interface and an address, left out",
						   d, k, log_safe(wif).c_str(), log_safe(peer).c_str());
					continue;
				}
				eval_va("iw", phy, "interface", "add", wif, "type", "wds");
				eval_va("iw", "dev", wif, "set", "peer", peer);
				eval_va("ifconfig", wif, "0.0.0.0", "up");
			}
		}
		eval_va("iw", "dev", dev, "set", "txpower", "fixed", power);
		if (is_ath9k(d))
			debugfs_write(qv_sprintf("/sys/kernel/debug/ieee80211/%s/ath9k/ani", phy.c_str()),
				      nvram_default_nget("1", "%s_intmit", d));
		if (has_airtime_fairness(d))
			debugfs_write(qv_sprintf("/sys/kernel/debug/ieee80211/%s/airtime_flags", phy.c_str()),
				      nvram_default_ngeti(1, "%s_atf", d) == 1 ? "3" : "0");
		qv_debug(0, "mac80211: leave %s", "configure_single_ath9k");
	}
	buf_to_file(qv_sprintf("/tmp/wlan%d_configured", radio).c_str(), "");
}
