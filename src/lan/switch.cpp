// The built-in Ethernet switch: VLAN port lists, port enables and media
// modes through its kernel files, and the VLAN interfaces of the uplink.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <vector>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"

const char *proc_switch = "/proc/switch";

int getPortMapping(int port)
{
	return port;
}

namespace {

// Port option words of "port%dvlans" and their bits.
constexpr int opt_tagged = 16000;
constexpr int bit_forced = 0x4;		// 17000: speed and duplex by hand
constexpr int bit_no_gigabit = 0x10;	// 18000
constexpr int bit_10mbit = 0x1;		// 19000
constexpr int bit_half = 0x2;		// 20000
constexpr int bit_disabled = 0x8;	// 21000

// Words without a bit give 0, so the result can be ORed in unchecked; the tagged word 16000 is one
// of them and is handled apart.
int option_bit(long long word)
{
	switch (word) {
	case 17000: return bit_forced;
	case 18000: return bit_no_gigabit;
	case 19000: return bit_10mbit;
	case 20000: return bit_half;
	case 21000: return bit_disabled;
	}
	return 0;
}

// Takes the first of eth0 to eth2 that has an enable file, and eth0 when none has one.
std::string switch_device()
{
	for (const char *dev : { "eth0", "eth1", "eth2" })
		if (f_exists((std::string(proc_switch) + "/" + dev + "/enable").c_str()))
			return dev;
	return "eth0";
}

std::string switch_file(const std::string &dev, const char *fmt, int n)
{
	return std::string(proc_switch) + "/" + dev + qv_sprintf(fmt, n);
}

std::vector<std::string> words(const std::string &list, size_t max)
{
	std::vector<std::string> out;
	std::vector<char> word(max + 1);
	for (const char *p = list.c_str(); (p = foreach_last(p, word.data(), " ", word.size()));)
		out.emplace_back(word.data());
	return out;
}

// The CPU port the stored LAN VLAN shows with its marker; -1 when none.
int cpu_port()
{
	std::string lan = nvram_safe_get("lan_ifnames");
	auto has = [&](const char *s) { return lan.find(s) != std::string::npos; };
	const char *key = "vlan0ports";
	if (has("vlan1") && !has("vlan0"))
		key = "vlan1ports";
	else if (has("vlan2") && !has("vlan1") && !has("vlan0"))
		key = "vlan2ports";
	std::string ports = nvram_safe_get(key);
	int cpu = -1;
	// The later checks win: a list with both "5*" and "8*" gives 8, and "7u" overrides either.
	if (ports.find("5*") != std::string::npos)
		cpu = 5;
	if (ports.find("8*") != std::string::npos)
		cpu = 8;
	if (ports.find("7u") != std::string::npos)
		cpu = 7;
	return cpu;
}

// The VLAN interface of the uplink for VLAN id `id`.
void uplink_vlan(const std::string &dev, int id)
{
	// This name type makes vconfig call the interface vlan7, not vlan0007, which the name built
	// below depends on.
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	eval_va("vconfig", "add", dev, std::to_string(id));
	std::string vlan = "vlan" + std::to_string(id);
	// The VLAN that is the WAN interface is only created here; it gets no address and joins no
	// bridge.
	if (nvram_match("wan_ifname", vlan))
		return;
	std::string hw = nvram_nget("%s_hwaddr", vlan.c_str());
	if (!hw.empty())
		set_hwaddr(vlan, hw);
	// With "0" the VLAN stands alone and takes its stored address, or just comes up without one;
	// otherwise it joins the bridge getBridge() names.
	if (nvram_nmatch("0", "%s_bridged", vlan.c_str())) {
		std::string ip = nvram_nget("%s_ipaddr", vlan.c_str());
		if (!ip.empty())
			ifconfig_address(vlan, ip, nvram_nget("%s_netmask", vlan.c_str()));
		else
			eval_va("ifconfig", vlan, "0.0.0.0", "up");
		return;
	}
	eval_va("ifconfig", vlan, "0.0.0.0", "up");
	br_add_interface(getBridge(vlan), vlan);
}

// Nothing counts without the forced bit, and the 10 Mbit bit counts only beside the no-gigabit
// bit. Words 17000, 18000 and 20000 give 0x4 | 0x10 | 0x2 = 0x16, so "100HD".
const char *media_mode(int bits)
{
	if (!(bits & bit_forced))
		return "AUTO";
	if (bits & bit_no_gigabit) {
		if (bits & bit_10mbit)
			return bits & bit_half ? "10HD" : "10FD";
		return bits & bit_half ? "100HD" : "100FD";
	}
	return bits & bit_half ? "1000HD" : "1000FD";
}

void set_media(const std::string &dev, int q, int bits)
{
	const char *mode = media_mode(bits);
	if (writeproc(switch_file(dev, "/port/%d/media", q).c_str(), mode) == 0 && !(bits & bit_forced))
		fprintf(stderr, "set port %d to AUTO\n", q);
}

// Port words of a finished list: the uplink and CPU-side ports get the CPU
// marker when the switch has a CPU port.
std::string mark_cpu(const std::string &list, int cpu)
{
	std::string out;
	for (std::string w : words(list, 63)) {
		bool cpu_side = w[0] == '5' || w[0] == '7' || w[0] == '8';
		// A second digit would mean another port number, so "5" and "5t" become "5*" while "50"
		// stays. With cpu at -1 the words keep their form.
		if (cpu >= 0 && cpu_side && (w.size() == 1 || !isdigit((unsigned char)w[1])))
			w = w.substr(0, 1) + "*";
		out += " " + w;
	}
	return out;
}
}

// Turns per-port VLAN settings into per-VLAN port lists. The port loop collects memberships,
// creates uplink interfaces and sets enable and media; the loops after it mark CPU ports, blank
// the old lists and write the new ones.
int start_setup_vlans()
{
	if (!nvram_exists("port5vlans") || nvram_match("vlans", "0"))
		return 0;
	if (nvram_matchi("wan_vdsl", 1) && !nvram_matchi("fromvdsl", 1)) {
		nvram_seti("vdsl_state", 0);
		return 0;
	}
	std::string dev = switch_device();
	long long count = parse_number(nvram_safe_get("portvlan_count")).value_or(0);
	if (count > 4094)
		count = 4094;
	size_t slots = count + 2;
	std::vector<std::string> lists(slots);
	std::vector<int> ids(slots);
	std::vector<std::string> given = words(nvram_safe_get("portvlanlist"), 31);
	// Slot k, counted from 0, stands for the id at that place in portvlanlist, or for id k where
	// the list is too short or holds no number: "1 2 10" gives slot 2 the id 10 and slot 3 the id
	// 3.
	for (size_t k = 0; k < slots; k++)
		ids[k] = k < given.size() ? (int)parse_number(given[k]).value_or(k) : (int)k;
	int cpu = cpu_port();

	for (int p = 0; p <= 5; p++) {
		int q = getPortMapping(p);
		std::vector<std::string> ws = words(nvram_nget("port%dvlans", p), 31);
		bool tagged = false;
		// The tagged word may come after the VLAN words, so it is looked for first: "3 16000" on
		// port 2 adds " 2t" to slot 3.
		for (const std::string &w : ws)
			tagged |= parse_number(w) == opt_tagged;
		int bits = 0;
		for (const std::string &w : ws) {
			std::optional<long long> v = parse_number(w);
			if (!v)
				continue;
			if (*v >= opt_tagged) {
				bits |= option_bit(*v);
				continue;
			}
			if ((size_t)*v >= slots)
				continue;
			if (p == 5)
				uplink_vlan(dev, ids[*v]);
			std::string &list = lists[*v];
			list += qv_sprintf(" %d%s", q, tagged ? "t" : "");
			// Six ports add at most 18 characters, so only a port that names the same slot
			// repeatedly can bring a list to this cut.
			if (list.size() > 63)
				list.resize(63);
		}
		// Port 5 is always written as enabled, and its media mode is left as it is.
		bool off = (bits & bit_disabled) && q <= 4;
		writeproc(switch_file(dev, "/port/%d/enable", q).c_str(), off ? "0" : "1");
		if (q > 4)
			continue;
		set_media(dev, q, bits);
	}

	for (long long i = 0; i < count; i++)
		lists[i] = mark_cpu(lists[i], cpu);
	// All lists are blanked before the first is filled, so that new lists are not written beside
	// old ones still holding the same ports.
	for (long long i = 0; i < count; i++)
		writeproc(switch_file(dev, "/vlan/%d/ports", ids[i]).c_str(), " ");
	for (long long i = 0; i < count; i++) {
		fprintf(stderr, "configure vlan ports to %s\n", lists[i].c_str());
		writeproc(switch_file(dev, "/vlan/%d/ports", ids[i]).c_str(), lists[i]);
	}
	return 0;
}

namespace {

// The Ethernet interface (index 1 to 16) with the address, and whether it
// is up; "" when none has it.
std::string ether_with_address(int fd, const std::string &mac, bool *up)
{
	for (unsigned index = 1; index <= 16; index++) {
		char name[IF_NAMESIZE];
		if (!if_indextoname(index, name))
			continue;
		// The address request fills the union and leaves ifr_name alone, so the flags request
		// below can reuse ifr.
		ifreq ifr = {};
		strcpy(ifr.ifr_name, name);
		if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER)
			continue;
		if (strcasecmp(get_hwaddr(name).c_str(), mac.c_str()))
			continue;
		*up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP);
		return name;
	}
	return "";
}

}

int start_config_vlan()
{
	std::string dev = switch_device();
	// The reset is written before the settings, which it could otherwise undo.
	writeproc((std::string(proc_switch) + "/" + dev + "/reset").c_str(), "1");
	writeproc((std::string(proc_switch) + "/" + dev + "/enable_vlan").c_str(), "1");
	for (int i = 0; i < 16; i++) {
		std::string ports = nvram_nget("vlan%dports", i);
		if (!ports.empty())
			writeproc(switch_file(dev, "/vlan/%d/ports", i).c_str(), ports);
	}
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
	inet_socket s;
	if (s.fd < 0)
		return 0;
	for (int i = 0; i < 16; i++) {
		std::string hw = nvram_nget("vlan%dhwname", i);
		// The hwname value is a key prefix: "et0" leads to et0macaddr, whose address picks the
		// interface.
		std::string mac = hw.empty() ? "" : nvram_nget("%smacaddr", hw.c_str());
		if (mac.empty())
			continue;
		bool up = false;
		std::string name = ether_with_address(s.fd, mac, &up);
		if (name.empty())
			continue;
		if (!up)
			eval_va("ifconfig", name, "0.0.0.0", "up");
		eval_va("vconfig", "add", name, std::to_string(i));
	}
	return 0;
}
