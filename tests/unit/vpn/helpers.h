// Small helpers of the VPN tests.
#pragma once
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "support/fakes.h"
#include "support/util.h"

using settings = std::vector<std::pair<std::string, std::string>>;

inline void set_all(const settings &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

// A fresh store with the built-in defaults, as a router starts.
inline void defaults_store()
{
	nvram_clear();
	const nvram_tuple *d = load_defaults();
	for (const nvram_tuple *t = d; t->name; t++)
		nvram_set(t->name, t->value);
	free_defaults(d);
}

// The test PKI (tests/lab/openvpn-pki), made once per test program.
inline std::string pki(const std::string &file)
{
	static bool made = sh("[ -f /tmp/.pki/ca.crt ] || " SOURCE_DIR "/tests/lab/openvpn-pki /tmp/.pki") == 0;
	return made ? read_file("/tmp/.pki/" + file) : "";
}

// The recorded command lines that begin with prefix.
inline std::vector<std::string> commands_of(const std::string &prefix)
{
	std::vector<std::string> out;
	for (const std::string &l : fake::command_lines())
		if (l.rfind(prefix, 0) == 0)
			out.push_back(l);
	return out;
}

inline bool has_line(const std::string &text, const std::string &line)
{
	return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

inline std::string readlink_text(const char *path)
{
	char buf[4096];
	ssize_t n = readlink(path, buf, sizeof buf);
	return n < 0 ? "" : std::string(buf, n);
}
