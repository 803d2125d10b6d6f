// The real program: its usage listing, exit statuses, and a crash that the
// crash reporter records.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <vector>

#include "helpers.h"
#include "service/applets.h"

extern char **environ;

namespace {

struct run_result {
	int status;	// exit status, or 128 + signal
	std::string out, err;
};

// Runs the service binary by a link called `name`, the way the firmware
// runs it (an emulator's wrapper keeps the name of the link too).
run_result run_binary(const std::string &name, std::vector<std::string> args)
{
	mkdir("/tmp/bin", 0755);
	std::string link = "/tmp/bin/" + name;
	unlink(link.c_str());
	if (symlink(SERVICE_BIN, link.c_str()))
		return { -1, "", "cannot link " + link };
	args.insert(args.begin(), link);
	command_line cl(args);
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/tmp/bin_out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/tmp/bin_err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	pid_t pid;
	int rc = posix_spawn(&pid, link.c_str(), &fa, nullptr, cl.argv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	if (rc)
		return { -1, "", "cannot run " SERVICE_BIN };
	int status;
	waitpid(pid, &status, 0);
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return { code, read_file("/tmp/bin_out"), read_file("/tmp/bin_err") };
}

TEST(Binary, UsageListingOfTheWholeTable)
{
	// The first word is the path the program was run by.
	auto after_name = [](const std::string &s) {
		size_t space = s.find(' ');
		return space == std::string::npos ? s : s.substr(space);
	};
	std::string fixture = read_file(SOURCE_DIR "/tests/unit/service/usage.txt");
	run_result r = run_binary("service", {});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out.rfind("/tmp/bin/service ", 0), 0u);
	EXPECT_EQ(after_name(r.out), after_name(fixture));
	EXPECT_EQ(r.err, "");

	run_result only_name = run_binary("service", { "lan" });
	EXPECT_EQ(only_name.status, 255);
	EXPECT_EQ(after_name(only_name.out), after_name(fixture));
}

TEST(Binary, ExitStatuses)
{
	struct {
		std::vector<std::string> args;
		int status;
		std::string err;
	} cases[] = {
		{ { "nosuch", "start" }, 255, "method nosuch not found\n" },
		{ { "lan", "frobnicate" }, 255, "" },
		{ { "dhcpc", "start" }, 255, "" },
		{ { "arch_defaults", "start" }, 0, "" },
		{ { "wlconf", "restart" }, 0, "" },
		{ { "cron", "stop" }, 0, "" },
		{ { std::string(100000, 'a'), "start" }, 255, "method " + std::string(100000, 'a') + " not found\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0].substr(0, 20) + " " + c.args[1]);
		run_result r = run_binary("service", c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
	}
}

TEST(Binary, ShutdownStopsEverything)
{
	pid_t sshd = start_daemon("dropbear"), cron = start_daemon("cron"), syslogd = start_daemon("syslogd");
	run_result r = run_binary("service", { "shutdown" });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(reap(sshd), SIGTERM);
	EXPECT_EQ(reap(cron), SIGTERM);
	EXPECT_EQ(reap(syslogd), SIGTERM);
}

// Run by a caller that reads its output to the end, startservice_f lets
// it go at once: the detached start holds none of the caller's descriptors.
TEST(Binary, StartserviceFReturnsAtOnceToAReader)
{
	std::system("mkdir -p /etc/init.d /tmp/fe");
	unlink("/tmp/fe_done");
	write_file("/etc/init.d/rcS", "#!/bin/sh\nsleep 3\necho late\necho late >&2\ntouch /tmp/fe_done\n", 0755);
	unlink("/tmp/fe/startservice_f");
	ASSERT_EQ(symlink(SERVICE_BIN, "/tmp/fe/startservice_f"), 0);
	auto t0 = std::chrono::steady_clock::now();
	FILE *p = popen("/tmp/fe/startservice_f modules_wait 2>&1", "r");
	ASSERT_NE(p, nullptr);
	std::string out;
	char buf[256];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out.append(buf, n);
	int status = pclose(p);
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	EXPECT_EQ(status, 0);
	EXPECT_EQ(out, "");
	EXPECT_LT(took, 2.0);
	EXPECT_TRUE(eventually([] { return access("/tmp/fe_done", F_OK) == 0; }, 5000));
	unlink("/etc/init.d/rcS");
}

// The crash test dies by a fatal signal; the crash reporter's file names the
// service as the last step.
TEST(Binary, CrashtestDiesThroughTheCrashReporter)
{
	unlink("/tmp/crash.log");
	run_result r = run_binary("service", { "crashtest", "start" });
	EXPECT_EQ(r.status, 128 + SIGSEGV);
	std::string log = read_file("/tmp/crash.log");
	EXPECT_NE(log.find("crashed by SIGSEGV"), std::string::npos) << log;
	EXPECT_NE(log.find("last step: crashtest"), std::string::npos) << log;
}

}
