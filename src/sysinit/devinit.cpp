// Early bring-up: file systems, device nodes and runtime directories, then
// the network-processor boards' drivers and MAC addresses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/hwaddr.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "service/ops.h"
#include "sysinit/sysinit.h"

namespace {

// The upper half is the magic number that mount once required; the lower half, which holds the
// flags, is zero.
constexpr unsigned long mount_magic = 0xC0ED0000;
constexpr int board_kendin_switch = 11023;
constexpr unsigned compex_marker = 0x20021103;

// A directory that is already a mount point keeps what is mounted there:
// mounting over it would hide the files of whoever mounted it first (the
// live settings store on /tmp, the device nodes on /dev).
bool mounted(const char *dir)
{
	struct stat st, parent;
	std::string up = std::string(dir) + "/..";
	if (stat(dir, &st) != 0 || stat(up.c_str(), &parent) != 0)
		return false;
	// A device number unlike the parent's marks a mount point. An equal inode on the same device
	// means the directory is its own parent, which is true of the root. A missing directory counts
	// as not mounted.
	return st.st_dev != parent.st_dev || st.st_ino == parent.st_ino;
}

void mount_fs(const char *source, const char *dir, const char *type, const char *data = nullptr)
{
	if (!mounted(dir))
		mount(source, dir, type, mount_magic, data);
}

// Device nodes reach the kernel's drivers: only the board's own /dev gets
// them (the lab's router has its /dev from the lab, and a watchdog node
// there would arm the machine's watchdog).
void make_node(const char *path, unsigned major, unsigned minor)
{
	if (board_owns_kernel())
		mknod(path, S_IFCHR | 0644, makedev(major, minor));
}

// The module of the default queueing discipline, and its name.
const char *default_qdisc(const std::string &aqd, const char **module)
{
	// Only these three names get into a module name: "pie" gives "sch_pie". Any other value, an
	// empty one included, falls back to sfq.
	if (aqd == "codel" || aqd == "fq_codel" || aqd == "pie") {
		// Static because the caller uses *module after the return; another call overwrites the
		// text.
		static std::string m;
		m = "sch_" + aqd;
		*module = m.c_str();
		// Returns literals, not aqd's own text: start_devinit passes a temporary that is gone by
		// the time it uses the result.
		return aqd == "codel" ? "codel" : aqd == "fq_codel" ? "fq_codel" : "pie";
	}
	*module = "sch_sfq";
	return "sfq";
}

std::string mac_text(const unsigned char *b)
{
	return qv_sprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

void ports(const char *state)
{
	eval_va("ifconfig", "ixp0", "0.0.0.0", state);
	eval_va("ifconfig", "ixp1", "0.0.0.0", state);
}

// Keeps both keys equal. Several steps of start_sysinit may call this, and the last one wins.
void set_et0macaddr(const std::string &mac)
{
	nvram_set("et0macaddr_safe", mac);
	nvram_set("et0macaddr", mac);
}

// The MAC addresses of both ports from the board's EEPROM.
void eeprom_macs()
{
	// The same EEPROM appears under one of two sysfs paths, so the second is tried when the first
	// does not open.
	unique_fd fd(open("/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0051/eeprom", O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		fd.reset(open("/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0051/eeprom", O_RDONLY | O_CLOEXEC));
	// Of the 16 bytes, 0 to 5 are the address of ixp0 and 6 to 11 that of ixp1. A short read
	// changes nothing.
	unsigned char b[16];
	if (fd.fd < 0 || read(fd.fd, b, sizeof b) != (ssize_t)sizeof b)
		return;
	std::string mac0 = mac_text(b), mac1 = mac_text(b + 6);
	set_et0macaddr(mac0);
	set_hwaddr("ixp0", mac0);
	set_hwaddr("ixp1", mac1);
}

// The Compex WP188 keeps its addresses in the boot loader's partition.
void compex_macs()
{
	int mtd = getMTD("RedBoot");
	if (mtd < 0)
		return;
	unique_fd fd(open(qv_sprintf("/dev/mtdblock/%d", mtd).c_str(), O_RDONLY | O_CLOEXEC));
	unsigned marker;
	// The marker decides whether this is the board at all; without it the ports are not touched.
	// The tests run left to right, so pread gets only an open descriptor.
	if (fd.fd < 0 || pread(fd.fd, &marker, sizeof marker, 0x1F800) != (ssize_t)sizeof marker || marker != compex_marker)
		return;
	fprintf(stderr, "Compex WP188 detected\n");
	// Both ports are down while their addresses change and come up again at the end, even if a
	// read below fails. The two addresses are read separately, so one can be set without the
	// other.
	ports("down");
	unsigned char b[6];
	if (pread(fd.fd, b, 6, 0x1F810) == 6) {
		std::string mac = mac_text(b);
		fprintf(stderr, "configure IXP0 to %s\n", mac.c_str());
		set_et0macaddr(mac);
		set_hwaddr("ixp0", mac);
	}
	if (pread(fd.fd, b, 6, 0x1F818) == 6) {
		std::string mac = mac_text(b);
		fprintf(stderr, "configure IXP1 to %s\n", mac.c_str());
		set_hwaddr("ixp1", mac);
	}
	ports("up");
}

void load(const char *msg, const char *modules)
{
	fputs(msg, stderr);
	insmod(modules);
}

}

int start_devinit()
{
	unlink("/etc/nvram/.lock");
	// The order matters: debugfs is mounted inside sysfs, and the writes to /proc further down
	// need proc in place.
	mount_fs("proc", "/proc", "proc");
	mount_fs("sysfs", "/sys", "sysfs");
	mount_fs("debugfs", "/sys/kernel/debug", "debugfs");
	mount_fs("ramfs", "/tmp", "ramfs");
	if (board_owns_kernel())
		writeproc("/proc/sys/kernel/hotplug", "\n");
	// Must come before the nodes are made, or the new tmpfs would hide them.
	if (!mounted("/dev"))
		mount("none", "/dev", "tmpfs", mount_magic, "size=512K");

	make_node("/dev/console", 5, 1);
	make_node("/dev/null", 1, 3);
	// The fresh tmpfs is empty, so the mount point for devpts has to be made first.
	mkdir("/dev/pts", 0700);
	make_node("/dev/nvram", 229, 0);
	make_node("/dev/watchdog", 10, 130);
	mount_fs("devpts", "/dev/pts", "devpts");
	mount_fs("devpts", "/proc/bus/usb", "usbfs");

	mkdir("/tmp/www", 0700);
	unlink("/tmp/nvram/.lock");
	mkdir("/tmp/nvram", 0700);
	for (const char *d : { "/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock", "/var/lock/subsys",
			       "/var/log", "/var/run", "/var/tmp" }) {
		mkdir(d, 0777);
		// mkdir's mode is cut by the umask and ignored for a directory that exists; chmod gives
		// 0777 in both cases.
		chmod(d, 0777);
	}

	fprintf(stderr, "starting hotplug\n");
	if (f_exists("/etc/hotplug2.startup"))
		qv_system("/etc/hotplug2.startup");
	fprintf(stderr, "start MSTP Daemon\n");
	if (access("/sbin/mstpd", X_OK) == 0)
		eval_va("/sbin/mstpd");

	const char *module;
	const char *qdisc = default_qdisc(nvram_safe_get("svqos_aqd"), &module);
	// Loaded before its name is written, so that the kernel knows the discipline when it is made
	// the default.
	insmod(module);
	writeprocsysnet("core/default_qdisc", qdisc);
	// Overrules svqos_aqd: with "pie" and bbr, sch_pie is loaded but the default ends up as
	// fq_codel.
	if (nvram_match("tcp_congestion_control", "bbr"))
		writeprocsysnet("core/default_qdisc", "fq_codel");

	int oops = getMTD("oops");
	// A partition named "oops" takes precedence; the mtdoops settings count only without one.
	if (oops > 0) {
		sysprintf("insmod mtdoops mtddev=%d", oops);
	} else if (nvram_match("mtdoops", "1")) {
		std::string dev = nvram_safe_get("mtdoops_dev");
		// Quoted because this is free text from the settings going into a command line, unlike the
		// integer above.
		sysprintf("insmod mtdoops mtddev=%s", shell_quote(dev).c_str());
	}
	fprintf(stderr, "done\n");
	return 0;
}

// Needs the /sys and /dev that start_devinit sets up. The addresses come from the EEPROM first,
// and the board-specific steps after it may replace them.
int start_sysinit()
{
	make_node("/dev/gpio", 127, 0);
	make_node("/dev/rtc", 254, 0);
	make_node("/dev/crypto", 10, 70);
	eval_va("mount", "-o", "remount,rw", "/");

	fprintf(stderr, "set console loglevel\n");
	int level = nvram_geti("console_loglevel");
	// The kernel accepts levels 1 to 8 only; with a setting outside that range its level stays as
	// it is.
	if (board_owns_kernel() && level >= 1 && level <= 8)
		klogctl(8, nullptr, level);

	fprintf(stderr, "try modules for ethernet adapters\n");
	nvram_set("intel_eth", "0");
	// Both results are fetched before they are combined, so the USB drivers are probed even when a
	// PCI one was found.
	int pci = detect_pci_drivers();
	int usb = detect_usb_drivers();
	if (pci || usb)
		nvram_set("intel_eth", "1");

	// The helper and the core go in before the Ethernet driver, and ixp0 and ixp1 can be brought
	// up only after all three.
	load("load IXP helper\n", "ixp400th");
	load("load IXP Core Driver\n", "ixp400");
	load("load IXP Ethernet Driver\n", "ixp400_eth");
	fprintf(stderr, "initialize Ethernet\n");
	ports("up");
	load("Load OCF Drivers\n", "ocf cryptodev");
	load("Load Sensor Driver\n", "ad7418");

	fprintf(stderr, "Read MAC Addresses from EEPROM\n");
	eeprom_macs();

	int brand = getRouterBrand();
	std::string board = nvram_safe_get("QV_BOARD");
	ports("up");

	if (brand == board_kendin_switch) {
		fprintf(stderr, "Load SPI Kendin Switch Driver\n");
		insmod("spi-algo-bit");
		insmod(board == "Gateworks Avila GW2355" ? "spi-ixp4xx-gw2355" : "spi-ixp4xx");
		insmod("ks8995m");
		sleep(1);
		writeproc("/proc/driver/KS8995M", "R01=01");
	}

	fprintf(stderr, "Detect additional Device capabilities\n");
	compex_macs();

	if (board == "ADI Engineering Pronghorn Metro") {
		fprintf(stderr, "Pronghorn Metro detected\n");
		eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "0", "-r", "npe_eth0_esa");
		eval_va("setmac", "-f", "/dev/mtdblock/7", "-n", "1", "-i", "1", "-r", "npe_eth1_esa");
	}

	// Reads back the address ixp0 has after the steps above, so the et0macaddr keys agree with the
	// port. An empty answer leaves them alone.
	std::string mac = get_hwaddr("ixp0");
	if (!mac.empty())
		set_et0macaddr(mac);

	if (board == "Gateworks Avila GW2348-4" || board == "Gateworks Cambria GW2358-4" ||
	    board == "Gateworks Avila GW2355" || board == "Gateworks Avila GW2345") {
		// Each layer follows the one it builds on: scsi_mod, then libata, then pata_ixp4xx_cf.
		load("Load CF Card Driver\n",
		     "scsi_common bsg scsi_mod scsi_wait_scan crct10dif_common crct10dif_generic crct10dif-arm-ce "
		     "crc-t10dif crc64 crc64-rocksoft crc64-rocksoft_generic crct-t10dif t10-pi sd_mod libata pata_ixp4xx_cf");
	}

	load("Load Hardware Watchdog\n", "ixp4xx_wdt");
	fprintf(stderr, "blink led\n");
	eval_va("ledtool", "4", "1");
	fprintf(stderr, "Enable Watchdog\n");

	// The clock starts at the epoch until the RTC or NTP sets it.
	struct timeval epoch = {};
	if (board_owns_kernel())
		settimeofday(&epoch, nullptr);
	nvram_set("wl0_ifname", "wlan0");
	// Comes after the clock was set to the epoch, so that a working RTC has the last word; -u
	// reads it as UTC.
	if (board_owns_kernel())
		eval_va("hwclock", "-s", "-u");
	nvram_set("use_crypto", "0");

	if (f_exists("/dev/mtdblock/4"))
		eval_va("/bin/tar", "-xzf", "/dev/mtdblock/4", "-C", "/");
	if (f_exists("/tmp/nvram/nvram.db")) {
		// convertnvram must run before the partition is erased, and the commit after it, or the
		// erase would undo their work.
		eval_va("/usr/sbin/convertnvram");
		eval_va("/sbin/mtd", "erase", "nvram");
		nvram_commit();
	}

	// Radios 0 to 3 get the LEDs generic_4 to generic_7.
	for (int i = 0; i < 4; i++)
		set_led_trigger(i, i + 4);
	return 0;
}

// Writes the trigger name of the radio's throughput, "phy0tpt" for radio 0; a LED the board lacks
// is skipped.
void set_led_trigger(int phy, int led)
{
	std::string path = qv_sprintf("/sys/devices/platform/leds-gpio/leds/generic_%d/trigger", led);
	if (f_exists(path.c_str()))
		writeproc(path.c_str(), qv_sprintf("phy%dtpt\n", phy));
}

int start_hwmon()
{
	// The driver's files take hundredths of the setting's unit: 70 is written as 7000.
	int max = nvram_geti("hwmon_temp_max") * 100;
	int hyst = nvram_geti("hwmon_temp_hyst") * 100;
	struct sensor {
		const char *dir, *name;
	};
	// The sensor's directory and file names go together in two layouts, and both are tried: the
	// second gives ".../i2c-0/0-0028/temp1_max" and "temp1_max_hyst".
	for (sensor s : { sensor{ "/sys/devices/platform/IXP4XX-I2C.0/i2c-adapter:i2c-0/0-0028", "temp" },
			  sensor{ "/sys/devices/platform/IXP4XX-I2C.0/i2c-0/0-0028", "temp1" } }) {
		writeproc(qv_sprintf("%s/%s_max", s.dir, s.name).c_str(), qv_sprintf("%d\n", max));
		writeproc(qv_sprintf("%s/%s_max_hyst", s.dir, s.name).c_str(), qv_sprintf("%d\n", hyst));
	}
	qv_loginfo("hwmon", "successfully started");
	return 0;
}
