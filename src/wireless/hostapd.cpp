// hostapd's configuration: one file per radio, a header and one BSS section
// per access point, and the daemon's start.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "wan/wan.h"
#include "wireless/values.h"
#include "wireless/wireless.h"

namespace {

// Radio-wide values of the header, for the BSS sections of the same file.
struct radio_values {
	int freq = 0, freq2 = 0;	// control and second centre frequency
	int sign = 0, offset = 6;	// centre = freq + sign * offset * 5
	std::string vht;		// vht_capab flags
};
// Made on first use: as a global its destructor would run at the end of
// every command.
radio_values &radio()
{
	static radio_values r;
	return r;
}

int width_of(const char *main)
{
	std::string bw = nvram_nget("%s_channelbw", main);
	if (bw == "80+80")
		return 8080;
	int w = atoi(bw.c_str());
	switch (w) {
	case 40: case 10: case 5: case 80: case 160:
		return w;
	case 2040:
		return 40;
	}
	return 20;
}

bool ht_mode(const std::string &net_mode)
{
	return one_of(net_mode, { "ng-only", "na-only", "n2-only", "n5-only", "ac-only", "ax-only", "axg-only", "acn-mixed",
				  "xacn-mixed", "mixed" });
}

std::string bss_name(const char *main, int first, int k)
{
	return first && k == 0 ? std::string(main) : qv_sprintf("%s.%d", main, k);
}

// The chwidth and centre lines of a VHT radio.
void chwidth_lines(conf_file &f, int width)
{
	int seg0 = radio().freq + radio().sign * radio().offset * 5;
	switch (width) {
	case 8080:
		f.line("vht_oper_chwidth=3\n");
		f.line("vht_oper_centr_freq_seg0_idx_freq=%d\n", seg0);
		f.line("vht_oper_centr_freq_seg1_idx_freq=%d\n", radio().freq2);
		break;
	case 160:
		f.line("vht_oper_chwidth=2\n");
		f.line("vht_oper_centr_freq_seg0_idx_freq=%d\n", seg0);
		break;
	case 80:
		f.line("vht_oper_chwidth=1\n");
		f.line("vht_oper_centr_freq_seg0_idx_freq=%d\n", seg0);
		break;
	case 40:
		f.line("vht_oper_chwidth=0\n");
		f.line("vht_oper_centr_freq_seg0_idx_freq=%d\n", radio().freq + radio().sign * 10);
		break;
	default:
		f.line("vht_oper_chwidth=0\n");
	}
}

void logger_lines(conf_file &f, const std::string &name)
{
	f.line("logger_syslog=-1\n");
	std::string d = nvram_nget("%s_wpa_debug", name.c_str());
	if (d == "1")
		f.line("logger_syslog_level=1\n");
	else if (d == "2")
		f.line("logger_syslog_level=2\n");
	else if (d == "3")
		f.line("logger_syslog_level=0\n");
	f.line("logger_stdout=-1\n");
	f.line("logger_stdout_level=2\n");
}

void wep_lines(conf_file &f, const std::string &name)
{
	security_led(name.c_str(), 0);
	logger_lines(f, name);
	std::string mode = nvram_nget("%s_authmode", name.c_str());
	f.line("auth_algs=%d\n", mode == "shared" ? 2 : mode == "auto" ? 3 : 1);
	for (int i = 1; i <= 4; i++) {
		std::string key = nvram_nget("%s_key%d", name.c_str(), i);
		if (key.empty())
			continue;
		if (wep_key_ok(key))
			f.line("wep_key%d=%s\n", i - 1, key.c_str());
		else
			qv_loginfo("hostapd", "%s_key%d is not a WEP key, left out", name.c_str(), i);
	}
	int key = nvram_ngeti("%s_key", name.c_str());
	if (key >= 1 && key <= 4)
		f.line("wep_default_key=%d\n", key - 1);
}

void radius_lines(conf_file &f, const std::string &name)
{
	const char *n = name.c_str();
	std::string own = nvram_default_nget("0.0.0.0", "%s_local_ip", n);
	if (own != "0.0.0.0" && valid_ipv4(own)) {
		f.line("radius_client_addr=%s\n", own.c_str());
	} else {
		std::string wan = get_wan_ipaddr();
		own = nvram_match("wan_proto", "disabled") || wan.empty() ? nvram_safe_get("lan_ipaddr") : wan;
	}
	f.line("own_ip_addr=%s\n", own.c_str());
	f.line("eap_server=0\n");
	f.line("auth_algs=1\n");
	f.line("radius_retry_primary_interval=%s\n", nvram_default_nget("600", "%s_radius_retry", n).c_str());
	f.line("auth_server_addr=%s\n", nvram_nget("%s_radius_ipaddr", n).c_str());
	f.line("auth_server_port=%s\n", nvram_nget("%s_radius_port", n).c_str());
	f.line("auth_server_shared_secret=%s\n", nvram_nget("%s_radius_key", n).c_str());
	std::string addr2 = nvram_default_nget("0.0.0.0", "%s_radius2_ipaddr", n);
	std::string port2 = nvram_nget("%s_radius2_port", n);
	if (!addr2.empty() && addr2 != "0.0.0.0" && !port2.empty() && radius_server_ok(n, "radius2", false)) {
		f.line("auth_server_addr=%s\n", addr2.c_str());
		f.line("auth_server_port=%s\n", port2.c_str());
		f.line("auth_server_shared_secret=%s\n", nvram_nget("%s_radius2_key", n).c_str());
	}
	if (nvram_nmatch("1", "%s_acct", n) && radius_server_ok(n, "acct", false)) {
		f.line("acct_server_addr=%s\n", nvram_nget("%s_acct_ipaddr", n).c_str());
		f.line("acct_server_port=%s\n", nvram_nget("%s_acct_port", n).c_str());
		f.line("acct_server_shared_secret=%s\n", nvram_nget("%s_acct_key", n).c_str());
	}
}

// The BSSID of BSS k of the radio `main`.
std::string bssid_of(const char *main, const std::string &name, int k)
{
	std::string base;
	std::string clone = nvram_safe_get("def_whwaddr");
	std::string own = nvram_nget("%s_hwaddr", main);
	if (nvram_matchi("mac_clone_enable", 1) && !clone.empty() && clone != "00:00:00:00:00:00" &&
	    !strcmp(main, "wlan0") && valid_mac(clone)) {
		base = clone;
	} else if (valid_mac(own)) {
		base = own;
	} else {
		char buf[32] = "";
		read_hwaddr(main, buf);
		base = buf;
	}
	if (k == 0)
		return base;
	std::string set = nvram_nget("%s_hwaddr", name.c_str());
	if (valid_mac(set))
		return set;
	unsigned b[6];
	if (sscanf(base.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
		return "";
	int brand = getRouterBrand();
	if (brand == 0x101101 || brand == 0x102101) {
		b[0] |= 0x02;
		b[5] = (b[5] + k % 16) % 256;
	} else {
		b[0] ^= ((k - 1) * 4) | 0x02;
	}
	return qv_sprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0] & 0xff, b[1], b[2], b[3], b[4], b[5]);
}

void mac_filter(conf_file &f, const std::string &name)
{
	qv_debug(0, "mac80211: start %s", "setMacFilter");
	std::string mode = nvram_nget("%s_macmode", name.c_str());
	const char *kind = mode == "deny" ? "deny" : mode == "allow" ? "accept" : nullptr;
	if (kind) {
		std::string path = qv_sprintf("/tmp/%s_%s", name.c_str(), kind);
		f.line("%s_mac_file=%s\n", kind, path.c_str());
		f.line("macaddr_acl=%d\n", mode == "allow" ? 1 : 0);
		conf_file list(path.c_str());
		for (const std::string &mac : word_list(nvram_nget("%s_maclist", name.c_str()), 32)) {
			if (valid_mac(mac))
				list.line("%s\n", mac.c_str());
			else
				qv_loginfo("hostapd", "%s_maclist: \"%s\" is not a MAC address, left out", name.c_str(),
					   log_safe(mac).c_str());
		}
	}
	qv_debug(0, "mac80211: leave %s", "setMacFilter");
}

// The 256-QAM on 2.4 GHz switch of a BSS.
bool qam256_on(const char *main, const std::string &name, int width)
{
	return has_qam256(name.c_str()) && has_2ghz(name.c_str()) && (width < 80 || superchannel_allowed(main)) &&
	       nvram_nmatch("1", "%s_turbo_qam", main);
}

void write_header(conf_file &f, const char *main, int k)
{
	static const char *const fixed[] = {
		"driver=nl80211", "ctrl_interface=/var/run/hostapd", "wmm_ac_bk_cwmin=4", "wmm_ac_bk_cwmax=10",
		"wmm_ac_bk_aifs=7", "wmm_ac_bk_txop_limit=0", "wmm_ac_bk_acm=0", "wmm_ac_be_aifs=3",
		"wmm_ac_be_cwmin=4", "wmm_ac_be_cwmax=10", "wmm_ac_be_acm=0", "wmm_ac_vi_aifs=2",
		"wmm_ac_vi_cwmin=3", "wmm_ac_vi_cwmax=4", "wmm_ac_vi_txop_limit=94", "wmm_ac_vi_acm=0",
		"wmm_ac_vo_aifs=2", "wmm_ac_vo_cwmin=2", "wmm_ac_vo_cwmax=3", "wmm_ac_vo_txop_limit=47",
		"wmm_ac_vo_acm=0", "tx_queue_data3_aifs=7", "tx_queue_data3_cwmin=15", "tx_queue_data3_cwmax=1023",
		"tx_queue_data3_burst=0", "tx_queue_data2_aifs=3", "tx_queue_data2_cwmin=15",
		"tx_queue_data2_cwmax=63", "tx_queue_data1_aifs=1", "tx_queue_data1_cwmin=7",
		"tx_queue_data1_cwmax=15", "tx_queue_data1_burst=3.0", "tx_queue_data0_aifs=1",
		"tx_queue_data0_cwmin=3", "tx_queue_data0_cwmax=7", "tx_queue_data0_burst=1.5",
	};
	for (const char *l : fixed)
		f.line("%s\n", l);
	const char *iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES").c_str());
	f.line("country_code=%s\n", iso ? iso : "DE");

	std::string net_mode = nvram_nget("%s_net_mode", main);
	std::string akm = nvram_nget("%s_akm", main);
	if (one_of(net_mode, { "ac-only", "mixed", "acn-mixed", "ax-only", "axg-only", "xacn-mixed" })) {
		f.line("tx_queue_data2_burst=2.0\n");
		f.line("wmm_ac_be_txop_limit=0\n");
	} else {
		f.line("tx_queue_data2_burst=0\n");
		f.line("wmm_ac_be_txop_limit=64\n");
	}
	radio() = radio_values();
	int width = width_of(main);
	bool ac = has_ac(main);
	if (ac && !one_of(net_mode, { "acn-mixed", "ac-only", "ax-only", "xacn-mixed", "mixed" }))
		f.line("ieee80211ac=0\n");

	const char *ht = "HT20";
	bool n_lines = ht_mode(net_mode) && akm != "wep";
	if (n_lines && (width == 80 || width == 160 || width == 8080))
		ht = get_channeloffset(main, &radio().sign, &radio().offset);
	else if (n_lines && width == 40)
		ht = get_channeloffset(main, &radio().sign, nullptr);

	bool has2 = has_2ghz(main), has5 = has_5ghz(main);
	if (k > 0 && !nvram_nmatch("mesh", "%s_mode", main)) {
		// A station radio that carries access points: its channel is the
		// station's, the band's usual one stands in.
		radio().freq = has2 ? 2437 : 0;
		radio().freq2 = 0;
		if (width == 80 || width == 8080) {
			radio().sign = 1, radio().offset = 6, radio().freq2 = 5775, ht = "HT40+", radio().freq = 5500;
		} else if (width == 160) {
			radio().sign = 1, radio().offset = 14, radio().freq2 = 0, ht = "HT40+", radio().freq = 5500;
		} else if (width == 40) {
			ht = "HT40+";
			if (has5)
				radio().freq = 5500;
		} else {
			ht = "HT20";
			if (has5)
				radio().freq = 5500;
		}
	} else {
		radio().freq = nvram_default_ngeti(0, "%s_channel", main);
		radio().freq2 = nvram_default_ngeti(0, "%s_channel2", main);
		if (radio().freq == 0) {
			// No channel survey here: the band's usual channel.
			radio().freq = has2 ? 2437 : 0;
			if (has5) {
				if (width == 80 || width == 8080)
					radio().sign = 1, radio().offset = 6, radio().freq2 = 5775, ht = "HT40+";
				else if (width == 160)
					radio().sign = 1, radio().offset = 14, ht = "HT40+";
				else if (width == 40)
					radio().sign = 1, ht = "HT40+";
				else
					ht = "HT20";
				radio().freq = 5500;
			}
		}
	}

	if (n_lines) {
		if (!one_of(net_mode, { "ng-only", "mixed", "na-only" }))
			f.line("require_ht=1\n");
		f.line("ieee80211n=1\n");
		if (nvram_nmatch("2040", "%s_channelbw", main)) {
			f.line("dynamic_ht40=1\n");
		} else {
			f.line("noscan=1\n");
			f.line("dynamic_ht40=0\n");
		}
	}

	bool ldpc = nvram_default_ngeti(1, "%s_ldpc", main) == 1 ||
		    one_of(net_mode, { "mixed", "ac-only", "acn-mixed", "axg-only", "xacn-mixed", "ax-only" });
	bool sgi = nvram_default_ngeti(1, "%s_shortgi", main) == 1;
	int smps = nvram_default_ngeti(0, "%s_smps", main);
	std::string caps =
		mac80211_get_caps(main, sgi, nvram_default_ngeti(0, "%s_gf", main) == 1, width > 20, ldpc, smps);
	const char *smps_flag = smps == 1 && has_static_smps(main)	 ? "[SMPS-STATIC]"
				: smps == 2 && has_dynamic_smps(main) ? "[SMPS-DYNAMIC]"
								      : "";
	if (ht)
		f.line("ht_capab=[%s]%s%s\n", ht, caps.c_str(), smps_flag);
	else if (*smps_flag)
		f.line("ht_capab=%s%s\n", caps.c_str(), smps_flag);

	radio().vht = mac80211_get_vhtcaps(main, sgi, width == 80 || width == 160 || width == 8080, width == 160,
					 width == 8080, nvram_default_ngeti(0, "%s_subf", main) == 1,
					 nvram_default_ngeti(0, "%s_mubf", main) == 1);
	if (ac && (has5 || has_6ghz(main)) && radio().freq >= 4000 &&
	    one_of(net_mode, { "mixed", "ac-only", "acn-mixed", "ax-only", "xacn-mixed" })) {
		if (!radio().vht.empty())
			f.line("vht_capab=%s\n", radio().vht.c_str());
		if (net_mode == "ac-only") {
			f.line("ieee80211ac=1\n");
			f.line("require_vht=1\n");
			f.line("ieee80211d=1\n");
			f.line("ieee80211h=1\n");
		} else if (net_mode == "acn-mixed") {
			f.line("ieee80211ac=1\n");
			f.line("require_ht=1\n");
			f.line("ieee80211d=1\n");
			f.line("ieee80211h=1\n");
		} else if (net_mode == "mixed") {
			f.line("ieee80211ac=1\n");
			f.line("ieee80211d=1\n");
			f.line("ieee80211h=1\n");
		}
		f.line("no_country_ie=1\n");
		chwidth_lines(f, width);
	}

	int density = nvram_default_ngeti(0, "%s_cell_density", main);
	int legacy = nvram_default_ngeti(1, "%s_legacy", main);
	bool low = density == 0 || density == 1;
	if (radio().freq >= 4000) {
		f.line("hw_mode=a\n");
		if (low) {
			f.line("supported_rates=60 90 120 180 240 360 480 540\n");
			f.line("basic_rates=60 120 240\n");
		} else if (density == 2) {
			f.line("supported_rates=120 180 240 360 480 540\n");
			f.line("basic_rates=120 240\n");
		} else {
			f.line("supported_rates=240 360 480 540\n");
			f.line("basic_rates=240\n");
		}
	} else if (net_mode == "b-only") {
		f.line("hw_mode=b\n");
		if (low) {
			f.line("supported_rates=55 110\n");
			f.line("basic_rates=55 110\n");
		} else if (density > 2) {
			f.line("supported_rates=110\n");
			f.line("basic_rates=110\n");
		}
	} else {
		f.line("hw_mode=g\n");
		if (low && legacy == 0) {
			f.line("supported_rates=60 90 120 180 240 360 480 540\n");
			f.line("basic_rates=60 90 120 240\n");
		} else if (low) {
			f.line("supported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n");
			f.line("basic_rates=55 60 110 120 240\n");
		} else if (density == 2 && legacy == 0) {
			f.line("supported_rates=120 180 240 360 480 540\n");
			f.line("basic_rates=120 240\n");
		} else if (density == 2) {
			f.line("supported_rates=110 120 180 240 360 480 540\n");
			f.line("basic_rates=110 120 240\n");
		} else {
			f.line("supported_rates=240 360 480 540\n");
			f.line("basic_rates=240\n");
		}
	}
	f.line("channel=%d\n", ieee80211_mhz2ieee(radio().freq));
	f.line("frequency=%d\n", radio().freq);
	f.line("beacon_int=%d\n", beacon_interval(main));
	f.line("\n");
}

void write_bss(conf_file &f, const char *main, const std::string &name, int first, int k)
{
	const char *n = name.c_str();
	int width = width_of(main);
	f.line("multicast_to_unicast=%d\n", nvram_default_ngeti(0, "%s_m2u", n) == 1 ? 1 : 0);
	bool qam = qam256_on(main, name, width);
	if (first && qam) {
		f.line("vht_capab=%s\n", radio().vht.c_str());
		f.line("ieee80211ac=1\n");
		chwidth_lines(f, width);
	}
	f.line("no_country_ie=1\n");
	if (qam)
		f.line("vendor_vht=1\n");
	if (k == 0)
		f.line("preamble=%s\n", nvram_default_nget("1", "%s_preamble", n).c_str());
	f.line("disassoc_low_ack=%s\n", nvram_default_nget("1", "%s_d_lowack", n).c_str());
	std::string mode = nvram_nget("%s_mode", n);
	if (mode == "wdsap" || mode == "apup") {
		f.line("wds_sta=1\n");
		if (mode == "apup")
			f.line("apup=1\n");
	}
	f.line("wmm_enabled=%s\n", nvram_default_nget("1", "%s_wmm", n).c_str());
	if (has_uapsd(n))
		f.line("uapsd_advertisement_enabled=%s\n", nvram_default_nget("0", "%s_uapsd", n).c_str());
	std::string bssid = bssid_of(main, name, k);
	if (!bssid.empty()) {
		f.line("bssid=%s\n", bssid.c_str());
		nvram_nset(bssid, "%s_hwaddr", n);
	}
	fprintf(stderr, "setup %s %s\n", n, bssid.c_str());
	mac_filter(f, name);
	if (nvram_default_ngeti(0, "%s_ap_isolate", n) == 1)
		f.line("ap_isolate=1\n");
	f.line("ignore_broadcast_ssid=%d\n", nvram_default_ngeti(0, "%s_closed", n) == 1 ? 1 : 0);
	f.line("max_num_sta=%s\n", nvram_default_nget("256", "%s_maxassoc", n).c_str());
	f.line("dtim_period=%s\n", nvram_default_nget("2", "%s_dtim", n).c_str());
	f.line("%s\n", hostapd_ssid_line(nvram_default_nget("qorvane", "%s_ssid", n)).c_str());
	f.line("utf8_ssid=1\n");
	if (nvram_nmatch("1", "%s_bridged", n))
		f.line("bridge=%s\n", getBridge(name).c_str());

	std::string akm = nvram_nget("%s_akm", n);
	if (nvhas(qv_sprintf("%s_akm", n), "wep"))
		wep_lines(f, name);
	else if (akm == "disabled")
		;
	else if (akm_has_wpa(akm))
		write_wpa_section(f, name, first);
	else if (nvhas(qv_sprintf("%s_akm", n), "radius")) {
		f.line("ieee8021x=1\n");
		radius_lines(f, name);
	}
	f.line("signal_connect=%s\n", nvram_default_nget("-128", "%s_connect", n).c_str());
	f.line("signal_stay=%s\n", nvram_default_nget("-128", "%s_stay", n).c_str());
	f.line("signal_poll_time=%s\n", nvram_default_nget("10", "%s_poll_time", n).c_str());
	f.line("signal_strikes=%s\n", nvram_default_nget("3", "%s_strikes", n).c_str());
	if (nvram_nmatch("1", "%s_rts", n))
		f.line("rts_threshold=%s\n", nvram_default_nget("500", "%s_rtsvalue", n).c_str());
	f.line("\n");
	f.raw(nvram_nget("%s_config", n));
	f.line("\n");
}

}

void security_led(const char *ifname, int action)
{
	if (!strncmp(ifname, "wlan0", 5))
		led_control(17, action);
	else if (!strncmp(ifname, "wlan1", 5))
		led_control(18, action);
}

int beacon_interval(const char *main)
{
	int bcn = nvram_default_ngeti(100, "%s_bcn", main);
	if (!nvram_nget("%s_vifs", main).empty() && has_beacon_limit(main) && bcn < 100)
		bcn = 100;
	return bcn;
}

void build_cipher_lists(const char *name, std::string &pairwise, std::string *group, bool strict)
{
	static const struct {
		const char *sw, *forced_by, *pairwise, *group_strict, *group;
	} ciphers[] = {
		{ "ccmp", nullptr, "CCMP", "CCMP", "CCMP TKIP" },
		{ "tkip", nullptr, "TKIP", "TKIP", "TKIP" },
		{ "ccmp-256", nullptr, "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP", "CCMP-256 GCMP-256 GCMP CCMP TKIP" },
		{ "gcmp-256", "wpa3-192", "GCMP-256", "GCMP-256 GCMP CCMP", "GCMP-256 GCMP CCMP TKIP" },
		{ "gcmp", "wpa3-128", "GCMP", "GCMP CCMP", "GCMP CCMP TKIP" },
	};
	std::string akm_key = qv_sprintf("%s_akm", name);
	std::string words;
	for (const auto &c : ciphers) {
		if (!nvram_nmatch("1", "%s_%s", name, c.sw) && !(c.forced_by && nvhas(akm_key, c.forced_by)))
			continue;
		strspcattach(pairwise, c.pairwise);
		strspcattach(words, strict ? c.group_strict : c.group);
	}
	if (!group)
		return;
	for (const std::string &w : word_list(words, 32))
		if (!strhas(*group, w))
			strspcattach(*group, w);
}

int superchannel_allowed(const char *main)
{
	return issuperchannel(main) && nvram_nmatch("0", "%s_regulatory", main) &&
	       nvram_nmatch("qorvane", "%s_fwtype", main);
}

void write_wpa_section(conf_file &f, const std::string &name, int first)
{
	const char *n = name.c_str();
	wpa_suites s = wpa_suites_of(nvram_nget("%s_akm", n));
	security_led(n, 0);
	if (nvram_nmatch("1", "%s_bridged", n))
		f.line("bridge=%s\n", getBridge(name).c_str());
	logger_lines(f, name);
	f.line("eapol_version=%s\n", nvram_default_nget("1", "%s_eapol_version", n).c_str());
	f.line("eapol_key_index_workaround=0\n");
	if (nvram_default_ngeti(0, "%s_disable_eapol_key_retries", n) == 1)
		f.line("wpa_disable_eapol_key_retries=1\n");
	if (nvram_nmatch("1", "%s_ssid_protection", n))
		f.line("ssid_protection=1\n");
	f.line("wpa=%d\n", s.wpa_version());
	if (s.psk)
		nvram_nset("1", "%s_psk", n);
	if (s.psk2)
		nvram_nset("1", "%s_psk2", n);
	if (s.owe)
		nvram_nset("1", "%s_owe", n);
	if (s.wpa)
		nvram_nset("1", "%s_wpa", n);
	if (s.wpa2)
		nvram_nset("1", "%s_wpa2", n);
	if (s.needs_key()) {
		std::string key = nvram_nget("%s_wpa_psk", n);
		if (key.size() == 64)
			f.line("wpa_psk=%s\n", key.c_str());
		else
			f.line("wpa_passphrase=%s\n", key.c_str());
	}
	f.line("wpa_key_mgmt=%s\n", s.hostapd_key_mgmt().c_str());
	if (int pmf = s.pmf())
		f.line("ieee80211w=%d\n", pmf);
	if (s.eap()) {
		f.line("ieee8021x=1\n");
		radius_lines(f, name);
	}
	std::string pairwise;
	build_cipher_lists(n, pairwise, nullptr, false);
	if (!pairwise.empty()) {
		f.line("wpa_pairwise=%s\n", pairwise.c_str());
	} else {
		std::string crypto = nvram_nget("%s_crypto", n);
		if (crypto == "aes") {
			nvram_nset("1", "%s_ccmp", n);
			f.line("wpa_pairwise=CCMP\n");
		} else if (crypto == "ccmp-256") {
			f.line("wpa_pairwise=CCMP-256\n");
		} else if (crypto == "gcmp") {
			f.line("wpa_pairwise=GCMP\n");
		} else if (crypto == "gcmp-256") {
			f.line("wpa_pairwise=GCMP-256\n");
		} else if (crypto == "tkip") {
			nvram_nset("1", "%s_tkip", n);
			if (!first)
				f.line("ieee80211n=0\n");
			f.line("wpa_pairwise=TKIP\n");
		} else if (crypto == "tkip+aes") {
			nvram_nset("1", "%s_ccmp", n);
			nvram_nset("1", "%s_tkip", n);
			f.line("wpa_pairwise=TKIP CCMP\n");
		}
	}
	if (s.owe) {
		f.line("okc=1\n");
	} else {
		f.line("okc=0\n");
		f.line("disable_pmksa_caching=1\n");
	}
	f.line("wpa_group_rekey=%s\n", nvram_nget("%s_wpa_gtk_rekey", n).c_str());
	f.line("wpa_strict_rekey=%d\n", nvram_default_ngeti(0, "%s_wpa_strict_rekey", n));
}

bool write_hostapd_conf(const char *main, int first, int k)
{
	std::string name = bss_name(main, first, k);
	insmod_once("crypto_hash crypto_null aead ctr ccm cmac");
	if (nvram_nmatch("8021X", "%s_akm", name.c_str()))
		return false;
	if (!bss_usable(name))
		return false;
	std::string path = qv_sprintf("/tmp/%s_hostap.conf", main);
	conf_file f(path.c_str(), 0600, !first);
	if (!f)
		return false;
	if (first)
		write_header(f, main, k);
	f.line(first ? "interface=%s\n" : "bss=%s\n", name.c_str());
	// A further BSS does not inherit the header's control socket
	// directory: without it the BSS would have no socket of its own.
	if (!first)
		f.line("ctrl_interface=/var/run/hostapd\n");
	write_bss(f, main, name, first, k);
	return true;
}

void launch_hostapd(const hostapd_list &confs, const char *ifname)
{
	std::string pidfile = ifname ? qv_sprintf("/var/run/%s_hostapd.pid", ifname) : "/var/run/global_hostapd.pid";
	if (FILE *p = fopen(pidfile.c_str(), "r")) {
		int pid = 0;
		if (fscanf(p, "%d", &pid) == 1 && pid > 0)
			kill(pid, SIGTERM);
		fclose(p);
	}
	std::vector<std::string> args = { "hostapd", "-B", "-P", pidfile };
	std::string debug = ifname ? nvram_nget("%s_wpa_debug", ifname) : nvram_safe_get("wpa_debug");
	if (debug == "1" || debug == "2" || debug == "3") {
		args.push_back(std::string("-") + std::string(atoi(debug.c_str()), 'd'));
		if (ifname) {
			args.push_back("-f");
			args.push_back(qv_sprintf("/tmp/%s_debug", ifname));
		}
	}
	for (const std::string &c : confs)
		args.push_back(c);
	std::vector<const char *> argv;
	for (const std::string &a : args)
		argv.push_back(a.c_str());
	argv.push_back(nullptr);
	_log_evalpid(argv.data(), nullptr, 0, nullptr);
}
