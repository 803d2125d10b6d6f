// Radios of legacy (wireless-extensions) drivers: wlanconfig creates their
// interfaces on the radio device wifiN, iwpriv and iwconfig tune them.
#pragma once
#include <cstdio>
#include <string>

// The legacy path of the per-radio setup, for radio N.  Radio 0 starts the
// count of virtual interfaces that sizes every radio's "maxvaps".
void configure_legacy_radio(int n);

void set_wifi_proc_param(const char *dev, const char *param, long value);
void set_legacy_net_mode(const char *sif, const char *tif);
void set_scanlist(const char *ifname);
void set_rts_protmode(const char *ifname);
void set_rate_limits(const char *sif, const char *tif);
void set_mac_filter(const char *ifname);
int is_bond_member(const char *ifname);
void setup_legacy_ap_security(const char *ifname);
// A WEP key as hostapd and wpa_supplicant read it: 10, 26 or 32 hex digits
// as they stand, 5, 13 or 16 characters quoted; "" for anything else.
std::string wep_key_text(const std::string &key);
class conf_file;
void write_wep_keys(conf_file &f, const std::string &ifname);

// From the radio configuration, the per-radio setup and the access-point
// configuration.
#include <vector>
using hostapd_list = std::vector<std::string>;
// Removes the mac80211 interfaces of a phy ("phy0"), or of all phys when
// null.
void delete_ath9k_devices(const char *phy);
void read_hwaddr(const char *ifname, char buf[32]);	// untouched when unreadable
void launch_hostapd(const hostapd_list &confs, const char *ifname);
void write_wpa_section(conf_file &f, const std::string &name, int first);
