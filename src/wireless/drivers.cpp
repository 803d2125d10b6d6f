// Wireless drivers, radio switches, the radio scheduler, the security
// LEDs, dual-link routing, and the client-bridge relay and wland daemons.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/bridge.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wireless/legacy.h"
#include "wireless/wireless.h"

namespace {

const char *const ath9k_ids[] = {
	"0x0023", "0x0024", "0x0027", "0x0029", "0x002a", "0x002b", "0x002c", "0x002d", "0x002e", "0x0030",
	"0x0031", "0x0032", "0x0033", "0x0034", "0x0035", "0x0036", "0x0037", "0x0038", "0x000b", "0xabcd",
};
const char *const legacy_ids[] = {
	"0x001b", "0x0013", "0x0207", "0x0007", "0xff16", "0x0012", "0x1014", "0x101a", "0x0015", "0x0016",
	"0x0017", "0x0018", "0x0019", "0x001a", "0x018a", "0x001c", "0x001d", "0x9013", "0xff1a",
};

template <size_t N>
bool listed(const char *const (&ids)[N], const std::string &id)
{
	for (const char *i : ids)
		if (id == i)
			return true;
	return false;
}

// The first line of a sysfs file, "" when there is none.
std::string sysfs_line(const char *path)
{
	char buf[64] = "";
	FILE *f = fopen(path, "r");
	if (!f)
		return "";
	if (!fgets(buf, sizeof(buf), f))
		buf[0] = '\0';
	fclose(f);
	buf[strcspn(buf, "\n")] = '\0';
	return buf;
}

// Phys seen by the loader so far, and the loads that brought new ones.
int last_phy = -1;
int phy_loads = 0;

// A driver load brought a phy that was not there before.
bool new_phy()
{
	int i = 0;
	for (;; i++) {
		char path[64];
		int index;
		qv_snprintf(path, sizeof(path), "/sys/class/ieee80211/phy%d/index", i);
		FILE *f = fopen(path, "r");
		if (!f)
			break;
		int n = fscanf(f, "%d", &index);
		fclose(f);
		if (n != 1)
			break;
	}
	if (i == 0 || i <= last_phy)
		return false;
	last_phy = i;
	phy_loads++;
	return true;
}

}

int start_wifi_drivers()
{
	bool ath9k = false, legacy = false;
	for (int s = 0; s < 16; s++) {
		char path[64];
		qv_snprintf(path, sizeof(path), "/sys/bus/pci/devices/0000:00:0%x.0/device", s);
		std::string id = sysfs_line(path);
		ath9k |= listed(ath9k_ids, id);
		legacy |= listed(legacy_ids, id);
	}
	insmod("xxhash zstd_common zstd_compress zstd_decompress lzo_compress lzo_decompress lz4_compress "
	       "lz4_decompress lzma_compress lzma_decompress");
	if (eval_va("insmod", "compat") == 0)
		insmod("compat_firmware_class cfg80211 mac80211");
	insmod("ath");
	std::string rate = nvram_default_get("rate_control", "minstrel");
	if (legacy) {
		qv_loginfo("sysinit", "load ATH 802.11 a/b/g Driver");
		insmod("ath_hal");
		if (!nvram_exists("rate_control")) {
			insmod("ath_pci ath_ahb");
		} else {
			std::string arg = qv_sprintf("ratectl=%s", rate.c_str());
			eval_va("insmod", "ath_pci", arg);
			eval_va("insmod", "ath_ahb", arg);
		}
	}
	if (nvram_match("no_ath9k", "1"))
		ath9k = false;
	if (ath9k) {
		qv_loginfo("sysinit", "load ATH9K 802.11n Driver");
		eval_va("insmod", "ath9k", qv_sprintf("overdrive=%d", nvram_default_geti("power_overdrive", 0)));
		if (!new_phy())
			rmmod("ath9k");
		eval_va("insmod", "ath9k_htc");
		if (!new_phy())
			rmmod("ath9k_htc");
		if (!phy_loads)
			rmmod("ath");
		delete_ath9k_devices(nullptr);
	}
	insmod("thermal_sys hwmon");
	if (!nvram_match("noath11k", "1"))
		insmod("ath11k qrtr mhi qrtr-mhi ath11k_pci");
	for (int i = 0; i < 6; i++) {
		if (getdevicecount() > 0)
			break;
		sleep(1);
	}
	return 0;
}

// The interfaces of radio N: its main interface and its virtual ones.
static void switch_radio(int n, bool on)
{
	std::string main = qv_sprintf("wlan%d", n);
	std::vector<std::string> ifs { main };
	for (const std::string &v : word_list(nvram_nget("wlan%d_vifs", n), 32))
		if (valid_ifname(v))
			ifs.push_back(v);
	for (const std::string &i : ifs)
		if (ifexists(i.c_str()))
			ifconfig(i.c_str(), on ? IFUP : 0, nullptr, nullptr);
	qv_loginfo("wireless", "radio %d %s", n, on ? "on" : "off");
}

static void switch_radios(int radio, bool on)
{
	if (radio >= 0) {
		switch_radio(radio, on);
		return;
	}
	int count = getdevicecount();
	for (int n = 0; n < count; n++)
		switch_radio(n, on);
}

void radio_on(int radio)
{
	switch_radios(radio, true);
}

void radio_off(int radio)
{
	switch_radios(radio, false);
}

int start_radio_timer()
{
	bool timer = false, radio = false;
	for (int i = 0; i < 3; i++) {
		timer |= nvram_ngeti("radio%d_timer_enable", i) != 0;
		radio |= !nvram_nmatch("disabled", "wlan%d_net_mode", i);
	}
	if (timer && radio) {
		const char *argv[] = { "radio_timer", nullptr };
		pid_t pid;
		_log_evalpid(argv, nullptr, 0, &pid);
	}
	return 0;
}

// Security settings that light the security LED.
static bool secured(const std::string &ifname)
{
	static const char *const words[] = { "psk", "psk2", "psk3", "owe", "psk2-sha256", "wpa", "wpa2", "wpa3",
					     "wpa3-128", "wpa3-192", "wpa2-sha256", "wpa2-sha384" };
	std::string key = ifname + "_akm";
	if (nvram_match(key, "wep"))
		return true;
	for (const char *w : words)
		if (nvhas(key, w))
			return true;
	return false;
}

static void security_led_on(const std::string &ifname)
{
	if (!ifname.compare(0, 5, "wlan0"))
		led_control(LED_SEC0, LED_ON);
	else if (!ifname.compare(0, 5, "wlan1"))
		led_control(LED_SEC1, LED_ON);
}

int start_ses_led_control()
{
	led_control(LED_SEC0, LED_OFF);
	led_control(LED_SEC1, LED_OFF);
	int count = getdevicecount();
	for (int n = 0; n < count; n++) {
		std::string wif = qv_sprintf("wlan%d", n);
		if (nvram_nmatch("disabled", "%s_net_mode", wif.c_str()))
			continue;
		std::string mode = nvram_nget("%s_mode", wif.c_str());
		if ((mode == "ap" || mode == "wdsap" || mode == "apup") && secured(wif))
			security_led_on(wif);
		for (const std::string &v : word_list(nvram_nget("wlan%d_vifs", n), 32))
			if (secured(v))
				security_led_on(v);
	}
	return 0;
}

int start_duallink()
{
	std::string role = nvram_safe_get("duallink");
	if (role != "master" && role != "slave")
		return 0;
	bool master = role == "master";
	eval_va("ip", "route", "flush", "table", "100");
	eval_va("ip", "route", "flush", "table", "200");
	eval_va("ip", "route", "del", "fwmark", "1", "table", master ? "200" : "100");
	eval_va("iptables", "-t", "mangle", "-F", "PREROUTING");
	const struct {
		const char *dev, *table;
	} links[] = { { "wlan0", "100" }, { "wlan1", "200" } };
	for (const auto &l : links) {
		std::string ip = nvram_nget("%s_ipaddr", l.dev);
		std::string net = qv_sprintf("%s/%s", ip.c_str(), nvram_nget("%s_netmask", l.dev).c_str());
		std::string parent = nvram_nget("%s_duallink_parent", l.dev);
		if (valid_ipv4(ip) && valid_ipv4_net(net))
			eval_va("ip", "route", "add", net, "dev", l.dev, "src", ip, "table", l.table);
		else
			qv_loginfo("duallink", "%s: \"%s\" is not an address and netmask, left out", l.dev, log_safe(net).c_str());
		if (valid_ipv4(parent))
			eval_va("ip", "route", "add", "default", "via", parent, "table", l.table);
		else
			qv_loginfo("duallink", "%s_duallink_parent \"%s\" is not an address, left out", l.dev, log_safe(parent).c_str());
	}
	eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
	eval_va("ip", "rule", "add", "fwmark", "1", "table", master ? "200" : "100");
	return 0;
}

int start_stabridge()
{
	std::string wet = getWET();
	if (wet.empty())
		return 0;
	const char *debug = nvram_nmatch("1", "%s_relayd_debug", wet.c_str()) ? " -dd 2>&1 |/usr/bin/logger" : "";
	std::string br = shell_quote(getBridge(wet)), w = shell_quote(wet);
	std::string lan = shell_quote(nvram_safe_get("lan_ipaddr"));
	if (nvram_nmatch("0", "%s_relayd_gw_auto", wet.c_str()))
		sysprintf("relayd -I %s -I %s -G %s -L %s -D -B%s &", br.c_str(), w.c_str(),
			  shell_quote(nvram_nget("%s_relayd_gw_ipaddr", wet.c_str())).c_str(), lan.c_str(), debug);
	else
		sysprintf("relayd -I %s -I %s -L %s -D -B%s &", br.c_str(), w.c_str(), lan.c_str(), debug);
	return 0;
}

int start_wland()
{
	stop_process("wland", "daemon");
	const char *argv[] = { "wland", nullptr };
	pid_t pid;
	_log_evalpid(argv, nullptr, 0, &pid);
	return 0;
}
