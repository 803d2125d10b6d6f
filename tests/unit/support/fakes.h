// The unit tests' side of the platform seams.
//
// Commands are recorded and not run unless a test passes them on; log lines
// are captured; the board and the radios are what the test declares.
// reset() (done before every test by the support library) forgets it all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wifi.h"

struct recorded_command {
	std::vector<std::string> argv;
	std::vector<std::string> env;	// the environment it was given, KEY=VALUE
	std::string output;		// its output file, "" when none
	bool waited;			// false when started with a pid holder
};

namespace fake {

void reset();

// Commands, in the order they were run.
const std::vector<recorded_command> &commands();
std::vector<std::string> command_lines();	// each argv joined by blanks
// The exit status and output (to its output file or capture) that the
// program named argv[0] (its base name) gives from now on; default 0, "".
void script(const std::string &program, int status, const std::string &output = "");
// Commands really run (still recorded) while on.
void pass_through(bool on);

// Log lines as "tag: text", in order.
const std::vector<std::string> &log_lines();
bool logged(const std::string &text);	// some line contains text
// Diagnostics of qv_debug are captured as "debug: text" too.

// Commands and log lines together, in the order they came: a command as
// its argv joined by blanks, a log line as "log: tag: text".
const std::vector<std::string> &events();

// The module directory the kernel has ("" by default: none, every module
// goes through the module commands).
void module_dir(const std::string &dir);
// A kernel built without module support.
void no_modules();

// The board and the radios.
void board(int code, const std::string &system_mac);
void radios(int count, bool mac80211);
// Radio N's phy is phyN; what nl80211 would say of it (nothing by default).
void radio_caps(int radio, const wifi_caps &caps);
// The address the radio helper reads for an interface (none by default).
void wifi_hwaddr(const std::string &ifname, const std::string &mac);

// What a legacy driver's private request (do80211priv) answers from now
// on: the reply's bytes, or a failure; and the requests made (interface, op).
void driver_reply(bool ok, const std::string &reply);
const std::vector<std::pair<std::string, int>> &driver_requests();

// The device is a CPE (iscpe) and its radios take EMP cards (isEMP).
void device(bool cpe, bool emp);

}
