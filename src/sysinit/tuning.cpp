// Kernel tuning from the settings, network driver detection, the receive
// and transmit steering of new interfaces, and the watchdog daemon.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lan/lan.h"
#include "platform/board.h"
#include "platform/bridge.h"
#include "platform/credentials.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/sysctl.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "service/ops.h"
#include "sysinit/sysinit.h"

namespace {

// A tunable the kernel lacks (a module not loaded, an older or newer
// kernel) is named in the log and skipped.
void tune(const char *path, const std::string &value)
{
	if (writeprocsysnet(path, value) < 0)
		qv_loginfo("sysctl", "cannot set net/%s to %s", path, log_safe(value).c_str());
}

// detect_drivers tries the names in this order and stops at the null pointer, which must stay
// last. The order also decides which driver is kept when two could serve the same card.
const char *const pci_drivers[] = {
	"hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too", "8390", "acenic",
	"altera_tse", "alx", "amd-xgbe", "amd8111e", "atl1", "atl1c", "atl1e", "atl2", "axnet_cs", "be2net", "bna",
	"bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "cxgb4", "de2104x", "de4x5", "dl2k", "dmfe", "dnet",
	"dwc-xlgmac", "dwmac-intel", "dwmac-loongson", "e100", "e1000", "e1000e", "e1000gcu", "e1000gbe", "ec_bhf",
	"ena", "enc28j60", "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x", "ethoc", "fealnx", "fm10k",
	"fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "hinic", "i40e", "i40evf", "iavf", "ice", "igb", "igc",
	"ionic", "igbvf", "ipg", "ixgb", "ixgbe", "ixgbevf", "jme", "ks8842", "ks8851", "ks8851_mll", "ks8851_common",
	"ks8851_par", "ks8851_spi", "ksz884x", "lan743x", "libcxgb", "ll_temac", "macb", "mana", "mlx4_core", "mlx4_en",
	"mlx5_core", "mlxsw_i2c", "mlxsw_minimal", "mlxsw_pci", "mse102x", "myri10ge", "natsemi", "nb8800", "ne2k-pci",
	"netxen_nic", "nfp", "ngbe", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed", "qede", "qla3xxx",
	"qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "rmnet", "samsung-sxgbe", "sc92031", "sfc", "sis190",
	"sis900", "skge", "sk98lin", "sky2", "smc91c92_cs", "smsc911x", "smsc9420", "starfire", "stmmac", "sundance",
	"sungem", "sunhme", "tehuti", "tg3", "tlan", "tulip", "txgbe", "typhoon", "uli526x", "via-rhine",
	"via-velocity", "vxge", "w5100", "w5300", "winbond-840", "xilinx_emac", "xilinx_emaclite", "xirc2ps_cs",
	"xircom_cb", "yellowfin", nullptr,
};

const char *const usb_drivers[] = {
	"aqc111", "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1", "kalmia",
	"kaweth", "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb", "r8152", "r8153_ecm", "rtl8150",
	"sierra_net", "smsc75xx", "smsc95xx", "sr9700", "sr9800", "usbnet", "zaurus", nullptr,
};

// Most candidates are not there: their tools' messages are no news.
int load_module(const char *name, bool use_insmod)
{
	return use_insmod ? eval_va_silence("insmod", name) : eval_va_silence("modprobe", name);
}

// Must be given the same use_insmod as the load. modprobe -r also removes dependencies that are no
// longer used, while rmmod takes out just the named module.
void unload_module(const char *name, bool use_insmod)
{
	if (use_insmod)
		eval_va_silence("rmmod", name);
	else
		eval_va_silence("modprobe", "-r", name);
}

// The PCI device list by its vendor and device words, the others whole.
std::string bus_fingerprint(const char *devices)
{
	// strcmp is nonzero for any other path, and such a file is hashed in full.
	if (strcmp(devices, "/proc/bus/pci/devices"))
		return hash_file_string(devices);
	unique_file f(fopen(devices, "re"));
	if (!f)
		return "";
	std::string ids;
	char line[512];
	while (fgets(line, sizeof line, f.get())) {
		unsigned bus, id;
		// Only the second word, the vendor and device number, goes into the fingerprint. Later
		// columns hold interrupts, addresses and the bound driver's name, which can change while
		// the cards stay the same. The text is cut at 511 characters, so devices beyond that do
		// not count.
		if (sscanf(line, "%x %x", &bus, &id) == 2)
			ids = qv_sprintf("%s %x ", ids.c_str(), id).substr(0, 511);
	}
	return hash_string(ids);
}

// The callback for sysctl_apply: mode 0 copies a setting into its kernel file, mode 1 forgets the
// setting. Entries without a directory are skipped in both modes.
void sysctl_write_setting(const char *dir, const char *key, const char *name, void *, int mode)
{
	if (!dir)
		return;
	// Only the stored key goes; the value the kernel has now stays in force.
	if (mode == 1) {
		nvram_unset(key);
		return;
	}
	std::string value = nvram_safe_get(key);
	// An empty setting leaves the kernel's own value alone.
	if (!value.empty())
		writeproc(qv_sprintf("%s/%s", dir, name).c_str(), value);
}

// A station interface of a wireless base interface: wlan0.sta1 of wlan0.
bool station_interface(std::string_view ifname, std::string &base)
{
	if (!ifname.starts_with("wlan"))
		return false;
	// The last dot finds the "sta" part, the first dot below ends the base name: "wlan0.1.sta2"
	// gives "wlan0". base is written only when the answer is true.
	size_t dot = ifname.rfind('.');
	if (dot == std::string_view::npos || !ifname.substr(dot + 1).starts_with("sta"))
		return false;
	base = std::string(ifname.substr(0, ifname.find('.')));
	return true;
}

}

// The same limit and timeouts go to several paths because their names differ between kernels; tune
// logs the ones it cannot write and goes on. The timeouts are in seconds.
int start_conntrack()
{
	std::string max = nvram_safe_get("ip_conntrack_max");
	std::string tcp = nvram_default_get("ip_conntrack_tcp_timeouts", "3600");
	std::string udp = nvram_default_get("ip_conntrack_udp_timeouts", "180");
	tune("ipv4/ip_conntrack_max", max);
	tune("ipv4/netfilter/ip_conntrack_max", max);
	tune("nf_conntrack_max", max);
	tune("ipv4/netfilter/ip_conntrack_tcp_timeout_established", tcp);
	tune("netfilter/nf_conntrack_tcp_timeout_established", tcp);
	tune("ipv4/netfilter/ip_conntrack_udp_timeout", udp);
	tune("netfilter/nf_conntrack_udp_timeout", udp);
	return 0;
}

void set_tcp_params()
{
	start_conntrack();
	std::string cc = nvram_default_get("tcp_congestion_control", "westwood");
	// A kernel with this file takes the algorithm by name in one place, so the separate switches
	// below are for kernels without it.
	if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
		tune("ipv4/tcp_congestion_control", cc);
		return;
	}
	// Exactly one switch ends up on: any name other than "westwood" and "bic" selects vegas, so
	// "cubic" gives 0, 1 and 0.
	bool westwood = cc == "westwood", bic = cc == "bic";
	tune("ipv4/tcp_westwood", westwood ? "1" : "0");
	tune("ipv4/tcp_vegas_cong_avoid", !westwood && !bic ? "1" : "0");
	tune("ipv4/tcp_bic", bic ? "1" : "0");
	tune("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
	tune("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
}

int start_sysctl_config()
{
	sysctl_apply(nullptr, sysctl_write_setting, 0);
	return 0;
}

int start_sysctl_cleanup()
{
	sysctl_apply(nullptr, sysctl_write_setting, 1);
	return 0;
}

// Finds the drivers for a bus by trial and remembers them with a fingerprint of its device list.
// While the fingerprint matches, later calls only load the recorded names. Returns 0 when the
// device list gives no fingerprint or no candidate brought an interface.
int detect_drivers(const char *devices, const char *hash_key, const char *drivers_key, const char *const *candidates,
		   bool use_insmod)
{
	std::string hash = bus_fingerprint(devices);
	if (hash.empty())
		return 0;
	std::string recorded = nvram_safe_get(drivers_key);
	// An empty record does not count as a match, so a bus on which nothing was found is probed
	// again on each call.
	if (nvram_match(hash_key, hash) && !recorded.empty()) {
		for (const std::string &m : word_list(recorded, 64))
			load_module(m.c_str(), use_insmod);
		return 1;
	}
	int count = getifcount("eth");
	nvram_unset(drivers_key);
	std::string kept;
	for (const char *const *c = candidates; *c; c++) {
		if (load_module(*c, use_insmod) != 0) {
			unload_module(*c, use_insmod);
			continue;
		}
		int now = getifcount("eth");
		// A module can load without its hardware being present, so the proof is a growing number
		// of eth interfaces. If the count goes from 1 to 3, the driver is kept and the next
		// candidate has to exceed 3; one that adds nothing is unloaded again.
		if (now > count) {
			kept += kept.empty() ? *c : std::string(" ") + *c;
			nvram_set(drivers_key, kept);
			count = now;
		} else {
			unload_module(*c, use_insmod);
		}
	}
	// Stored only after the whole candidate list was tried, then committed together with the
	// driver names.
	nvram_set(hash_key, hash);
	nvram_commit();
	return kept.empty() ? 0 : 1;
}

int detect_pci_drivers()
{
	return detect_drivers("/proc/bus/pci/devices", "pci_detected", "pcidrivers", pci_drivers, false);
}

int detect_usb_drivers()
{
	// The shared USB modules go in first, because the candidates are loaded with insmod, which
	// does not resolve dependencies as modprobe does.
	insmod("usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm");
	return detect_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", usb_drivers, true);
}

int start_detectdrivers()
{
	// Overwrites the stored fingerprints, so that detect_drivers does not settle for the recorded
	// drivers but probes both buses anew.
	nvram_set("usb_detected", "0");
	nvram_set("pci_detected", "0");
	detect_pci_drivers();
	detect_usb_drivers();
	return 0;
}

void write_queue_mask(const char *file, unsigned value, const char *ifname)
{
	std::string path = qv_sprintf("/sys/class/net/%s/%s", ifname, file);
	// Interfaces differ in their number of queues, so a missing file is normal; start_hotplug_net
	// counts on this when it tries eight of each.
	if (f_exists(path.c_str()))
		writeproc(path.c_str(), qv_sprintf("%x", value));
}

int start_hotplug_net()
{
	const char *ifname = getenv("INTERFACE");
	const char *action = getenv("ACTION");
	if (!ifname || !action)
		return 0;
	// The name goes into sysfs paths and commands.
	if (!valid_ifname(ifname)) {
		qv_loginfo("hotplug", "INTERFACE \"%s\" is not an interface name, left out", log_safe(ifname).c_str());
		return 0;
	}
	int cpus = cpu_count();
	if (!strcmp(action, "add") && cpus > 1) {
		// One bit for each CPU: 4 CPUs give 0xf. From 32 on the shift would be undefined, so all
		// bits are set.
		unsigned mask = cpus >= 32 ? ~0u : (1u << cpus) - 1;
		for (int q = 0; q < 8; q++) {
			// Queue q is steered to CPU q alone. With 4 CPUs, queue 2 gets 4, while queue 5 gets
			// 0, which turns the steering off for it.
			write_queue_mask(qv_sprintf("queues/rx-%d/rps_cpus", q).c_str(), mask & (1u << q), ifname);
			write_queue_mask(qv_sprintf("queues/tx-%d/xps_cpus", q).c_str(), mask & (1u << q), ifname);
			// The kernel reads the flow count in decimal.
			std::string cnt = qv_sprintf("/sys/class/net/%s/queues/rx-%d/rps_flow_cnt", ifname, q);
			if (f_exists(cnt.c_str()))
				writeproc(cnt.c_str(), "256");
		}
		// Machine-wide, not the network namespace's.
		if (board_owns_kernel())
			writeproc("/proc/sys/net/core/rps_sock_flow_entries", "1024");
	}
	std::string base;
	if (!station_interface(ifname, base))
		return 0;
	// The setting and the bridge are looked up under the base name, so wlan0.sta1 follows
	// wlan0_bridged.
	bool bridged = nvram_nmatch("1", "%s_bridged", base.c_str());
	std::string br = getBridge(base);
	if (!strcmp(action, "add")) {
		// The interface is brought up whether bridged or not; only the steps after this depend on
		// the bridge.
		eval_va("ifconfig", ifname, "up");
		if (!bridged)
			return 0;
		br_add_interface(br, ifname);
		// The station takes over the port settings of its base: an entry's second field is
		// compared with base, but the settings are applied to ifname.
		walk_list("bridgesif", [&](std::string_view entry) {
			auto port = getentrybyidx(entry, 1);
			auto bridge = getentrybyidx(entry, 0);
			if (port && bridge && *port == base)
				apply_port_settings(*bridge, ifname, entry);
			return true;
		});
	} else if (!strcmp(action, "remove")) {
		eval_va("ifconfig", ifname, "down");
		if (bridged)
			br_del_interface(br, ifname);
	}
	return 0;
}

int start_watchdog()
{
	// A running watchdog is left as it is, so calling this again does not start a second one.
	if (nvram_matchi("disable_watchdog", 1) || pidof("watchdog") > 0)
		return 0;
	log_eval_va("watchdog");
	return 0;
}
