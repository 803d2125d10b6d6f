// Helpers of the service tests: command lines, captured output, real
// processes with the names of daemons.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

#include "support/util.h"
#include "platform/process.h"

extern char **environ;

// A command line as the argument vector a main function gets.
struct command_line {
	std::vector<std::string> words;
	std::vector<char *> argv;
	explicit command_line(std::vector<std::string> w) : words(std::move(w))
	{
		for (std::string &s : words)
			argv.push_back(s.data());
		argv.push_back(nullptr);
	}
	int argc() const { return (int)words.size(); }
};

struct outcome {
	int result;
	std::string out, err;
};

// Runs f with standard output and standard error going to files.
inline outcome captured(const std::function<int()> &f)
{
	fflush(stdout);
	fflush(stderr);
	FILE *out = tmpfile(), *err = tmpfile();
	int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
	dup2(fileno(out), STDOUT_FILENO);
	dup2(fileno(err), STDERR_FILENO);
	int r = f();
	fflush(stdout);
	fflush(stderr);
	dup2(saved_out, STDOUT_FILENO);
	dup2(saved_err, STDERR_FILENO);
	close(saved_out);
	close(saved_err);
	auto slurp = [](FILE *fp) {
		std::string s;
		rewind(fp);
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
			s.append(buf, n);
		fclose(fp);
		return s;
	};
	return { r, slurp(out), slurp(err) };
}

inline outcome run_main(int (*main_fn)(int, char **), std::vector<std::string> words)
{
	command_line cl(std::move(words));
	return captured([&] { return main_fn(cl.argc(), cl.argv.data()); });
}

// Waits up to `ms` milliseconds for cond.
inline bool eventually(const std::function<bool()> &cond, int ms = 2000)
{
	for (int i = 0; i < ms / 10; i++) {
		if (cond())
			return true;
		usleep(10000);
	}
	return cond();
}

// A real process called `name` (a copy of sleep), a child of the test.
// With ignore_term it ignores SIGTERM, as a hanging daemon would.
inline pid_t start_daemon(const std::string &name, bool ignore_term = false)
{
	std::string path = "/tmp/" + name;
	if (access(path.c_str(), X_OK))
		std::system(("cp /bin/sleep " + path).c_str());
	// An ignored signal stays ignored in the new program.
	struct sigaction ign = {}, old;
	ign.sa_handler = SIG_IGN;
	if (ignore_term)
		sigaction(SIGTERM, &ign, &old);
	std::string arg0 = name, arg1 = "1000";
	char *argv[] = { arg0.data(), arg1.data(), nullptr };
	pid_t pid = -1;
	posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
	if (ignore_term)
		sigaction(SIGTERM, &old, nullptr);
	// Named once it has run exec.
	std::string comm = "/proc/" + std::to_string(pid) + "/comm";
	eventually([&] { return read_file(comm) == name.substr(0, 15) + "\n"; });
	return pid;
}

// The child's end: the signal that killed it, 0 when it exited, -1 when it
// is still running after `ms`.
inline int reap(pid_t pid, int ms = 2000)
{
	int status = 0;
	pid_t r = 0;
	eventually([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; }, ms);
	if (r != pid)
		return -1;
	return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Ends a daemon the test started.
inline void end_daemon(pid_t pid)
{
	kill(pid, SIGKILL);
	reap(pid);
}
