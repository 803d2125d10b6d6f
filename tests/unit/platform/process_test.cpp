// pidof and killall against real processes.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/eval.h"
#include "platform/process.h"
#include "support/fakes.h"
#include "support/util.h"

namespace {

// A started program that is killed and reaped when the test ends.
struct child {
	pid_t pid = 0;
	// shows: the start of its command line once it runs.
	explicit child(std::vector<const char *> argv, const char *shows = nullptr)
	{
		argv.push_back(nullptr);
		fake::pass_through(true);
		EXPECT_EQ(_evalpid(argv.data(), nullptr, 0, &pid), 0);
		fake::pass_through(false);
		wait_for_exec(shows ? shows : argv[0]);
	}
	~child()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
	// posix_spawn returns before the program has replaced the forked copy;
	// wait until /proc shows the program.
	void wait_for_exec(const char *prog)
	{
		std::string exe = std::string("/proc/") + std::to_string(pid) + "/cmdline";
		for (int i = 0; i < 200; i++) {
			if (read_file(exe).rfind(prog, 0) == 0)
				return;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	char state() const
	{
		std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
		size_t p = stat.rfind(')');
		return p == std::string::npos || p + 2 >= stat.size() ? '?' : stat[p + 2];
	}
};

TEST(pidof, finds_a_running_process_and_not_a_missing_one)
{
	child sleeper({ "sleep", "30" });
	EXPECT_EQ(pidof("sleep"), sleeper.pid);
	EXPECT_EQ(pidof("sleep3"), -1);
	EXPECT_EQ(pidof("slee"), -1);
	EXPECT_EQ(pidof(""), -1);
	EXPECT_EQ(pidof(nullptr), -1);
}

// A daemon is known by its argv[0] too, whole or by base name, as when it
// was started under another name than its binary's.
TEST(pidof, matches_argv0_and_its_base_name)
{
	child renamed({ "bash", "-c", "exec -a /opt/qv/qvdaemon-with-long-name sleep 30" }, "/opt/qv/");
	EXPECT_EQ(pidof("qvdaemon-with-long-name"), renamed.pid);
	EXPECT_EQ(pidof("/opt/qv/qvdaemon-with-long-name"), renamed.pid);
	EXPECT_EQ(pidof("sleep"), renamed.pid);	// the kernel's name still counts
	EXPECT_EQ(pidof("qv"), -1);
}

TEST(pidof, skips_zombies)
{
	child sleeper({ "sleep", "30" });
	kill(sleeper.pid, SIGKILL);
	for (int i = 0; i < 200 && sleeper.state() != 'Z'; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(sleeper.state(), 'Z');
	EXPECT_EQ(pidof("sleep"), -1);
	EXPECT_EQ(killall("sleep", 0), -1);
}

TEST(pidof, skips_the_calling_process)
{
	EXPECT_EQ(pidof(program_invocation_short_name), -1);
	// A forked copy of this process has its name and is found.
	pid_t copy = fork();
	if (copy == 0) {
		pause();
		_exit(0);
	}
	ASSERT_GT(copy, 0);
	EXPECT_EQ(pidof(program_invocation_short_name), copy);
	kill(copy, SIGKILL);
	waitpid(copy, nullptr, 0);
}

// The pid file is asked first; one that names no running process of the
// name (gone, another program, this process, not a number) falls back to
// the scan, which finds the first sleeper.
TEST(pidof, a_daemons_pid_file_is_asked_first)
{
	child first({ "sleep", "30" });
	child second({ "sleep", "31" });
	child other({ "tail", "-f", "/dev/null" });
	ASSERT_EQ(pidof("sleep"), first.pid);
	mkdir("/var/run", 0755);
	struct {
		std::string text;
		pid_t want;
	} cases[] = {
		{ std::to_string(second.pid) + "\n", second.pid },
		{ std::to_string(second.pid), second.pid },
		{ std::to_string(other.pid) + "\n", first.pid },
		{ std::to_string(getpid()) + "\n", first.pid },
		{ "99999999\n", first.pid },
		{ std::to_string(second.pid) + "x\n", first.pid },
		{ "", first.pid },
	};
	for (const auto &c : cases) {
		write_file("/var/run/sleep.pid", c.text);
		EXPECT_EQ(pidof_daemon("sleep"), c.want) << c.text;
	}
	unlink("/var/run/sleep.pid");
	EXPECT_EQ(pidof_daemon("sleep"), first.pid);
	EXPECT_EQ(pidof_daemon("nosuch"), -1);
}

TEST(killall, signals_every_process_of_the_name)
{
	child a({ "sleep", "30" });
	child b({ "sleep", "31" });
	child other({ "tail", "-f", "/dev/null" });
	EXPECT_EQ(killall("sleep", SIGTERM), 0);
	int status;
	ASSERT_EQ(waitpid(a.pid, &status, 0), a.pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
	ASSERT_EQ(waitpid(b.pid, &status, 0), b.pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
	a.pid = b.pid = 0;
	EXPECT_EQ(kill(other.pid, 0), 0);
	EXPECT_EQ(killall("sleep", SIGTERM), -1);
}

}
