// Processes by name, read from /proc the way busybox pidof matches them:
// the kernel's command name, or argv[0] whole or by its base name.
#include "platform/process.h"
#include "platform/fd.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The file's first size - 1 bytes, terminated; the length, -1 on error.
ssize_t read_small(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	// A single read, one byte short of the buffer to leave room for the terminator; longer files
	// are cut.
	ssize_t n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	return n;
}

bool is_named(pid_t pid, const char *name)
{
	char path[64], buf[512];
	snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
	if (read_small(path, buf, sizeof buf) < 0)
		return false;
	// "pid (comm) S ...": comm may hold blanks and parentheses itself.
	char *open_paren = strchr(buf, '(');
	// The last ")" ends the name: in "12 (a) b) S 1" the command is "a) b".
	char *close_paren = strrchr(buf, ')');
	if (!open_paren || !close_paren || close_paren < open_paren || close_paren[1] != ' ')
		return false;
	// Zombies and dead processes still have an entry in /proc but do not count as running.
	char state = close_paren[2];
	if (state == 'Z' || state == 'X')
		return false;
	*close_paren = '\0';
	if (!strcmp(open_paren + 1, name))
		return true;

	// The kernel cuts command names to 15 characters, so longer ones can match only here.
	// Arguments are separated by NUL, so buf read as a string is argv[0] alone; kernel threads
	// have an empty cmdline and stop at the length test.
	snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
	if (read_small(path, buf, sizeof buf) <= 0)
		return false;
	const char *slash = strrchr(buf, '/');
	return !strcmp(buf, name) || (slash && !strcmp(slash + 1, name));
}

// Calls f for each match but the calling process, until f returns false. A null or empty name
// matches nothing.
template <class F> void for_each_named(const char *name, F f)
{
	if (!name || !*name)
		return;
	unique_dir proc(opendir("/proc"));
	if (!proc)
		return;
	pid_t self = getpid();
	while (dirent *e = readdir(proc.get())) {
		if (!isdigit((unsigned char)e->d_name[0]))
			continue;
		pid_t pid = (pid_t)atoi(e->d_name);
		if (pid == self || !is_named(pid, name))
			continue;
		if (!f(pid))
			return;
	}
}

}

pid_t pidof(const char *name)
{
	pid_t found = -1;
	for_each_named(name, [&](pid_t pid) {
		found = pid;
		return false;
	});
	return found;
}

pid_t pidof_daemon(const char *name)
{
	if (name && *name && !strchr(name, '/')) {
		char path[128], text[32];
		snprintf(path, sizeof path, "/var/run/%s.pid", name);
		char *end;
		long pid = read_small(path, text, sizeof text) > 0 ? strtol(text, &end, 10) : 0;
		// The test of pid comes first because end is set only when strtol ran. A stale file, whose
		// number now belongs to another program, fails is_named and falls through to the full
		// scan.
		if (pid > 0 && pid < (1 << 22) && (*end == '\n' || *end == '\0') && pid != getpid() &&
		    is_named((pid_t)pid, name))
			return (pid_t)pid;
	}
	return pidof(name);
}

// Goes on through every match even after a failed kill; one delivery is enough for 0.
int killall(const char *name, int sig)
{
	int result = -1;
	for_each_named(name, [&](pid_t pid) {
		if (kill(pid, sig) == 0)
			result = 0;
		return true;
	});
	return result;
}
