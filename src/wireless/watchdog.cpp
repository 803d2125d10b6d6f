// The watchdog of the radios' daemons: each access-point daemon or
// supplicant is checked through its pid file and started again when it is
// gone (action 0), by force (1), or when gone or never started (2).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/ops.h"
#include "wireless/wireless.h"

namespace {

bool station_like(const std::string &mode)
{
	for (const char *m : { "mesh", "sta", "wdssta", "wdssta_mtik", "infra" })
		if (mode == m)
			return true;
	return false;
}

void address_config(const std::string &ifname)
{
	std::string ip = nvram_nget("%s_ipaddr", ifname.c_str());
	std::string mask = nvram_nget("%s_netmask", ifname.c_str());
	if (!valid_ipv4(ip) || !valid_netmask(mask))
		return;
	eval_va("ifconfig", ifname, "mtu", getMTU(ifname));
	eval_va("ifconfig", ifname, "txqueuelen", getTXQ(ifname));
	eval_va("ifconfig", ifname, ip, "netmask", mask, "up");
}

// The daemon of the pid file is to be started (again); *pid what the file
// said.
bool needs_restart(const std::string &pidfile, int action, int *pid)
{
	*pid = 0;
	FILE *f = fopen(pidfile.c_str(), "r");
	if (!f) {
		if (action == 0)
			return false;
		return true;	// action 2 becomes a forced start; 1 is one already
	}
	if (fscanf(f, "%d", pid) != 1)
		*pid = 0;
	fclose(f);
	if (*pid <= 0)
		return action == 1;
	if (action == 1) {
		kill(*pid, SIGKILL);
		return true;
	}
	FILE *cmd = fopen(qv_sprintf("/proc/%d/cmdline", *pid).c_str(), "r");
	if (!cmd)
		return true;
	char word[64] = "";
	size_t n = fread(word, 1, sizeof(word) - 1, cmd);
	word[n] = '\0';
	fclose(cmd);
	return strncmp(word, "hostapd", 7) && strncmp(word, "wpa_supplicant", 14);
}

void log_restart(const char *daemon, const char *ifname, int pid, int action)
{
	if (action == 1)
		qv_loginfo(daemon, "daemon on %s with pid %d is forced to be restarted....", ifname, pid);
	else
		qv_loginfo(daemon, "daemon on %s with pid %d died, restarting....", ifname, pid);
}

void check_wifi_daemon(const std::string &ifname, int action)
{
	const char *x = ifname.c_str();
	bool sta = station_like(nvram_nget("%s_mode", x));
	const char *daemon = sta ? "wpa_supplicant" : "hostapd";
	std::string pidfile = qv_sprintf("/var/run/%s_%s.pid", x, daemon);
	int pid;
	if (!needs_restart(pidfile, action, &pid))
		return;
	log_restart(daemon, x, pid, action);
	if (sta) {
		deconfigurewifi();
		configurewifi();
		start_wan_boot();
		return;
	}
	launch_hostapd({ qv_sprintf("/tmp/%s_hostap.conf", x) }, x);
	if (!nvram_nmatch("sta", "%s_mode", x) && nvram_nmatch("0", "%s_bridged", x))
		address_config(ifname);
	for (const std::string &v : word_list(nvram_nget("%s_vifs", x), 80))
		if (nvram_nmatch("0", "%s_bridged", v.c_str()))
			address_config(v);
}

// The one daemon of every mac80211 access-point radio, started by
// configurewifi with their files from the highest radio down.
void check_global_hostapd(int action)
{
	hostapd_list confs;
	for (int radio = getdevicecount() - 1; radio >= 0; radio--) {
		std::string dev = qv_sprintf("wlan%d", radio);
		std::string conf = "/tmp/" + dev + "_hostap.conf";
		std::string mode = nvram_default_nget("ap", "%s_mode", dev.c_str());
		if (is_mac80211(dev.c_str()) && !nvram_nmatch("disabled", "%s_net_mode", dev.c_str()) &&
		    (mode == "ap" || mode == "wdsap" || mode == "apup") && !access(conf.c_str(), R_OK))
			confs.push_back(conf);
	}
	if (confs.empty())
		return;
	int pid;
	if (!needs_restart("/var/run/global_hostapd.pid", action, &pid))
		return;
	log_restart("hostapd", "all radios", pid, action);
	launch_hostapd(confs, nullptr);
}

}

void check_wifi_daemons(int action)
{
	int count = getdevicecount();
	for (int radio = 0; radio < count; radio++) {
		std::string dev = qv_sprintf("wlan%d", radio);
		if (nvram_nmatch("disabled", "%s_net_mode", dev.c_str()) || is_mac80211(dev.c_str()))
			continue;
		check_wifi_daemon(dev, action);
		for (const std::string &v : word_list(nvram_nget("%s_vifs", dev.c_str()), 80))
			check_wifi_daemon(v, action);
	}
	check_global_hostapd(action);
}
