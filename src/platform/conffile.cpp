/*
 * Writes a configuration file through one stdio stream that the object owns until its destructor.
 * If opening fails, f_ stays null and later writes do nothing. line() builds its whole text in
 * memory and checks it before writing, so a refused text leaves no partial line; raw() writes
 * without these checks.
 */
#include "platform/conffile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/text.h"

conf_file::conf_file(const char *path, mode_t mode, bool append) : path_(path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode);
	// The mode holds whatever the umask and whatever mode an old file had.
	if (fd < 0 || fchmod(fd, mode) < 0) {
		fprintf(stderr, "%s: %s\n", path, strerror(errno));
		if (fd >= 0)
			close(fd);
		return;
	}
	f_ = fdopen(fd, append ? "a" : "w");
	if (!f_) {
		fprintf(stderr, "%s: %s\n", path, strerror(errno));
		// The failed fdopen() took no ownership, so the descriptor is closed here.
		close(fd);
	}
}

conf_file::~conf_file()
{
	// Buffered data may reach the file only now, so a full disk can first show here.
	if (f_ && fclose(f_) != 0)
		fprintf(stderr, "%s: %s\n", path_.c_str(), strerror(errno));
}

static size_t count(std::string_view text, char c)
{
	return std::count(text.begin(), text.end(), c);
}

bool conf_file::line(const char *fmt, ...)
{
	if (!f_)
		return false;
	va_list ap;
	va_start(ap, fmt);
	std::string text = qv_vsprintf(fmt, ap);
	va_end(ap);
	// Whatever breaks or ends a line in the output must come from the format.
	std::string_view format(fmt);
	// The format "%s\n" has one line break; the value "a\nb" makes it two, and the text is
	// refused.
	if (count(text, '\n') != count(format, '\n') || count(text, '\r') != count(format, '\r') ||
	    count(text, '\0') != 0) {
		qv_loginfo("service", "%s: a value with a line break left out", path_.c_str());
		return false;
	}
	if (line_max_) {
		for (size_t start = 0; start < text.size();) {
			size_t end = text.find('\n', start);
			size_t len = (end == std::string::npos ? text.size() : end + 1) - start;
			if (len > line_max_) {
				qv_loginfo("service", "%s: a line of %zu bytes is longer than the %zu its daemon reads, left out",
					   path_.c_str(), len, line_max_);
				// One long line drops the whole text, its shorter lines included.
				return false;
			}
			start += len;
		}
	}
	fwrite(text.data(), 1, text.size(), f_);
	return true;
}

void conf_file::raw(std::string_view text)
{
	if (f_)
		fwrite(text.data(), 1, text.size(), f_);
}
