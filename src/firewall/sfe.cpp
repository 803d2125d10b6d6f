// The fast path: which forwarding accelerator carries established
// connections past the firewall, and the raw-table rule for a router that
// does not translate addresses.
#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"

namespace {

// The control files take what "echo" would write: the digit and a newline.
void ecm_stop_lines()
{
	// Both front ends are stopped before the tracked connections are defuncted, so that none is
	// accelerated again in between.
	writeproc("/sys/kernel/debug/ecm/front_end_ipv4_stop", "1\n");
	writeproc("/sys/kernel/debug/ecm/front_end_ipv6_stop", "1\n");
	writeproc("/sys/kernel/debug/ecm/ecm_db/defunct_all", "1\n");
}

// The reverse of the load order in start_sfe: rmmod refuses a module that another one still uses,
// so ecm has to go first.
void ecm_unload()
{
	for (const char *m : { "ecm", "hyfi-bridging", "qca-nss-sfe" })
		rmmod(m);
}

// fast-classifier uses the two shortcut modules, so it is removed before them.
void sfe_unload()
{
	for (const char *m : { "fast-classifier", "shortcut-fe-ipv6", "shortcut-fe" })
		rmmod(m);
}

void nss_redirect(bool on)
{
	writeproc("/proc/sys/dev/nss/general/redirect", on ? "1\n" : "0\n");
}

void unload_all()
{
	sfe_unload();
	ecm_stop_lines();
	nss_redirect(0);
	ecm_unload();
	writeproc("/proc/ctf", "0");
}

} // namespace

// Picks one engine from the "sfe" setting and turns the others off; an empty or unknown value ends
// in unload_all.
int start_sfe()
{
	std::string mode = nvram_safe_get("sfe");
	if (mode == "1") {
		eval_va("modprobe", "ipv6");
		for (const char *m : { "shortcut-fe", "shortcut-fe-ipv6", "fast-classifier" })
			insmod(m);
		writeproc("/proc/ctf", "0");
		ecm_stop_lines();
		ecm_unload();
		// The entry belongs to fast-classifier, so it can be written only after that module is
		// loaded.
		writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1\n");
		nss_redirect(0);
		qv_loginfo("sfe", "shortcut (SFE) forwarding engine successfully started");
	} else if (mode == "2") {
		sfe_unload();
		ecm_stop_lines();
		ecm_unload();
		writeproc("/proc/ctf", "1");
		nss_redirect(0);
		qv_loginfo("ctf", "fast path (CTF) forwarding successfully started");
	} else if (mode == "3" || mode == "4" || mode == "5") {
		sfe_unload();
		writeproc("/proc/ctf", "0");
		eval_va("insmod", "qca-nss-sfe");
		insmod("hyfi-bridging");
		const char *selection = mode == "3" ? "front_end_selection=1" : mode == "4" ? "front_end_selection=2"
											: "front_end_selection=4";
		eval_va("insmod", "ecm", selection);
		// Modes 3 and 5 turn the redirect on; mode 4 runs with it off.
		nss_redirect(mode != "4");
		if (mode == "3")
			qv_loginfo("ecm-nss", "Enhanced Connection Manager (ECM) forwarding engine successfully started");
		else if (mode == "4")
			qv_loginfo("ecm-nss", "shortcut (NSS-SFE) forwarding engine successfully started");
		else
			qv_loginfo("ecm-nss", "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started");
	} else {
		unload_all();
	}
	return 0;
}

int stop_sfe()
{
	unload_all();
	qv_loginfo("sfe", "shortcut forwarding engine successfully stopped");
	return 0;
}

void put_notrack_rule()
{
	std::string mode = nvram_safe_get("sfe");
	// NOTRACK keeps packets out of connection tracking, which these three engines take their
	// connections from.
	if (mode == "1" || mode == "4" || mode == "5")
		return;
	// Deleting before appending keeps repeated calls from piling up copies of the rule.
	eval_va_silence("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");	// often not there
	eval_va("iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK");
}
