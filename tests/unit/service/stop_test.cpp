// The stop helper against real processes, and the stop operations built
// on it.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "service/stop.h"
#include "support/fakes.h"

namespace {

// Starts copies of sleep under the names of daemons, calls the stop functions and checks three
// things: the signal that ended the process, the exact log lines and, for stop_process, the time
// taken. The processes are children of the test, so reap() can tell SIGTERM from SIGKILL, and it
// must come after the stop call. The last tests go through the stop operations with tables and
// also look at leftover files and at the recorded state of settings. Time is taken from the steady
// clock, which changes of the system time do not affect.
double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(StopProcess, DaemonThatExitsOnTerm)
{
	pid_t pid = start_daemon("stp_term");
	// Makes sure the process can be found by name, or the stop below would have nothing to act on.
	ASSERT_EQ(pidof("stp_term"), pid);
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(stop_process("stp_term", "test daemon"), 1);
	// The helper has to notice the end of the process early instead of sitting out the full wait
	// before SIGKILL.
	EXPECT_LT(seconds_since(t0), 1.0);
	// Until this call the dead child remains as a zombie. stop_process must not take it for a
	// running process, or it would go on to SIGKILL and log a hanging daemon.
	EXPECT_EQ(reap(pid), SIGTERM);
	EXPECT_EQ(fake::log_lines(), std::vector<std::string>{ "stp_term: test daemon successfully stopped" });
}

TEST(StopProcess, DaemonThatIgnoresTermIsKilled)
{
	pid_t pid = start_daemon("stp_hang", true);
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(stop_process("stp_hang", "hanging daemon"), 1);
	double took = seconds_since(t0);
	// The process gets about two seconds to obey SIGTERM before SIGKILL follows; the upper bound
	// leaves room for a slow machine.
	EXPECT_GT(took, 1.9);
	EXPECT_LT(took, 3.5);
	// SIGKILL cannot be ignored, so the result is again 1, with an extra log line for the
	// escalation.
	EXPECT_EQ(reap(pid), SIGKILL);
	EXPECT_EQ(fake::log_lines(), (std::vector<std::string>{ "stp_hang: hanging daemon hanging, send SIGKILL",
								"stp_hang: hanging daemon successfully stopped" }));
}

TEST(StopProcess, EveryProcessOfTheName)
{
	pid_t a = start_daemon("stp_many"), b = start_daemon("stp_many");
	// One call stops both, and the result stays 1: it says that something was stopped, not how
	// many.
	EXPECT_EQ(stop_process("stp_many", "daemon"), 1);
	EXPECT_EQ(reap(a), SIGTERM);
	EXPECT_EQ(reap(b), SIGTERM);
}

TEST(StopProcess, NoneRunning)
{
	pid_t other = start_daemon("stp_other");
	EXPECT_EQ(stop_process("stp_absent", "daemon"), 0);
	// With nothing to stop, the log stays empty unless console_debug is set, as the second half
	// shows.
	EXPECT_EQ(fake::log_lines(), std::vector<std::string>{});
	// -1 from reap means still running after the 100 ms.
	EXPECT_EQ(reap(other, 100), -1) << "a process of another name got a signal";
	end_daemon(other);

	nvram_set("console_debug", "1");
	EXPECT_EQ(stop_process("stp_absent", "daemon"), 0);
	EXPECT_TRUE(fake::logged("stp_absent: daemon trying to stop"));
	nvram_unset("console_debug");
}

TEST(ReloadProcess, SendsHangup)
{
	pid_t pid = start_daemon("stp_reload");
	EXPECT_EQ(reload_process("stp_reload"), 0);
	// sleep does not handle SIGHUP and dies of it, which makes the signal visible; a real daemon
	// would reread its settings.
	EXPECT_EQ(reap(pid), SIGHUP);
	EXPECT_EQ(fake::log_lines(), std::vector<std::string>{ "stp_reload: config reloaded" });

	fake::reset();
	// The process was reaped above, so no such name is left: the result is -1 and nothing is
	// logged.
	EXPECT_EQ(reload_process("stp_reload"), -1);
	EXPECT_EQ(fake::log_lines(), std::vector<std::string>{});
}

// Each stop operation stops its daemon by its process name, under its
// description, and removes what the daemon leaves behind.
TEST(StopOperations, StopTheirDaemon)
{
	struct stop_case {
		int (*stop)();
		const char *process;
		const char *desc;
		// A file the stop has to remove, or null when the case checks none.
		const char *leftover;
	};
	// Operation and process names often differ: stop_sshd ends dropbear, and the three heartbeat
	// operations all end bpalogin. "process_monitor" has 15 characters, the most the kernel keeps
	// of a process name.
	const stop_case cases[] = {
		{ stop_cron, "cron", "daemon", nullptr },
		{ stop_dhcp6c, "dhcp6c", "daemon", nullptr },
		{ stop_dhcp6s, "dhcp6s", "daemon", nullptr },
		{ stop_dhcpfwd, "dhcpfwd", "dhcp forwarder", nullptr },
		{ stop_heartbeat, "bpalogin", "bpalogin", "/tmp/ppp/link" },
		{ stop_heartbeat_boot, "bpalogin", "bpalogin", "/tmp/ppp/link" },
		{ stop_heartbeat_redial, "bpalogin", "bpalogin", "/tmp/ppp/link" },
		{ stop_httpd, "httpd", "daemon", "/var/run/httpd.pid" },
		{ stop_igmprt, "igmprt", "multicast daemon", nullptr },
		{ stop_notifier, "notifier", "conntrack notifier", nullptr },
		{ stop_nstxd, "nstxd", "daemon", nullptr },
		{ stop_ntpc, "ntpclient", "Network Time Protocol client", nullptr },
		{ stop_olsrd, "olsrd", "daemon", nullptr },
		{ stop_pppoerelay, "pppoe-relay", "daemon", nullptr },
		{ stop_process_monitor, "process_monitor", "daemon", nullptr },
		{ stop_radio_timer, "radio_timer", "daemon", nullptr },
		{ stop_radvd, "radvd", "daemon", "/var/run/radvd.pid" },
		{ stop_redial, "redial", "ppp redial daemon", nullptr },
		{ stop_resetbutton, "resetbutton", "daemon", nullptr },
		{ stop_snmp, "snmpd", "daemon", nullptr },
		{ stop_splashd, "nodogsplash", "nodogsplash daemon", nullptr },
		{ stop_sshd, "dropbear", "ssh daemon", nullptr },
		{ stop_stabridge, "relayd", "Client Bridge Relay Daemon", nullptr },
		{ stop_telnetd, "telnetd", "daemon", nullptr },
		{ stop_ttraff, "ttraff", "traffic counter daemon", nullptr },
		{ stop_upnpd, "upnpd", "daemon", "/var/run/upnpd.pid" },
		{ stop_watchdog, "watchdog", "watchdog timer", nullptr },
		{ stop_wifidog, "wifidog", "daemon", nullptr },
		{ stop_wland, "wland", "daemon", nullptr },
		{ stop_wol, "wol", "Wake On LAN Daemon", nullptr },
	};
	// The leftover files need these directories; if one already exists the call fails, which does
	// no harm.
	mkdir("/tmp/ppp", 0755);
	mkdir("/var/run", 0755);
	for (const stop_case &c : cases) {
		SCOPED_TRACE(c.process);
		// The log is compared whole, so the lines of the previous case must be gone.
		fake::reset();
		// Created before the stop, since its absence afterwards proves something only if it was
		// there.
		if (c.leftover)
			write_file(c.leftover, "1\n");
		pid_t pid = start_daemon(c.process);
		c.stop();
		// SIGTERM and not SIGKILL: the operation found the process by this name and did not have
		// to escalate.
		EXPECT_EQ(reap(pid), SIGTERM);
		EXPECT_EQ(fake::log_lines(), std::vector<std::string>{ std::string(c.process) + ": " + c.desc + " successfully stopped" });
		if (c.leftover) {
			EXPECT_NE(access(c.leftover, F_OK), 0) << c.leftover;
		}
	}
}

TEST(StopOperations, SyslogStopsBothDaemons)
{
	pid_t klogd = start_daemon("klogd"), syslogd = start_daemon("syslogd");
	stop_syslog();
	EXPECT_EQ(reap(klogd), SIGTERM);
	EXPECT_EQ(reap(syslogd), SIGTERM);
	// The order of the lines shows that klogd is stopped before syslogd.
	EXPECT_EQ(fake::log_lines(), (std::vector<std::string>{ "klogd: kernel log daemon successfully stopped",
								"syslogd: syslog daemon successfully stopped" }));
}

// The stop of a service whose start watches settings forgets their state,
// so that the next start runs.
TEST(StopOperations, ForgetTheRecordedState)
{
	struct forget_case {
		const char *service;
		int (*stop)();
		const char *(*deps)();
		// False for notifier, whose stop leaves the recorded state in place.
		bool forgets;
	};
	const forget_case cases[] = {
		{ "snmp", stop_snmp, snmp_deps, true },
		{ "sshd", stop_sshd, sshd_deps, true },
		{ "syslog", stop_syslog, syslog_deps, true },
		{ "telnetd", stop_telnetd, telnetd_deps, true },
		{ "ttraff", stop_ttraff, ttraff_deps, true },
		{ "wol", stop_wol, wol_deps, true },
		{ "notifier", stop_notifier, notifier_deps, false },
	};
	for (const forget_case &c : cases) {
		SCOPED_TRACE(c.service);
		// The first call records the current values and its result does not matter; the second
		// must then give 0, or the check after the stop would prove nothing.
		nvram_states(c.deps());
		ASSERT_EQ(nvram_states(c.deps()), 0);
		// This test starts no daemon, so the state has to be forgotten even when there is no
		// process to stop.
		c.stop();
		// Nonzero means the keys count as changed again. The values themselves were not touched,
		// so that can come only from the stop having deleted the record.
		EXPECT_EQ(nvram_states(c.deps()) != 0, c.forgets);
	}
}

}
