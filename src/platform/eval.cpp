/*
 * Turns the different ways to state a command into a run_request and passes it to run_command(),
 * whose result is returned unchanged. Argument vectors go there as they are, without a shell to
 * interpret them. Shell lines go through qv_system(), which sysprintf() calls once it has
 * formatted its text.
 */
#include "platform/eval.h"

#include <cstdarg>

#include "platform/log.h"
#include "platform/runner.h"
#include "platform/text.h"

static void log_command(const std::vector<std::string> &argv)
{
	std::string line;
	for (const std::string &a : argv) {
		if (!line.empty())
			line += ' ';
		line += a;
	}
	qv_loginfo("service", "%s", line.c_str());
}

int eval_argv(std::vector<std::string> argv, bool log, bool silence)
{
	// Logging comes first because the vector is moved into the request below and can't be relied
	// on afterwards.
	if (log)
		log_command(argv);
	run_request req;
	req.argv = std::move(argv);
	if (silence)
		req.output = "/dev/null";
	return run_command(req);
}

static int evalpid(const char *const argv[], const char *path, int timeout, pid_t *ppid, bool log)
{
	run_request req;
	// A null argv leaves the request's vector empty, and the log is then skipped.
	for (int i = 0; argv && argv[i]; i++)
		req.argv.emplace_back(argv[i]);
	if (log && !req.argv.empty())
		log_command(req.argv);
	req.output = path;
	req.timeout = timeout;
	req.pid = ppid;
	return run_command(req);
}

int _evalpid(const char *const argv[], const char *path, int timeout, pid_t *ppid)
{
	return evalpid(argv, path, timeout, ppid, false);
}

int _log_evalpid(const char *const argv[], const char *path, int timeout, pid_t *ppid)
{
	return evalpid(argv, path, timeout, ppid, true);
}

int qv_system(const char *line)
{
	run_request req;
	req.argv = { "/bin/sh", "-c", line ? line : "" };
	return run_command(req);
}

int sysprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = qv_vsprintf(fmt, ap);
	va_end(ap);
	return qv_system(line.c_str());
}

// Inside single quotes the shell treats only the quote itself as special. Each one closes the
// string, adds an escaped quote and opens it again: don't becomes 'don'\''t'. An empty value
// becomes '', which still counts as one argument.
std::string shell_quote(std::string_view value)
{
	std::string out = "'";
	for (char c : value) {
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	out += '\'';
	return out;
}
