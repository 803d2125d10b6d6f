// Switching the shaper on and off.
#include "qos/qos.h"
#include "qos/shaper.h"

#include <cstdlib>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "platform/wifi.h"
#include "service/hooks.h"
#include "service/ops.h"
#include "wan/wan.h"

// Made on first use: as a global its destructor would run at the end of
// every command.
std::string &downed_interfaces()
{
	static std::string list;
	return list;
}

int count_client_bridges()
{
	int n = 0;
	for (const std::string &ifname : word_list(getIfLists(), 256))
		if (nvram_nmatch("wet", "%s_mode", ifname.c_str()))
			n++;
	return n;
}

// Taking an interface down drops its routes, so they are set again after the ports are brought up.
// An empty list leaves the routes alone. The list is not emptied here; start_qos does that.
void restore_downed_interfaces()
{
	if (downed_interfaces().empty())
		return;
	for (const std::string &ifname : word_list(downed_interfaces(), 256))
		if (!is_mac80211(ifname.c_str()))
			eval_va("ifconfig", ifname, "up");
	start_set_routes();
}

bool word_list_contains(const std::string &list, const std::string &word)
{
	for (const std::string &w : word_list(list, 256))
		if (w == word)
			return true;
	return false;
}

// Keeps the list free of duplicates, with a blank only between words: "eth0" plus "eth1" gives
// "eth0 eth1", and adding "eth0" again changes nothing.
void word_list_add(std::string &list, const std::string &word)
{
	if (word_list_contains(list, word))
		return;
	if (!list.empty())
		list += ' ';
	list += word;
}

static void queue_device(const char *dev)
{
	eval_va("ifconfig", dev, "down");
	eval_va("ifconfig", dev, "mtu", "1500");
	eval_va("ifconfig", dev, "txqueuelen", "30");
	eval_va("ifconfig", dev, "up");
}

// Returns 0 on every path, including those that leave shaping off; qos_done is set only by a run
// that gets past the rules, and stop_qos resets it.
int start_qos()
{
	std::string wandev = safe_get_wan_face();
	if (wandev == "br0")
		wandev = "xx";
	if (nvram_invmatch("tcp_congestion_control", "bbr"))
		writeprocsysnet("core/default_qdisc", "sfq");
	if (nvram_invmatchi("wshaper_enable", 1)) {
		start_sfe();
		return 0;
	}
	stop_sfe();
	bool wan_mode = nvram_match("wshaper_dev", "WAN");
	// Only shaping on the WAN needs a WAN protocol and no wireless client bridge; other values of
	// wshaper_dev go on regardless.
	if (wan_mode && (nvram_match("wan_proto", "disabled") || count_client_bridges() > 0))
		return 0;
	writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
	if (nvram_safe_get("wshaper_downlink").empty() || nvram_safe_get("wshaper_uplink").empty())
		return 0;
	// A bandwidth tc cannot take leaves shaping off rather than half built.
	std::string down = nvram_number_get("wshaper_downlink", 1, QOS_RATE_MAX, "qos");
	std::string up = nvram_number_get("wshaper_uplink", 1, QOS_RATE_MAX, "qos");
	if (down.empty() || up.empty())
		return 0;
	int mtu = get_mtu_val();
	std::string aqd = nvram_safe_get("svqos_aqd");

	// The modules come first because imq0 and imq1 are devices that imq provides. An aqd value
	// other than the three tested below adds no module.
	insmod("imq ipt_IMQ xt_IMQ sch_red sch_hfsc sch_htb sch_sfq sch_tbf sch_cbq");
	if (aqd == "codel")
		insmod("sch_codel");
	else if (aqd == "fq_codel")
		insmod("sch_fq_codel");
	else if (aqd == "pie")
		insmod("sch_pie");
	qos_queue_devices();
	queue_device("imq0");
	const char *type = nvram_matchi("qos_type", 0) ? "htb" : "hfsc";
	if (wan_mode) {
		eval_va("ifconfig", "imq1", "down");
		// The uplink rate goes before the downlink rate. atoi needs no error check, as an unusable
		// number has already led to a return above.
		init_qos(type, std::atoi(up.c_str()), std::atoi(down.c_str()), wandev.c_str(), mtu, "imq0", aqd.c_str(),
			 nullptr);
	} else {
		queue_device("imq1");
		init_qos(type, std::atoi(up.c_str()), std::atoi(down.c_str()), wandev.c_str(), mtu, "imq0", aqd.c_str(),
			 "imq1");
	}
	write_qos_rules();
	qos_tc_flush();
	restore_downed_interfaces();
	// The list is static and outlives this call: left filled, it would make a later start in the
	// same process bring these ports up again.
	downed_interfaces().clear();
	nvram_seti("qos_done", 1);

	run_config_scripts(".firewall");
	// This also deletes an old /tmp/.rc_firewall when the setting is empty, so that the test below
	// finds no file to run.
	write_custom_script("rc_firewall");
	if (f_exists("/tmp/.rc_firewall")) {
		setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
		qv_system("/tmp/.rc_firewall");
	}
	return 0;
}

int stop_qos()
{
	std::string wandev = safe_get_wan_face();
	if (wandev.empty())
		wandev = "xx";
	nvram_seti("qos_done", 0);
	deinit_qos(wandev.c_str(), "imq0", "imq1");
	clear_qos_rules();

	char list[512] = "";
	for (const char *prefix : { "ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb" }) {
		std::string names = getIfList(prefix);
		if (names.empty())
			continue;
		if (list[0])
			qv_strncat(list, sizeof list, " ");
		qv_strncat(list, sizeof list, names.c_str());
	}
	// Most of these have no root qdisc of ours: the refusals are expected.
	for (const std::string &ifname : word_list(list, 80))
		if (ifexists(ifname.c_str()))
			eval_va_silence("tc", "qdisc", "del", "dev", ifname, "root");
	// At 0, bridged frames no longer pass through arptables, ip6tables and iptables.
	for (const char *f : { "bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
			       "bridge/bridge-nf-call-iptables" })
		writeprocsysnet(f, "0");
	// Unloading comes last, because the kernel refuses to remove a module that a qdisc or an
	// iptables rule still uses.
	rmmod("xt_IMQ ipt_IMQ imq sch_codel sch_fq_codel sch_fq_codel_fast sch_cake sch_red sch_hfsc sch_htb sch_sfq "
	      "sch_tbf sch_cbq");
	return 0;
}
