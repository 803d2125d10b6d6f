// The front end: event scripts reach their main routines, and the start and
// stop commands reach the dispatcher.
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/nvram.h"
#include "service/applets.h"
#include "service/ops.h"
#include "support/fakes.h"

namespace {

// Calls the main functions of the front end inside the test process and judges them by the
// dispatcher's debug lines, by nvram and by real daemons that get stopped. The fixture switches
// console_debug on because those debug lines are the evidence that a command reached the
// dispatcher. Where the start rule matters, a test first deletes the recorded key states, runs the
// command and then asks nvram_states, which gives 0 when the current values are already recorded.
class FrontEnd : public testing::Test {
protected:
	void SetUp() override { nvram_set("console_debug", "1"); }
	void TearDown() override { nvram_unset("console_debug"); }
};

// The lines the dispatcher logs for `service <name> main ...`.
bool dispatched_main(const std::string &name)
{
	const std::vector<std::string> &l = fake::log_lines();
	auto first = std::find(l.begin(), l.end(), "debug: call service for " + name + "\n");
	// Searches for the main line from the service line onwards, so the order matters but other
	// lines may stand between the two.
	return first != l.end() && std::find(first, l.end(), "debug: call main for " + name + "\n") != l.end();
}

TEST_F(FrontEnd, EventScriptsReachTheirMainRoutines)
{
	// The last part of the path selects the service, as the bare "dhcpc" row shows. The names are
	// not always equal: "ip-up" loses its dash, while "dhcp6c-state" gets an underscore.
	struct {
		const char *argv0;
		const char *service;
	} cases[] = {
		{ "/tmp/dhcpc", "dhcpc" },
		{ "/tmp/dhcpc_tv", "dhcpc_tv" },
		{ "/tmp/ppp/ip-up", "ipup" },
		{ "/tmp/ppp/ip-down", "ipdown" },
		{ "/sbin/dhcp6c-state", "dhcp6c_state" },
		{ "/sbin/filter", "filter" },
		{ "/sbin/addpppoeconnected", "addpppoeconnected" },
		{ "/sbin/delpppoeconnected", "delpppoeconnected" },
		{ "/sbin/addpppoetime", "addpppoetime" },
		{ "/sbin/ddns_success", "ddns_success" },
		{ "dhcpc", "dhcpc" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.argv0);
		// dispatched_main searches the whole log, so lines of an earlier case must go first.
		fake::reset();
		// The result is not checked; reaching the routine is enough.
		run_main(rc_main, { c.argv0, "no-such-event" });
		EXPECT_TRUE(dispatched_main(c.service));
	}
}

TEST_F(FrontEnd, RcTakesAServiceCommandLine)
{
	outcome o = run_main(rc_main, { "/sbin/rc", "nosuch", "start" });
	EXPECT_EQ(o.result, -1);
	EXPECT_EQ(o.err, "method nosuch not found\n");

	o = run_main(rc_main, { "rc" });
	EXPECT_EQ(o.result, -1);
	// rfind with position 0 tests for a prefix. The usage text opens with the name the program was
	// called by.
	EXPECT_EQ(o.out.rfind("rc servicename start|stop|restart|shutdown|main args... [-f]\n", 0), 0u);

	o = run_main(rc_main, { "/tmp/not-an-event", "x" });
	EXPECT_EQ(o.result, -1);
	EXPECT_EQ(o.err, "not-an-event: not a command of this program\n");
}

TEST_F(FrontEnd, SetPppoePidRecordsTheConnectionsProcess)
{
	// Old values would let the checks below pass without a write.
	nvram_unset("pppoe_pid0");
	nvram_unset("pppoe_pid1");
	EXPECT_EQ(run_main(rc_main, { "/tmp/ppp/set-pppoepid", "1", "4321" }).result, 0);
	EXPECT_EQ(nvram_safe_get("pppoe_pid1"), "4321");
	// Without arguments the connection defaults to 0 and the process to the parent. The main
	// function runs inside the test process, so getppid() here names the same parent.
	EXPECT_EQ(run_main(rc_main, { "/tmp/ppp/set-pppoepid" }).result, 0);
	EXPECT_EQ(nvram_safe_get("pppoe_pid0"), std::to_string(getppid()));

	// Rejected are connection 2 and an empty one, and as process id trailing letters, an empty
	// word, a negative number, 1 and a number too large for the type.
	struct {
		std::vector<std::string> args;
	} bad[] = {
		{ { "2", "4321" } }, { { "", "4321" } }, { { "1", "12x" } }, { { "1", "" } },
		{ { "1", "-5" } },   { { "1", "1" } },   { { "1", "99999999999999999999" } },
	};
	for (const auto &b : bad) {
		std::vector<std::string> words = { "/tmp/ppp/set-pppoepid" };
		words.insert(words.end(), b.args.begin(), b.args.end());
		SCOPED_TRACE(b.args[0] + " " + b.args[1]);
		outcome o = run_main(rc_main, words);
		EXPECT_EQ(o.result, -1);
		EXPECT_NE(o.err, "");
	}
	// Still the value of the first call, so none of the rejected ids for connection 1 was stored.
	EXPECT_EQ(nvram_safe_get("pppoe_pid1"), "4321");
}

TEST_F(FrontEnd, StartserviceAndStopservice)
{
	fake::reset();
	run_main(startservice_main, { "startservice", "sshd", "-f" });
	EXPECT_TRUE(fake::logged("debug: call start for sshd\n"));
	// Forgets what the forced start may have recorded, so that the next check speaks for the
	// unforced start alone.
	nvram_delstates(sshd_deps());
	run_main(startservice_main, { "startservice", "sshd" });
	// nvram_states records as it compares, and a first call on forgotten keys would not give 0.
	EXPECT_EQ(nvram_states(sshd_deps()), 0) << "the start rule recorded the keys";

	pid_t cron = start_daemon("cron");
	EXPECT_EQ(run_main(stopservice_main, { "stopservice", "cron" }).result, 0);
	EXPECT_EQ(reap(cron), SIGTERM);

	for (auto fn : { startservice_main, stopservice_main, startservice_f_main }) {
		outcome o = run_main(fn, { "x" });
		EXPECT_EQ(o.result, -1);
		EXPECT_NE(o.err.find("usage:"), std::string::npos);
	}
	EXPECT_EQ(run_main(startservice_main, { "startservice", "nosuch" }).err, "method nosuch not found\n");
}

// startservice_f returns at once; the service runs on in a session of its
// own.
TEST_F(FrontEnd, StartserviceFDetaches)
{
	fake::pass_through(true);
	std::system("mkdir -p /etc/init.d");
	// A file from an earlier run would look like a service that has already finished.
	unlink("/tmp/fe_sid");
	// Field 6 of /proc/<pid>/stat is the session id. The script writes to another name and then
	// renames, so the test cannot read a half-written file.
	write_file("/etc/init.d/rcS", "#!/bin/sh\nsleep 2\nawk '{ print $6 }' /proc/$$/stat > /tmp/fe_sid.new\n"
				      "mv /tmp/fe_sid.new /tmp/fe_sid\n",
		   0755);
	auto t0 = std::chrono::steady_clock::now();
	outcome o = run_main(startservice_f_main, { "startservice_f", "modules_wait" });
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	EXPECT_EQ(o.result, 0);
	// Less than the script's two seconds of sleep, so a command that waited for it would fail
	// here.
	EXPECT_LT(took, 1.5);
	EXPECT_NE(access("/tmp/fe_sid", F_OK), 0) << "waited for the service";
	ASSERT_TRUE(eventually([] { return access("/tmp/fe_sid", F_OK) == 0; }, 5000));
	std::string sid = read_file("/tmp/fe_sid");
	EXPECT_NE(sid, "");
	// awk ends its line with a newline, hence the one added to the test's own session id.
	EXPECT_NE(sid, std::to_string(getsid(0)) + "\n");
	// Left in place, it would run again in any test that starts modules_wait.
	unlink("/etc/init.d/rcS");
}

// startservices runs the dispatcher's start rule for each of its services;
// stopservices stops their daemons.
TEST_F(FrontEnd, StartservicesAndStopservices)
{
	const char *(*watched[])() = { sshd_deps, telnetd_deps, snmp_deps, wol_deps, notifier_deps };
	// Starting from forgotten states, a 0 below can come only from startservices having recorded
	// them.
	for (auto deps : watched)
		nvram_delstates(deps());
	EXPECT_EQ(run_main(startservices_main, { "startservices" }).result, 0);
	for (auto deps : watched)
		EXPECT_EQ(nvram_states(deps()), 0) << deps();

	std::vector<std::pair<std::string, pid_t>> daemons;
	// Process names, not service names: sshd runs as dropbear and snmp as snmpd.
	for (const char *name : { "cron", "dropbear", "telnetd", "snmpd", "wol", "notifier", "nstxd" })
		daemons.emplace_back(name, start_daemon(name));
	EXPECT_EQ(run_main(stopservices_main, { "stopservices" }).result, 0);
	for (const auto &[name, pid] : daemons)
		EXPECT_EQ(reap(pid), SIGTERM) << name;
}

}
