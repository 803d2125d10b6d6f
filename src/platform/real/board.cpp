// The board file that the firmware image (or the router lab) provides:
// lines "code=<decimal>" and "mac=<aa:bb:cc:dd:ee:ff>".
#include "platform/board.h"
#include "platform/fd.h"
#include "platform/valid.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr const char *board_file = "/etc/board";

// The value of "key=" in the board file, "" when absent.
std::string board_value(const char *key)
{
	unique_file f(fopen(board_file, "re"));
	if (!f)
		return "";
	size_t klen = strlen(key);
	char line[256];
	while (fgets(line, sizeof line, f.get())) {
		line[strcspn(line, "\r\n")] = '\0';
		if (!strncmp(line, key, klen) && line[klen] == '=')
			return line + klen + 1;
	}
	return "";
}

}

int getRouterBrand()
{
	std::string code = board_value("code");
	char *end;
	long n = strtol(code.c_str(), &end, 10);
	return code.empty() || *end ? 0 : (int)n;
}

std::string getSystemMac()
{
	std::string mac = board_value("mac");
	return valid_mac(mac) ? mac : "";
}

// The lab's board file says "kernel=shared".
bool board_owns_kernel()
{
	return board_value("kernel") != "shared";
}

void board_reboot()
{
	kill(1, SIGTERM);
	sleep(20);
}
