// The writer of a daemon's configuration file.
//
// The file is created with the given mode (0600 for secrets), an open
// failure is reported as "path: error text" on stderr, and a value can
// never add or split a line.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

class conf_file {
public:
	explicit conf_file(const char *path, mode_t mode = 0644, bool append = false);
	~conf_file();
	conf_file(const conf_file &) = delete;
	conf_file &operator=(const conf_file &) = delete;

	explicit operator bool() const { return f_ != nullptr; }
	FILE *get() const { return f_; }

	// Formatted text whose format is the daemon's and whose arguments are
	// values.  When a value carries a line break, carriage return or NUL
	// the text is left out, logged, and false returned.
	bool line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	// The daemon's line limit in bytes, the line break included: a line
	// of line() that is longer is left out and logged (the daemon would
	// read its tail as a line of its own).  0, the default, is no limit.
	void set_line_max(size_t max) { line_max_ = max; }
	// A block that is by design the daemon's own text, written as given.
	void raw(std::string_view text);

private:
	FILE *f_ = nullptr;
	std::string path_;	// a copy: the caller's text may be a temporary
	size_t line_max_ = 0;
};
