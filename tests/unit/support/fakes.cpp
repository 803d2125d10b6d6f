// The unit tests' backends of the platform seams, and the listener that
// resets them before every test.  All of it is one object file: whichever
// seam a test program uses pulls the listener in with it.
#include "support/fakes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "platform/board.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/runner.h"
#include "platform/wifi.h"

extern char **environ;

namespace {

struct scripted {
	int status = 0;
	std::string output;
};

struct fake_state {
	std::vector<recorded_command> commands;
	std::map<std::string, scripted> scripts;
	bool pass_through = false;
	std::vector<std::string> log_lines;
	std::vector<std::string> events;
	int board_code = 0;
	std::string board_mac;
	int radio_count = 0;
	bool radios_mac80211 = false;
	bool cpe = false;
	bool emp = false;
	bool priv_ok = false;
	std::string priv_reply;
	std::vector<std::pair<std::string, int>> priv_requests;
	std::map<int, wifi_caps> radio_caps;
	std::map<std::string, std::string> hwaddrs;
	std::string module_dir;
	bool has_modules = true;
};

fake_state &state()
{
	static fake_state s;
	return s;
}

std::string base_name(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::vector<std::string> &argv)
{
	std::string line;
	for (const std::string &a : argv) {
		if (!line.empty())
			line += ' ';
		line += a;
	}
	return line;
}

// A pid that names no process: kill() and waitpid() on it fail harmlessly.
constexpr pid_t unused_pid = INT_MAX;

struct reset_listener : testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override { fake::reset(); }
};

const bool listener_registered = [] {
	// The listener list owns what it is given.
	testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<reset_listener>().release());
	return true;
}();

}

int run_command(const run_request &req)
{
	fake_state &s = state();
	recorded_command rec;
	rec.argv = req.argv;
	for (char **e = environ; e && *e; e++)
		rec.env.emplace_back(*e);
	rec.output = req.output ? req.output : "";
	rec.waited = req.pid == nullptr;
	s.commands.push_back(std::move(rec));
	s.events.push_back(joined(req.argv));

	if (s.pass_through)
		return spawn_command(req);

	scripted result;
	if (!req.argv.empty()) {
		auto it = s.scripts.find(base_name(req.argv[0]));
		if (it != s.scripts.end())
			result = it->second;
	}
	if (req.capture && !req.pid) {
		*req.capture = result.output;
	} else if (req.output) {
		// As the real redirection would, the file is created even when empty.
		if (FILE *f = fopen(req.output, "we")) {
			fwrite(result.output.data(), 1, result.output.size(), f);
			fclose(f);
		}
	}
	if (req.pid) {
		*req.pid = unused_pid;
		return result.status < 0 ? -1 : 0;
	}
	return result.status;
}

// The kernel's module calls are recorded as commands ("finit_module
// PATH", "delete_module NAME"); a scripted status is their -errno.
int kernel_load_module(const char *path)
{
	return run_command({ { "finit_module", path } });
}

int kernel_unload_module(const char *name)
{
	return run_command({ { "delete_module", name } });
}

bool kernel_has_modules()
{
	return state().has_modules;
}

std::string kernel_module_dir()
{
	return state().module_dir;
}

void log_sink(int priority, const char *tag, const char *line)
{
	state().log_lines.push_back(std::string(tag) + ": " + line);
	state().events.push_back("log: " + state().log_lines.back());
}

int getRouterBrand()
{
	return state().board_code;
}

std::string getSystemMac()
{
	return state().board_mac;
}

// A reboot is an event the test reads ("reboot").
void board_reboot()
{
	state().events.push_back("reboot");
}

// The test's kernel is the machine's: never the board's to set.
bool board_owns_kernel()
{
	return false;
}

int getdevicecount()
{
	return state().radio_count;
}

// wlanN (and its virtual interfaces wlanN.M) is mac80211 when radio N exists
// and the inventory says so.
bool is_mac80211(const char *ifname)
{
	const fake_state &s = state();
	if (!s.radios_mac80211 || !ifname || strncmp(ifname, "wlan", 4) || !isdigit((unsigned char)ifname[4]))
		return false;
	char *end;
	long n = strtol(ifname + 4, &end, 10);
	return (*end == '\0' || *end == '.') && n < s.radio_count;
}

// A private driver request answers what the test gave, cut to the buffer.
int do80211priv(const char *ifname, int op, void *buf, size_t len)
{
	fake_state &s = state();
	s.priv_requests.emplace_back(ifname ? ifname : "", op);
	if (!s.priv_ok)
		return -1;
	size_t n = std::min(len, s.priv_reply.size());
	memcpy(buf, s.priv_reply.data(), n);
	return (int)n;
}

bool iscpe()
{
	return state().cpe;
}

bool isEMP(const char *)
{
	return state().emp;
}

int get_ath9k_phy_idx(int radio)
{
	return radio >= 0 && radio < state().radio_count ? radio : -1;
}

bool mac80211_get_phy_caps(int phy, wifi_caps *caps)
{
	const fake_state &s = state();
	auto it = s.radio_caps.find(phy);
	*caps = it == s.radio_caps.end() ? wifi_caps() : it->second;
	return phy >= 0 && phy < s.radio_count;
}

int wl_hwaddr(const char *ifname, unsigned char mac[6])
{
	const fake_state &s = state();
	auto it = s.hwaddrs.find(ifname ? ifname : "");
	unsigned b[6];
	if (it == s.hwaddrs.end() ||
	    sscanf(it->second.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
		return -1;
	for (int i = 0; i < 6; i++)
		mac[i] = (unsigned char)b[i];
	return 0;
}

// Recorded among the events as "nl80211 set antennas phyP TX RX".
int mac80211_set_antennas(int phy, unsigned tx, unsigned rx)
{
	state().events.push_back("nl80211 set antennas phy" + std::to_string(phy) + " " + std::to_string(tx) + " " +
				 std::to_string(rx));
	return 0;
}

namespace fake {

void module_dir(const std::string &dir)
{
	state().module_dir = dir;
}

void no_modules()
{
	state().has_modules = false;
}

void reset()
{
	(void)listener_registered;
	state() = fake_state();
	qv_debug_forget();
	insmod_once_forget();
}

const std::vector<recorded_command> &commands()
{
	return state().commands;
}

std::vector<std::string> command_lines()
{
	std::vector<std::string> lines;
	for (const recorded_command &c : state().commands)
		lines.push_back(joined(c.argv));
	return lines;
}

const std::vector<std::string> &events()
{
	return state().events;
}

void script(const std::string &program, int status, const std::string &output)
{
	state().scripts[program] = { status, output };
}

void pass_through(bool on)
{
	state().pass_through = on;
}

const std::vector<std::string> &log_lines()
{
	return state().log_lines;
}

bool logged(const std::string &text)
{
	for (const std::string &l : state().log_lines)
		if (l.find(text) != std::string::npos)
			return true;
	return false;
}

void board(int code, const std::string &system_mac)
{
	state().board_code = code;
	state().board_mac = system_mac;
}

void radios(int count, bool mac80211)
{
	state().radio_count = count;
	state().radios_mac80211 = mac80211;
}

void driver_reply(bool ok, const std::string &reply)
{
	state().priv_ok = ok;
	state().priv_reply = reply;
}

const std::vector<std::pair<std::string, int>> &driver_requests()
{
	return state().priv_requests;
}

void device(bool cpe, bool emp)
{
	state().cpe = cpe;
	state().emp = emp;
}

void radio_caps(int radio, const wifi_caps &caps)
{
	state().radio_caps[radio] = caps;
}

void wifi_hwaddr(const std::string &ifname, const std::string &mac)
{
	state().hwaddrs[ifname] = mac;
}

}
