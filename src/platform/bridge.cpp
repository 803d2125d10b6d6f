#include "platform/bridge.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <netlink/route/link.h>
#include <optional>

#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"

namespace {

int fail(const char *op, std::string_view br, std::string_view dev, int err)
{
	qv_loginfo("service", "%s %.*s%s%.*s: %s", op, (int)br.size(), br.data(), dev.empty() ? "" : " ",
		   (int)dev.size(), dev.data(), strerror(err));
	return -1;
}

// A route netlink socket, freed with its scope.
struct rtnl_socket {
	nl_sock *sk = nl_socket_alloc();
	bool connected = sk && nl_connect(sk, NETLINK_ROUTE) == 0;
	rtnl_socket() = default;
	rtnl_socket(const rtnl_socket &) = delete;
	rtnl_socket &operator=(const rtnl_socket &) = delete;
	~rtnl_socket()
	{
		if (sk)
			nl_socket_free(sk);
	}
};

int nl_fail(const char *op, std::string_view br, std::string_view dev, int err)
{
	qv_loginfo("service", "%s %.*s%s%.*s: %s", op, (int)br.size(), br.data(), dev.empty() ? "" : " ",
		   (int)dev.size(), dev.data(), nl_geterror(err));
	return -1;
}

int ifindex_of(std::string_view name)
{
	return valid_ifname(name) ? (int)if_nametoindex(std::string(name).c_str()) : 0;
}

// The port's master as the kernel has it; 0 for none, -1 on failure.
int master_of(nl_sock *sk, int port)
{
	rtnl_link *link = nullptr;
	if (rtnl_link_get_kernel(sk, port, nullptr, &link) < 0)
		return -1;
	int master = rtnl_link_get_master(link);
	rtnl_link_put(link);
	return master;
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
	return ec == std::errc() && end == f->data() + f->size() ? n : def;
}

}

int br_add_bridge(std::string_view br)
{
	if (!valid_ifname(br))
		return fail("br_add_bridge", br, "", EINVAL);
	rtnl_socket s;
	if (!s.connected)
		return fail("br_add_bridge", br, "", ECONNREFUSED);
	rtnl_link *link = rtnl_link_alloc();
	rtnl_link_set_name(link, std::string(br).c_str());
	int err = rtnl_link_set_type(link, "bridge");
	if (err == 0)
		err = rtnl_link_add(s.sk, link, NLM_F_CREATE | NLM_F_EXCL);
	rtnl_link_put(link);
	return err < 0 ? nl_fail("br_add_bridge", br, "", err) : 0;
}

int br_del_bridge(std::string_view br)
{
	int index = ifindex_of(br);
	if (!index)
		return fail("br_del_bridge", br, "", ENODEV);
	rtnl_socket s;
	if (!s.connected)
		return fail("br_del_bridge", br, "", ECONNREFUSED);
	rtnl_link *link = rtnl_link_alloc();
	rtnl_link_set_ifindex(link, index);
	int err = rtnl_link_delete(s.sk, link);
	rtnl_link_put(link);
	return err < 0 ? nl_fail("br_del_bridge", br, "", err) : 0;
}

int br_add_interface(std::string_view br, std::string_view dev)
{
	int master = ifindex_of(br), port = ifindex_of(dev);
	if (!master || !port)
		return fail("br_add_interface", br, dev, ENODEV);
	rtnl_socket s;
	if (!s.connected)
		return fail("br_add_interface", br, dev, ECONNREFUSED);
	int err = rtnl_link_enslave_ifindex(s.sk, master, port);
	return err < 0 ? nl_fail("br_add_interface", br, dev, err) : 0;
}

// Only a port of that bridge is released from it.
int br_del_interface(std::string_view br, std::string_view dev)
{
	int master = ifindex_of(br), port = ifindex_of(dev);
	if (!master || !port)
		return fail("br_del_interface", br, dev, ENODEV);
	rtnl_socket s;
	if (!s.connected)
		return fail("br_del_interface", br, dev, ECONNREFUSED);
	if (master_of(s.sk, port) != master)
		return fail("br_del_interface", br, dev, EINVAL);
	int err = rtnl_link_release_ifindex(s.sk, port);
	return err < 0 ? nl_fail("br_del_interface", br, dev, err) : 0;
}

int br_set_stp_state(std::string_view br, int on)
{
	return sysfs_set("br_set_stp_state", br, "", "stp_state", on ? 1 : 0);
}

// sysfs takes the bridge timers in hundredths of a second.
int br_set_bridge_max_age(std::string_view br, int seconds)
{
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
	return eval_va("mstpctl", "setbpdufilter", br, port, on ? "no" : "yes") == 0 ? 0 : -1;
}

std::string getBridge(std::string_view ifname)
{
	std::string list = nvram_safe_get("bridgesif");
	char entry[256];
	for (const char *p = list.c_str(); (p = foreach_last(p, entry, " ", sizeof entry));) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> dev = getentrybyidx(entry, 1);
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
