// Running commands: argument vectors, and shell lines where the shell's
// redirection, pipes or wildcards are needed.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

int eval_argv(std::vector<std::string> argv, bool log, bool silence);

// eval_va("ip", "link", "set", dev, "up"): run and wait; the exit status.
template <class... A> int eval_va(std::string_view prog, const A &...args)
{
	return eval_argv({std::string(prog), std::string(args)...}, false, false);
}
// The same, with the command line logged first.
template <class... A> int log_eval_va(std::string_view prog, const A &...args)
{
	return eval_argv({std::string(prog), std::string(args)...}, true, false);
}
// The same, output discarded.
template <class... A> int eval_va_silence(std::string_view prog, const A &...args)
{
	return eval_argv({std::string(prog), std::string(args)...}, false, true);
}

// Run a null-terminated vector; output to `path` when given; killed after
// `timeout` seconds when non-zero; with `ppid` it returns without waiting.
int _evalpid(const char *const argv[], const char *path, int timeout, pid_t *ppid);
int _log_evalpid(const char *const argv[], const char *path, int timeout, pid_t *ppid);

// Shell lines.  Every value put into one goes through shell_quote().
int sysprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qv_system(const char *line);
std::string shell_quote(std::string_view value);	// one shell word, whatever it holds
