// Small helpers of the VPN tests.
#pragma once
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/daemon.h"
#include "support/util.h"

// The test PKI (tests/lab/openvpn-pki), made once per test program.
inline std::string pki(const std::string &file)
{
	static bool made = sh("[ -f /tmp/.pki/ca.crt ] || " SOURCE_DIR "/tests/lab/openvpn-pki /tmp/.pki") == 0;
	return made ? read_file("/tmp/.pki/" + file) : "";
}

inline std::string readlink_text(const char *path)
{
	char buf[4096];
	ssize_t n = readlink(path, buf, sizeof buf);
	return n < 0 ? "" : std::string(buf, n);
}
