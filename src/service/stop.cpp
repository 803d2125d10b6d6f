// Stopping daemons by name, and the stop operations that do nothing else.
#include "service/stop.h"

#include <csignal>
#include <unistd.h>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "service/ops.h"

// The 1 tells that a process was running on entry, which is how stop_dnsmasq decides whether there
// is a resolver file to delete. When none runs, no signal is sent and no "stopped" line is logged.
int stop_process(const char *name, const char *desc)
{
	if (nvram_matchi("console_debug", 1))
		qv_loginfo(name, "%s trying to stop", desc);
	if (pidof(name) <= 0)
		return 0;
	killall(name, SIGTERM);
	// 21 looks, 100 ms apart: two seconds to go by itself.
	for (int i = 0; i < 21; i++) {
		// The first look follows the SIGTERM without a sleep, so a daemon that exits at once costs
		// no delay; the other 20 looks make up the two seconds.
		if (i)
			usleep(100000);
		if (pidof(name) <= 0)
			break;
	}
	// The loop ends both by the break and by running out of looks, so the process is looked up
	// again to tell the two apart.
	if (pidof(name) > 0) {
		qv_loginfo(name, "%s hanging, send SIGKILL", desc);
		killall(name, SIGKILL);
	}
	qv_loginfo(name, "%s successfully stopped", desc);
	return 1;
}

int reload_process(const char *name)
{
	pid_t pid = pidof(name);
	// A pid of 0 or below must not reach kill(): 0 would signal the caller's own process group,
	// and -1 every process it may signal.
	if (pid <= 0)
		return -1;
	kill(pid, SIGHUP);
	qv_loginfo(name, "config reloaded");
	return 0;
}

namespace {

// A daemon, and the file it leaves behind.
int stop_leaving(const char *name, const char *desc, const char *file)
{
	stop_process(name, desc);
	// The file goes last, when the daemon has had its time to exit, and it goes even if no daemon
	// was running.
	unlink(file);
	return 0;
}

// A daemon whose start is skipped while its settings stay the same: its
// stop forgets them, so the next start runs.
int stop_forgetting(const char *name, const char *desc, const char *keys)
{
	stop_process(name, desc);
	nvram_delstates(keys);
	return 0;
}

// Drops the 1 or 0 of stop_process: the operations below return 0 whether or not a daemon was
// running.
int stop_only(const char *name, const char *desc)
{
	stop_process(name, desc);
	return 0;
}

}

int stop_cron() { return stop_only("cron", "daemon"); }
int stop_dhcp6c() { return stop_only("dhcp6c", "daemon"); }
int stop_dhcp6s() { return stop_only("dhcp6s", "daemon"); }
int stop_dhcpfwd() { return stop_only("dhcpfwd", "dhcp forwarder"); }
int stop_heartbeat() { return stop_leaving("bpalogin", "bpalogin", "/tmp/ppp/link"); }
int stop_heartbeat_boot() { return stop_heartbeat(); }
int stop_heartbeat_redial() { return stop_heartbeat(); }
int stop_httpd() { return stop_leaving("httpd", "daemon", "/var/run/httpd.pid"); }
int stop_igmprt() { return stop_only("igmprt", "multicast daemon"); }
int stop_notifier() { return stop_only("notifier", "conntrack notifier"); }
int stop_nstxd() { return stop_only("nstxd", "daemon"); }
int stop_ntpc() { return stop_only("ntpclient", "Network Time Protocol client"); }
int stop_olsrd() { return stop_only("olsrd", "daemon"); }
int stop_pppoerelay() { return stop_only("pppoe-relay", "daemon"); }
int stop_process_monitor() { return stop_only("process_monitor", "daemon"); }
int stop_radio_timer() { return stop_only("radio_timer", "daemon"); }
int stop_radvd() { return stop_leaving("radvd", "daemon", "/var/run/radvd.pid"); }
int stop_redial() { return stop_only("redial", "ppp redial daemon"); }
int stop_resetbutton() { return stop_only("resetbutton", "daemon"); }
int stop_snmp() { return stop_forgetting("snmpd", "daemon", snmp_deps()); }
int stop_splashd() { return stop_only("nodogsplash", "nodogsplash daemon"); }
int stop_sshd() { return stop_forgetting("dropbear", "ssh daemon", sshd_deps()); }
int stop_stabridge() { return stop_only("relayd", "Client Bridge Relay Daemon"); }
int stop_telnetd() { return stop_forgetting("telnetd", "daemon", telnetd_deps()); }
int stop_ttraff() { return stop_forgetting("ttraff", "traffic counter daemon", ttraff_deps()); }
int stop_upnpd() { return stop_leaving("upnpd", "daemon", "/var/run/upnpd.pid"); }
int stop_watchdog() { return stop_only("watchdog", "watchdog timer"); }
int stop_wifidog() { return stop_only("wifidog", "daemon"); }
int stop_wland() { return stop_only("wland", "daemon"); }
int stop_wol() { return stop_forgetting("wol", "Wake On LAN Daemon", wol_deps()); }

int stop_syslog()
{
	// klogd goes first because it hands the kernel's messages on to syslogd. The remembered
	// settings cover both daemons and are forgotten once, after both stops.
	stop_process("klogd", "kernel log daemon");
	stop_process("syslogd", "syslog daemon");
	nvram_delstates(syslog_deps());
	return 0;
}
