// The settings store brought into a known state before the services start:
// the board's interfaces, the built-in defaults, the factory credentials
// and the runtime keys of the previous boot.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/board.h"
#include "platform/conffile.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/led.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/sysctl.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/wifi.h"
#include "service/hooks.h"
#include "service/ops.h"
#include "sysinit/sysinit.h"
#include "sysinit/version.h"
#include "wireless/wireless.h"

namespace {

constexpr long MiB = 1024 * 1024;
constexpr int board_one_npe = 10511;	// ixp0 is the board's only network-processor port

// The interfaces of the board.  Board 10511 has no ixp1: its WAN is ixp0
// and its LAN the two Ethernet ports and the radios.
const nvram_tuple *board_table()
{
	static const nvram_tuple two_npe[] = {
		{ "lan_ifname", "br0" },
		{ "lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3" },
		{ "wan_ifname2", "ixp1" },
		{ "wan_ifname", "ixp1" },
		{ "wan_default", "ixp1" },
		{ "wan_ifnames", "ixp1" },
		{ nullptr, nullptr },
	};
	static const nvram_tuple one_npe[] = {
		{ "lan_ifname", "br0" },
		{ "lan_ifnames", "eth0 eth1 wlan0 wlan1 wlan2 wlan3" },
		{ "wan_ifname2", "ixp0" },
		{ "wan_ifname", "ixp0" },
		{ "wan_default", "ixp0" },
		{ "wan_ifnames", "ixp0" },
		{ nullptr, nullptr },
	};
	return getRouterBrand() == board_one_npe ? one_npe : two_npe;
}

bool in_table(const nvram_tuple *t, const char *key)
{
	for (; t->name; t++)
		if (!strcmp(t->name, key))
			return true;
	return false;
}

// A key of a radio the board does not have.
bool missing_radio(const char *key, int radios)
{
	std::string_view k(key);
	if (radios <= 1)
		return k.starts_with("wl1_") || k.starts_with("wl2_");
	if (radios == 2)
		return k.starts_with("wl2_");
	return false;
}

const char *const reset_keys[] = {
	"ppp_username_1", "ppp_passwd_1", "ppp_idletime_1", "ppp_demand_1", "ppp_redialperiod_1", "ppp_service_1",
	"mpppoe_enable", "mpppoe_dname", "hsiab_mode", "hsiab_provider", "hsiab_device_id", "hsiab_device_password",
	"hsiab_admin_url", "hsiab_registered", "hsiab_configured", "hsiab_register_ops", "hsiab_session_ops",
	"hsiab_config_ops", "hsiab_manual_reg_ops", "hsiab_proxy_host", "hsiab_proxy_port", "hsiab_conf_time",
	"hsiab_stats_time", "hsiab_session_time", "hsiab_sync", "hsiab_config", "artemis_enable", "artemis_SVCGLOB",
	"artemis_HB_DB", "artemis_provisioned",
};

// The style of the web interface must be one that is installed.
void check_router_style(bool full_reset)
{
	glob_t g;
	if (glob("/www/style/*", GLOB_NOSORT, nullptr, &g) != 0)
		return;
	std::string style = nvram_safe_get("router_style"), first;
	bool found = false;
	for (size_t i = 0; i < g.gl_pathc; i++) {
		const char *name = strrchr(g.gl_pathv[i], '/') + 1;
		if (style == name)
			found = true;
		if (first.empty() && strcmp(name, "pwc"))
			first = std::string(name).substr(0, 31);
	}
	globfree(&g);
	if (!found && !first.empty()) {
		nvram_set("router_style", first);
		if (!full_reset)
			nvram_async_commit();
	}
}

}

int start_defaults()
{
	fprintf(stderr, "restore nvram to defaults\n");
	nvram_clear();
	const nvram_tuple *d = load_defaults();
	for (const nvram_tuple *t = d; t->name; t++)
		nvram_set(t->name, t->value);
	free_defaults(d);
	nvram_commit();
	return 0;
}

int start_restore_defaults()
{
	const nvram_tuple *defaults = load_defaults();

	bool full_reset = nvram_geti("sv_restore_defaults") != 0;
	if (nvram_match("product_name", "INSPECTION")) {
		nvram_unset("product_name");
		full_reset = true;
	}
	if (!nvram_exists("router_name"))
		full_reset = true;
	// What the boot-failure guard's reset left (its count, the radios
	// switched off, the LAN address it was asked to keep) outlives the
	// reset to the defaults that follows it; otherwise the guard's count
	// alone does, so that a router that still fails is not reset again
	// and again.
	std::vector<std::pair<std::string, std::string>> kept;
	if (full_reset) {
		if (nvram_geti("boot_fails") > 5 && !nvram_exists("router_name")) {
			kept = nvram_getall();
		} else {
			for (const char *k : { "boot_fails", "boot_last_fail" })
				if (nvram_exists(k))
					kept.emplace_back(k, nvram_safe_get(k));
		}
		nvram_clear();
	}

	// Filled in after the clear, so that a reset keeps them too.
	nvram_default_get("ip_conntrack_tcp_timeouts", "3600");
	long memfree = getmemfree();
	nvram_default_get("ip_conntrack_max", memfree > 256 * MiB ? "65536" : memfree > 64 * MiB ? "32768" : "4096");
	nvram_default_get("sshd_rw", getmemtotal() > 128 * MiB ? "262144" : "4096");

	int brand = getRouterBrand();
	int radios = brand == 43797 || brand == 46106 ? 2 : getdevicecount();

	run_config_scripts(".pf");

	const nvram_tuple *board = board_table();
	for (const nvram_tuple *t = board; t->name; t++)
		if (full_reset || !nvram_exists(t->name))
			nvram_set(t->name, t->value);
	for (const nvram_tuple *t = defaults; t->name; t++) {
		if (in_table(board, t->name) || (!full_reset && nvram_exists(t->name)))
			continue;
		nvram_set(t->name, t->value);
		if (missing_radio(t->name, radios))
			nvram_unset(t->name);
	}
	free_defaults(defaults);

	if (nvram_match("http_username", "") || nvram_match("http_username", "admin")) {
		nvram_set("http_username", factory_username_hash);
		nvram_set("http_passwd", factory_passwd_hash);
	}
	if (full_reset)
		nvram_set("lan_ipaddr", "192.168.1.1");
	for (const auto &[k, v] : kept)
		nvram_set(k, v);

	nvram_set("os_version", build_revision);
	nvram_set("os_date", build_date);
	nvram_unset("shutdown");
	nvram_unset("probe_working");
	nvram_unset("probe_blacklist");

	if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
		std::string clk = nvram_safe_get("clkfreq");
		nvram_set("overclocking", clk.substr(0, std::min(clk.find(','), size_t(63))));
	}

	nvram_unset("flash_active");
	for (const char *k : { "service_running", "ntp_success", "wanup", "sysup", "ddns_once" })
		nvram_set(k, "0");
	for (const char *k : { "rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name", "ipv6_get_sip_servers" })
		nvram_unset(k);

	// An old "dhcp_start" holds only the last octet.
	std::string start = nvram_safe_get("dhcp_start");
	if (start.size() <= 3) {
		std::string lan = nvram_safe_get("lan_ipaddr");
		nvram_set("dhcp_start", qv_sprintf("%d.%d.%d.%s", get_single_ip(lan, 0), get_single_ip(lan, 1), get_single_ip(lan, 2),
						   start.c_str()));
	}

	check_router_style(full_reset);

	if (full_reset) {
		for (const char *k : reset_keys)
			nvram_safe_unset(k);
		setWifiPass();
		nvram_async_commit();
		for (int i = 0; i < 256; i++) {
			del_wds_wsec(0, i);
			del_wds_wsec(1, i);
		}
	}
	return 0;
}

// A board name that would add a line leaves its line out.
void write_login_banner()
{
	std::string board = nvram_exists("alternate_name") ? nvram_safe_get("alternate_name") : nvram_safe_get("QV_BOARD");
	conf_file f("/tmp/loginprompt");
	if (!f)
		return;
	f.line("Qorvane %s %s std %s\n", firmware_version, build_revision, maker_notice);
	f.line("Release: %s\n", build_date);
	f.line("Board: %s\n", board.c_str());
}

int start_post_sysinit()
{
	int brand = getRouterBrand();
	nvram_set("ntp_done", "0");
	led_control(0, 0);
	for (int led : { 8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 16, 17, 18 })
		led_control(led, 1);
	start_nvram();
	if (brand == 18199 || brand == 23318)
		nvram_set("vlan2hwname", "et0");
	start_restore_defaults();
	set_ip_forward('1');
	set_tcp_params();
	std::string writeback = nvram_default_get("vm.dirty_writeback_centisecs", "1500");
	if (board_owns_kernel())
		writeprocsys("vm/dirty_writeback_centisecs", writeback);
	start_mkfiles();
	start_hostname();
	stop_httpd();
	write_login_banner();
	return 0;
}
