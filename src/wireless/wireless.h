// The wireless helper library, as the other subsystems use it.
#pragma once
#include <string>

// The wireless interface that runs as a station (client); "" when none.
std::string getSTA();
// The wireless interface that runs as a client bridge; "" when none.
std::string getWET();
// The wireless device whose flags stand for all radios; "" when none.
std::string get_wdev();
// All radios down, and configured again from the settings.
void deconfigurewifi();
void configurewifi();
// The access-point daemon watchdog: 0 check, 1 restart, 2 restart if needed.
void check_wifi_daemons(int action);
// Radio switches; -1 means every radio.
void radio_on(int radio);
void radio_off(int radio);
// The station supplicant of a legacy-driver interface; ssid null: its own.
void start_legacy_supplicant(const char *ifname, const char *ssid);

// --- mac80211 radios: access point, station, per-radio setup ------------
#include <vector>

class conf_file;

// The access-point files of the radios that run as access points, handed
// whole to one daemon.
using hostapd_list = std::vector<std::string>;

// Writes the radio header and first BSS of "/tmp/<main>_hostap.conf"
// (first), or appends BSS K; false when nothing was written (the BSS's
// settings are unusable, said in the log, or its akm is "8021X").
bool write_hostapd_conf(const char *main, int first, int k);
void build_cipher_lists(const char *name, std::string &pairwise, std::string *group, bool strict);
void launch_hostapd(const hostapd_list &confs, const char *ifname);
int superchannel_allowed(const char *main);

// "/tmp/<ifname>_wpa_supplicant.conf"; false when no file was written.
bool write_supplicant_conf(const char *ifname, int adhoc);
void write_eap_networks(conf_file &f, const char *ifname, const char *ssid, int sgi);

void configure_single_ath9k(int radio, hostapd_list &confs);
void deconfigure_single_ath9k(int radio);
void delete_ath9k_devices(const char *phy);	// null: every phy
const char *gethtmode(const char *ifname);
void setRTS(const char *ifname);
void read_hwaddr(const char *ifname, char buf[32]);
// The radios' passphrases as a reset to the defaults leaves them.
void setWifiPass();
// Forgets the security settings of WDS link i of a radio.
void del_wds_wsec(int radio, int i);
