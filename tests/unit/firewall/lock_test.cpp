// The firewall lock between real processes, and whole builds run at once
// by the real binary.
#include "fw_test.h"

#include "platform/files.h"

#include <atomic>
#include <chrono>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fwtest;
using clock_type = std::chrono::steady_clock;

namespace {

struct shared_counts {
	std::atomic<int> inside;
	std::atomic<int> most;
	std::atomic<int> done;
};

shared_counts *shared_map()
{
	void *p = mmap(nullptr, sizeof(shared_counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	return new (p) shared_counts{};
}

double seconds_since(clock_type::time_point t)
{
	return std::chrono::duration<double>(clock_type::now() - t).count();
}

pid_t holder(int seconds)
{
	pid_t pid = fork();
	if (pid == 0) {
		firewall_lock();
		sleep(seconds);
		firewall_unlock();
		_exit(0);
	}
	return pid;
}

} // namespace

TEST(FirewallLock, OneHolderAtATime)
{
	unlink(FW_LOCK);
	shared_counts *c = shared_map();
	std::vector<pid_t> kids;
	for (int i = 0; i < 6; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			firewall_lock();
			int now = ++c->inside;
			int most = c->most;
			while (now > most && !c->most.compare_exchange_weak(most, now)) {
			}
			usleep(100000);
			--c->inside;
			firewall_unlock();
			++c->done;
			_exit(0);
		}
		kids.push_back(pid);
	}
	for (pid_t k : kids)
		waitpid(k, nullptr, 0);
	EXPECT_EQ(c->done, 6);
	EXPECT_EQ(c->most, 1);
	EXPECT_FALSE(f_exists(FW_LOCK));
}

TEST(FirewallLock, LeftoverLockIsTakenOverAfterAboutTenSeconds)
{
	write_file(FW_LOCK, "L");
	auto t = clock_type::now();
	firewall_lock();
	double waited = seconds_since(t);
	EXPECT_GE(waited, 9.5);
	EXPECT_LT(waited, 12.5);
	EXPECT_EQ(read_file(FW_LOCK), "L");
	firewall_unlock();
	EXPECT_FALSE(f_exists(FW_LOCK));
}

TEST(FirewallLock, LiveHolderIsWaitedFor)
{
	unlink(FW_LOCK);
	pid_t h = holder(13);
	while (!f_exists(FW_LOCK))
		usleep(10000);
	auto t = clock_type::now();
	firewall_lock();
	double waited = seconds_since(t);
	firewall_unlock();
	waitpid(h, nullptr, 0);
	EXPECT_GE(waited, 12.5) << "a holder that is still running keeps the lock";
}

// With no lock file to be had (here /tmp is read-only) the build still
// runs, and the log says so as an error.
TEST(FirewallLock, NoLockFileIsAnErrorAndTheBuildRunsUnlocked)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
			_exit(2);
		auto t = clock_type::now();
		firewall_lock();
		bool quick = seconds_since(t) < 1;
		firewall_unlock();
		_exit(quick && fake::logged("cannot create /tmp/.fw_lock: Read-only file system; building without the lock") ? 0 : 1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no read-only /tmp to test with; 1: not logged or it waited";
}

// Twenty "service firewall start" at once leave the tables one start
// leaves, and never run two builds together.
TEST(FirewallLock, ConcurrentStartsEndWithTheTablesOfOne)
{
	gateway_router();
	set({ { "forward_spec", "web:on:tcp:8080:192.168.1.20:80" }, { "filter_rule1", "$STAT:1" }, { "filter_ip_grp1", "9" } });
	unlink(FW_LOCK);
	auto save = [] {
		return sh_out("iptables-save -t filter | grep -v '^#'") + sh_out("iptables-save -t nat | grep -v '^#'");
	};
	// An iptables-restore that leaves out the port triggers this kernel lacks.
	sh("mkdir -p /tmp/fwshim");
	write_file("/tmp/fwshim/iptables-restore",
		   "#!/bin/sh\ngrep -v -e ' -j TRIGGER ' \"$1\" | exec /usr/sbin/iptables-restore\n");
	sh("chmod 755 /tmp/fwshim/iptables-restore");
	std::string path = "PATH=/tmp/fwshim:$PATH ";
	ASSERT_EQ(sh(path + SERVICE_BIN " firewall start >/dev/null 2>&1"), 0);
	std::string one = save();
	ASSERT_TRUE(buffer_has_text(one, "--dport 8080 -j DNAT --to-destination 192.168.1.20:80")) << one;
	sh("iptables -F; iptables -t nat -F");

	// The user's hooks run first and last inside a build: they mark
	// where each build begins and ends.
	sh("mkdir -p /tmp/etc/config; rm -f /tmp/fw_probe");
	write_file("/tmp/etc/config/probe.prewall", "#!/bin/sh\necho begin >> /tmp/fw_probe\n");
	write_file("/tmp/etc/config/probe.firewall", "#!/bin/sh\necho end >> /tmp/fw_probe\n");
	sh("chmod 755 /tmp/etc/config/probe.prewall /tmp/etc/config/probe.firewall");
	std::string many;
	for (int i = 0; i < 20; i++)
		many += path + SERVICE_BIN " firewall start >/dev/null 2>&1 & ";
	sh(many + "wait");
	EXPECT_EQ(save(), one);
	EXPECT_FALSE(f_exists(FW_LOCK));
	std::string want;
	for (int i = 0; i < 20; i++)
		want += "begin\nend\n";
	EXPECT_EQ(read_file("/tmp/fw_probe"), want) << "builds never overlap";
	sh("rm -rf /tmp/etc/config /tmp/fw_probe");
}
