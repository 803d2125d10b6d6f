// The nvram applet: the settings store from the shell.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/nvram_store.h"
#include "service/applets.h"

static int usage()
{
	fprintf(stderr, "usage: nvram get KEY\n"
		"       nvram set KEY=VALUE\n"
		"       nvram setfile KEY FILE  (the file's bytes but a final line break: values\n"
		"                               longer than one argument takes, up to %zu bytes)\n"
		"       nvram unset KEY\n"
		"       nvram show\n"
		"       nvram commit\n"
		"live store: " NVRAM_LIVE_DIR " (tmpfs); image: " NVRAM_IMAGE " (flash)\n",
		NVRAM_VALUE_MAX);
	return 1;
}

// The store's own message for a failure, on stderr.
static int failed()
{
	fprintf(stderr, "nvram: %s\n", nv_error().empty() ? "failed" : nv_error().c_str());
	return 1;
}

// 0 when everything written reached stdout.
static int flushed()
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return 0;
	perror("nvram: stdout");
	return 1;
}

// One setting to a line: a line break, carriage return or other control
// byte but the tab of a value (the user's scripts have them) and the backslash are
// written as C escapes ("\n", "\r", "\\", "\xNN"), so that a value can
// never show as a setting of its own.  `nvram get` gives the bytes as stored.
static void put_escaped(std::string_view text)
{
	for (unsigned char c : text) {
		if (c == '\\')
			fputs("\\\\", stdout);
		else if (c == '\n')
			fputs("\\n", stdout);
		else if (c == '\r')
			fputs("\\r", stdout);
		else if ((c < 0x20 && c != '\t') || c == 0x7f)
			printf("\\x%02x", c);
		else
			putchar(c);
	}
}

// A value from a file, as `nvram get KEY >FILE` wrote it.
static int setfile(std::string_view key, const char *path)
{
	auto text = file_text(path, NVRAM_VALUE_MAX + 2);
	if (!text) {
		fprintf(stderr, "nvram: %s: %s\n", path, strerror(errno));
		return 1;
	}
	if (!text->empty() && text->back() == '\n')
		text->pop_back();
	if (text->size() > NVRAM_VALUE_MAX) {
		fprintf(stderr, "nvram: %s is more than %zu bytes, the most a value can be\n", path, NVRAM_VALUE_MAX);
		return 1;
	}
	return nvram_set(key, *text) == 0 ? 0 : failed();
}

static int show()
{
	nvram_entries all = nvram_getall();
	size_t size = 0;
	for (const auto &[key, value] : all) {
		put_escaped(key);
		putchar('=');
		put_escaped(value);
		putchar('\n');
		size += key.size() + value.size();
	}
	fprintf(stderr, "size: %zu bytes\n", size);
	return flushed();
}

int nvram_main(int argc, char **argv)
{
	if (argc < 2)
		return usage();
	std::string_view cmd = argv[1];
	if (argc == 3 && cmd == "get") {
		auto value = nv_lookup(argv[2]);
		if (!value)
			return 1;
		fwrite(value->data(), 1, value->size(), stdout);
		putchar('\n');
		return flushed();
	}
	if (argc == 3 && cmd == "set") {
		const char *eq = strchr(argv[2], '=');
		if (!eq)
			return usage();
		std::string_view key(argv[2], eq - argv[2]);
		return nvram_set(key, eq + 1) == 0 ? 0 : failed();
	}
	if (argc == 4 && cmd == "setfile")
		return setfile(argv[2], argv[3]);
	if (argc == 3 && cmd == "unset")
		return nvram_unset(argv[2]) == 0 ? 0 : failed();
	if (argc == 2 && cmd == "show")
		return show();
	if (argc == 2 && cmd == "commit")
		return nvram_commit() == 0 ? 0 : failed();
	return usage();
}
