/*
 * Makes and removes bridges and moves their ports with rtnetlink requests, writes bridge and port
 * settings through sysfs, and reads the stored bridge settings from nvram. Names become interface
 * indexes in ifindex_of() or parts of a path in sysfs_set(), and both check them with
 * valid_ifname() first. Errors from netlink and sysfs end in fail(), which logs them and gives -1.
 * The get functions read nvram alone, so they tell what is configured, not what the kernel has;
 * nothing is cached between calls.
 */
#include "platform/bridge.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <optional>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/rtnl.h"
#include "platform/text.h"

namespace {

// err is a positive errno value; the netlink callers negate theirs before passing it.
int fail(const char *op, std::string_view br, std::string_view dev, int err)
{
	qv_loginfo("service", "%s %.*s%s%.*s: %s", op, (int)br.size(), br.data(), dev.empty() ? "" : " ",
		   (int)dev.size(), dev.data(), strerror(err));
	return -1;
}

// 0 stands for a bad name as well as a missing interface, since real indexes start at 1.
int ifindex_of(std::string_view name)
{
	return valid_ifname(name) ? (int)if_nametoindex(std::string(name).c_str()) : 0;
}

// The port's master as the kernel has it; 0 for none, -1 on failure.
int master_of(int port)
{
	long master = rtnl_request(RTM_GETLINK, 0, port).talk_u32(IFLA_MASTER);
	// A -1 from talk_u32() counts as no master and becomes 0; lower values count as errors, so -19
	// becomes -1.
	return master < -1 ? -1 : master < 0 ? 0 : (int)master;
}

// Writes n to /sys/class/net/<br>/bridge/<file>, or, with a port, to
// /sys/class/net/<br>/brif/<port>/<file>.
int sysfs_set(const char *op, std::string_view br, std::string_view port, const char *file, long n)
{
	if (!valid_ifname(br) || (!port.empty() && !valid_ifname(port)))
		return fail(op, br, port, EINVAL);
	std::string path = "/sys/class/net/" + std::string(br);
	if (port.empty())
		path += "/bridge/";
	else
		path += "/brif/" + std::string(port) + "/";
	path += file;
	// EIO stands in when the write failed with errno at 0, which would otherwise be logged as
	// success.
	if (writeproc(path.c_str(), std::to_string(n)) < 0)
		return fail(op, br, port, errno ? errno : EIO);
	return 0;
}

// Field `index` of the "bridges" entry of the bridge, when there is one.
std::optional<std::string> bridges_field(std::string_view br, int index)
{
	std::string list = nvram_safe_get("bridges");
	char entry[256];
	for (const char *p = list.c_str(); (p = foreach_last(p, entry, " ", sizeof entry));) {
		std::optional<std::string> name = getentrybyidx(entry, 0);
		// An entry without a second field ends the search, so the entries after it are not found.
		if (!name || !getentrybyidx(entry, 1))
			break;
		if (*name == br)
			return getentrybyidx(entry, index);
	}
	return std::nullopt;
}

int bridges_number(std::string_view br, int index, int def)
{
	std::optional<std::string> f = bridges_field(br, index);
	int n;
	if (!f || f->empty())
		return def;
	auto [end, ec] = std::from_chars(f->data(), f->data() + f->size(), n);
	// The whole field has to be a number: "20" is taken, "20s" gives def.
	return ec == std::errc() && end == f->data() + f->size() ? n : def;
}

}

int br_add_bridge(std::string_view br)
{
	if (!valid_ifname(br))
		return fail("br_add_bridge", br, "", EINVAL);
	// NLM_F_EXCL makes an existing interface of that name an error instead of a request to change
	// it.
	rtnl_request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0);
	r.put_str(IFLA_IFNAME, br);
	// The kind sits inside the IFLA_LINKINFO nest, which must be closed before talk() so that its
	// length is right.
	size_t info = r.begin_nest(IFLA_LINKINFO);
	r.put_str(IFLA_INFO_KIND, "bridge");
	r.end_nest(info);
	int err = r.talk();
	return err < 0 ? fail("br_add_bridge", br, "", -err) : 0;
}

int br_del_bridge(std::string_view br)
{
	int index = ifindex_of(br);
	if (!index)
		return fail("br_del_bridge", br, "", ENODEV);
	int err = rtnl_request(RTM_DELLINK, 0, index).talk();
	return err < 0 ? fail("br_del_bridge", br, "", -err) : 0;
}

// A port joins a bridge, or leaves its bridge (master 0).
static int set_master(int port, int master)
{
	rtnl_request r(RTM_NEWLINK, 0, port);
	r.put_u32(IFLA_MASTER, master);
	return r.talk();
}

int br_add_interface(std::string_view br, std::string_view dev)
{
	int master = ifindex_of(br), port = ifindex_of(dev);
	if (!master || !port)
		return fail("br_add_interface", br, dev, ENODEV);
	int err = set_master(port, master);
	return err < 0 ? fail("br_add_interface", br, dev, -err) : 0;
}

// Only a port of that bridge is released from it.
int br_del_interface(std::string_view br, std::string_view dev)
{
	int master = ifindex_of(br), port = ifindex_of(dev);
	if (!master || !port)
		return fail("br_del_interface", br, dev, ENODEV);
	// Setting master 0 would free the port from whichever bridge holds it. A failed lookup (-1) or
	// no master (0) matches no bridge index and is refused too.
	if (master_of(port) != master)
		return fail("br_del_interface", br, dev, EINVAL);
	int err = set_master(port, 0);
	return err < 0 ? fail("br_del_interface", br, dev, -err) : 0;
}

int br_set_stp_state(std::string_view br, int on)
{
	return sysfs_set("br_set_stp_state", br, "", "stp_state", on ? 1 : 0);
}

// sysfs takes the bridge timers in hundredths of a second.
int br_set_bridge_max_age(std::string_view br, int seconds)
{
	// 20 seconds are written as 2000.
	return sysfs_set("br_set_bridge_max_age", br, "", "max_age", seconds * 100L);
}

int br_set_bridge_forward_delay(std::string_view br, int seconds)
{
	return sysfs_set("br_set_bridge_forward_delay", br, "", "forward_delay", seconds * 100L);
}

int br_set_bridge_prio(std::string_view br, int prio)
{
	return sysfs_set("br_set_bridge_prio", br, "", "priority", prio);
}

int br_set_port_prio(std::string_view br, std::string_view port, int prio)
{
	return sysfs_set("br_set_port_prio", br, port, "priority", prio);
}

int br_set_port_hairpin(std::string_view br, std::string_view port, int on)
{
	return sysfs_set("br_set_port_hairpin", br, port, "hairpin_mode", on ? 1 : 0);
}

int br_set_path_cost(std::string_view br, std::string_view port, int cost)
{
	return sysfs_set("br_set_path_cost", br, port, "path_cost", cost);
}

int br_set_port_stp(std::string_view br, std::string_view port, int on)
{
	if (!valid_ifname(br) || !valid_ifname(port))
		return fail("br_set_port_stp", br, port, EINVAL);
	// The filter is the inverse of taking part: a port that is on gets "no", so its BPDUs pass.
	return eval_va("mstpctl", "setbpdufilter", br, port, on ? "no" : "yes") == 0 ? 0 : -1;
}

std::string getBridge(std::string_view ifname)
{
	std::string list = nvram_safe_get("bridgesif");
	char entry[256];
	for (const char *p = list.c_str(); (p = foreach_last(p, entry, " ", sizeof entry));) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> dev = getentrybyidx(entry, 1);
		// Incomplete entries are passed over here, while in bridges_field() they end the search;
		// bridges whose name starts with EOP are passed over too.
		if (br && dev && *dev == ifname && !br->empty() && !br->starts_with("EOP"))
			return *br;
	}
	std::string lan = nvram_safe_get("lan_ifname");
	return lan.empty() ? "br0" : lan;
}

std::string getBridgeSTPType(std::string_view br)
{
	std::optional<std::string> mode = bridges_field(br, 1);
	return mode ? *mode : "STP";
}

int getBridgeSTP(std::string_view br)
{
	return getBridgeSTPType(br) != "Off";
}

int getBridgeMaxAge(std::string_view br)
{
	return bridges_number(br, 5, 20);
}

int getBridgeForwardDelay(std::string_view br)
{
	return bridges_number(br, 4, 15);
}
