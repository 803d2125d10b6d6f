// Helpers of the WAN tests: the board's WAN port as a veth end, events with
// their environment, the recorded commands.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "lan/helpers.h"

constexpr const char *board_mac = "02:4c:41:42:00:01";

// Forgets the recorded commands and log lines; the board stays.
inline void forget_records()
{
	fake::reset();
	fake::board(10511, board_mac);
}

// The variables that udhcpc and pppd hand their scripts.
inline void clear_event_env()
{
	for (const char *v : { "interface", "ip", "subnet", "router", "dns", "domain", "lease", "staticroutes",
			       "msstaticroutes", "INADYN_PROVIDER" })
		unsetenv(v);
}

inline void event_env(const settings &vars)
{
	clear_event_env();
	for (const auto &[k, v] : vars)
		setenv(k.c_str(), v.c_str(), 1);
}

// Runs a main routine as "service <name> main <args...>" does.
template <class F> int run_main(F main, std::vector<std::string> words)
{
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	return main((int)words.size(), argv.data());
}

// The WAN port ixp0 (peer ixp0p), up, with the ISP's side of the lab.
inline void make_wan_port(const char *addr = nullptr)
{
	sh("ip link add ixp0 type veth peer name ixp0p && ip link set ixp0p up && ip link set ixp0 up");
	if (addr)
		sh(std::string("ip addr add ") + addr + " dev ixp0");
}

inline void remove_wan_port()
{
	sh("ip link del ixp0 2>/dev/null");
}

// ppp0 of a link that dials on demand: there before it dials, with the
// placeholder addresses pppd gives it.
inline void make_demand_ppp0()
{
	sh("ip link add ppp0 type veth peer name ppp0p && ip link set ppp0p up && "
	   "ip addr add 10.112.112.112 peer 10.112.112.113 dev ppp0");
}

inline std::string default_route()
{
	return sh_line("ip -j route show default | jq -r '.[] | \"\\(.gateway) \\(.dev)\"'");
}

inline bool wan_done_ran()
{
	return fake::logged("wan: WAN is up.");
}
