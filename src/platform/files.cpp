/*
 * Reads and writes whole small files, above all kernel files under /proc and /sys. The kernel-file
 * writers build a path or a text and end in writeproc(), which never creates a file, while
 * buf_to_file() creates or empties its target. Both write through write_all(). Failures on kernel
 * files go to the debug log, those of buf_to_file() to stderr.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/valid.h"

// Writes until the text is used up, so a short write continues with the rest and a signal only
// causes a retry. A result of 0 counts as failure, as otherwise the loop might never end.
static int write_all(int fd, std::string_view text)
{
	while (!text.empty()) {
		ssize_t n = write(fd, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		text.remove_prefix(n);
	}
	return 0;
}

// A kernel file the platform does not have is no news: a debug line.
static int cannot_write(const char *path, std::string_view text)
{
	// errno is saved first, because the calls that build the log line may change it.
	int err = errno;
	qv_debug(0, "cannot write %s to %s: %s", log_safe(text).c_str(), path, strerror(err));
	return -1;
}

static int cannot_read(const char *path)
{
	int err = errno;
	qv_debug(0, "cannot read %s: %s", path, strerror(err));
	return -1;
}

// Kernel files exist or do not; nothing is created.
int writeproc(const char *path, std::string_view text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return cannot_write(path, text);
	int r = write_all(fd, text);
	if (r < 0)
		cannot_write(path, text);
	// Some errors are reported only at close, so a failure there makes the whole write fail.
	if (close(fd) < 0)
		r = -1;
	return r;
}

int readproc(const char *path)
{
	unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		return cannot_read(path);
	char buf[512];
	for (;;) {
		// The content is thrown away; reading on to the end makes sure the kernel has produced all
		// of it.
		ssize_t n = read(fd.fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return cannot_read(path);
		if (n == 0)
			return 0;
	}
}

int writevaproc(const char *text, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string path = qv_vsprintf(fmt, ap);
	va_end(ap);
	return writeproc(path.c_str(), text);
}

int writeprocsysnet(const char *path, std::string_view text)
{
	std::string full = std::string("/proc/sys/net/") + path;
	return writeproc(full.c_str(), text);
}

int writeint(const char *path, int n)
{
	return writeproc(path, std::to_string(n));
}

bool f_exists(const char *path)
{
	return access(path, F_OK) == 0;
}

int buf_to_file(const char *path, std::string_view text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		fprintf(stderr, "%s: %s\n", path, strerror(errno));
		return -1;
	}
	int r = write_all(fd, text);
	if (close(fd) < 0)
		r = -1;
	if (r < 0)
		fprintf(stderr, "%s: %s\n", path, strerror(errno));
	return r;
}

std::string file_to_string(const char *path)
{
	// A missing file and an empty one look the same here; file_text() tells them apart.
	return file_text(path).value_or("");
}

std::optional<std::string> file_text(const char *path, size_t max)
{
	unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (fd.fd < 0)
		return std::nullopt;
	std::string text;
	char buf[4096];
	ssize_t n;
	// Each read asks for no more than is still allowed: with max = 5000 the first takes up to 4096
	// bytes and the next up to 904.
	while (text.size() < max && (n = read(fd.fd, buf, std::min(sizeof buf, max - text.size()))) != 0) {
		if (n < 0) {
			if (errno == EINTR)
				continue;
			// A read error ends the loop but keeps the text read so far; only a failed open gives
			// nullopt.
			break;
		}
		text.append(buf, n);
	}
	return text;
}
