// Starting programs: posix_spawn with an argument vector, never a shell.
#include "platform/runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/log.h"

extern char **environ;

namespace {

// Ties the two spawn objects to a scope, so that each early return of spawn_command releases them.
// A copy would destroy the same objects twice, so copying is off.
struct spawn_setup {
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	spawn_setup()
	{
		posix_spawn_file_actions_init(&actions);
		posix_spawnattr_init(&attr);
	}
	spawn_setup(const spawn_setup &) = delete;
	spawn_setup &operator=(const spawn_setup &) = delete;
	~spawn_setup()
	{
		posix_spawnattr_destroy(&attr);
		posix_spawn_file_actions_destroy(&actions);
	}
};

// The monotonic clock does not jump when the system time is set, so a deadline built from it
// holds.
long long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Exit status 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return -1;
}

int wait_blocking(pid_t pid)
{
	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return decode(status);
}

// The wait after the kill reaps the child, which would otherwise stay behind as a zombie.
int kill_and_wait(pid_t pid, const run_request &req)
{
	qv_loginfo("service", "%s killed after %d seconds", req.argv[0].c_str(), req.timeout);
	kill(pid, SIGKILL);
	return wait_blocking(pid);
}

// Reads the child's stdout until it closes it; false when the deadline
// (0: none) passed first.
bool drain(int fd, std::string &out, long long deadline)
{
	char buf[4096];
	for (;;) {
		int wait = -1;
		if (deadline) {
			// The time left is worked out anew on each pass, so output arriving in pieces or an
			// interrupted poll does not extend the deadline.
			long long left = deadline - now_ms();
			if (left <= 0)
				return false;
			wait = (int)left;
		}
		pollfd p = { fd, POLLIN, 0 };
		int r = poll(&p, 1, wait);
		if (r < 0 && errno == EINTR)
			continue;
		if (r == 0)
			return false;
		if (r < 0)
			return true;
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		// 0 is end of file: the write end is closed everywhere. A read error also ends the loop,
		// and what has arrived is kept.
		if (n <= 0)
			return true;
		out.append(buf, n);
	}
}

// Waits for the child, polling with a growing pause so that a quick
// command costs little and a long one few wakeups.
int wait_until(pid_t pid, long long deadline, const run_request &req)
{
	long pause_ms = 1;
	for (;;) {
		int status;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return decode(status);
		if (r < 0 && errno != EINTR)
			return -1;
		if (now_ms() >= deadline)
			return kill_and_wait(pid, req);
		timespec ts = { 0, pause_ms * 1000000 };
		nanosleep(&ts, nullptr);
		// The pauses run 1, 2, 4, 8, 16, 32, 64 ms and stay at 64, the first value not below 50.
		if (pause_ms < 50)
			pause_ms *= 2;
	}
}

}

int spawn_command(const run_request &req)
{
	if (req.argv.empty() || req.argv[0].empty()) {
		qv_loginfo("service", "cannot run an empty command");
		return -1;
	}
	std::vector<char *> args;
	for (const std::string &a : req.argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	spawn_setup s;
	// The child starts with every signal at its default and none blocked,
	// whatever this process ignores or blocks.
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	posix_spawnattr_setsigdefault(&s.attr, &all);
	posix_spawnattr_setsigmask(&s.attr, &none);
	posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	if (req.output) {
		// File actions run in the order they were added, so stderr is duplicated from a stdout
		// that already leads to the file.
		posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, req.output,
						 O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&s.actions, STDOUT_FILENO, STDERR_FILENO);
	}
	unique_fd rd, wr;
	bool capture = req.capture && !req.pid;
	if (capture) {
		int p[2];
		if (pipe2(p, O_CLOEXEC) < 0) {
			qv_loginfo("service", "cannot run %s: %s", args[0], strerror(errno));
			return -1;
		}
		rd.fd = p[0];
		wr.fd = p[1];
		// This must come before the close action below, which closes wr.fd itself in the child.
		// With output set as well, stdout goes to the pipe and only stderr stays in the file.
		posix_spawn_file_actions_adddup2(&s.actions, wr.fd, STDOUT_FILENO);
	}
	// Nothing this process holds open reaches the child, O_CLOEXEC or not.
	posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);

	pid_t pid;
	// posix_spawnp returns the error number instead of setting errno.
	int err = posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
	if (err) {
		qv_loginfo("service", "cannot run %s: %s", args[0], strerror(err));
		return -1;
	}
	// The child is left running: reaping it falls to the caller, and the timeout is not applied.
	if (req.pid) {
		*req.pid = pid;
		return 0;
	}

	long long deadline = req.timeout > 0 ? now_ms() + req.timeout * 1000LL : 0;
	if (capture) {
		// While this process held its own write end, the read would never see end of file.
		wr.reset();
		req.capture->clear();
		if (!drain(rd.fd, *req.capture, deadline))
			return kill_and_wait(pid, req);
	}
	if (!deadline)
		return wait_blocking(pid);
	// A child may close its stdout and run on, so the same deadline covers the wait for its exit.
	return wait_until(pid, deadline, req);
}
