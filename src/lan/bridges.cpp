// Bridges of the user's own ("bridges"), their ports ("bridgesif"), and
// the command-line routines that answer and re-apply port settings.
#include <cstdio>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/hwaddr.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"

namespace {

// A numeric field: nullopt when absent or empty; a text that is not a
// number is logged and left unapplied.
std::optional<int> number_field(std::string_view entry, int index)
{
	std::optional<std::string> f = getentrybyidx(entry, index);
	if (!f || f->empty())
		return std::nullopt;
	std::optional<long long> n = parse_number(*f);
	// The limit is the largest int, which keeps the cast below from overflowing: 2147483648 is
	// logged and refused.
	if (!n || *n > 0x7fffffff) {
		qv_loginfo("service", "\"%.*s\": field %d \"%s\" is not a number", (int)entry.size(), entry.data(),
			   index, f->c_str());
		return std::nullopt;
	}
	return (int)*n;
}

// The entry's fields are bridge, STP mode, priority, MTU, forward delay and max age, counted from
// 0. The bridge has to exist before its parameters can be set, so br_add_bridge comes ahead of
// them.
void add_bridge(std::string_view entry, const std::string &br, const std::string &mode)
{
	std::optional<std::string> prio = getentrybyidx(entry, 2);
	std::optional<std::string> mtu = getentrybyidx(entry, 3);
	// The MTU is stored here under the bridge's own key and not set on the interface.
	if (mtu && !mtu->empty() && prio)
		nvram_nset(*mtu, "%s_mtu", br.c_str());
	br_add_bridge(br);
	set_bridge_stp(br, mode);
	// A missing or unreadable max age or forward delay falls back to 20 or 15, while a missing
	// priority leaves the bridge's own value untouched.
	br_set_bridge_max_age(br, number_field(entry, 5).value_or(20));
	br_set_bridge_forward_delay(br, number_field(entry, 4).value_or(15));
	if (std::optional<int> p = number_field(entry, 2))
		br_set_bridge_prio(br, *p);
	// br0 goes straight to "lan_hwaddr". Another bridge prefers its own "<bridge>_hwaddr" and
	// shares the LAN address when that is empty.
	std::string mac = br == "br0" ? "" : nvram_nget("%s_hwaddr", br.c_str());
	if (mac.empty())
		mac = nvram_safe_get("lan_hwaddr");
	if (!mac.empty())
		set_hwaddr(br, mac);
	eval_va("ifconfig", br, "up");
}

}

void set_bridge_stp(std::string_view br, std::string_view mode)
{
	// The comparison is exact, so an empty text or "off" in small letters also turns STP on.
	bool off = mode == "Off";
	br_set_stp_state(br, !off);
	eval_va("mstpctl", off ? "delbridge" : "addbridge", br);
	// A mode outside these three forces no version. The force command comes after addbridge
	// because mstpctl works on bridges that have been added to it.
	const char *version = mode == "STP" ? "stp" : mode == "MSTP" ? "mstp" : mode == "RSTP" ? "rstp" : nullptr;
	if (version)
		eval_va("mstpctl", "setforcevers", br, version);
}

void apply_port_settings(std::string_view br, std::string_view dev, std::string_view entry)
{
	// Each test asks whether the field is present, not whether it is nonzero, so a 0 is applied
	// and can switch hairpin or port STP off. An empty or bad field leaves the port's current
	// value.
	if (std::optional<int> n = number_field(entry, 2))
		br_set_port_prio(br, dev, *n);
	if (std::optional<int> n = number_field(entry, 3))
		br_set_port_hairpin(br, dev, *n);
	if (std::optional<int> n = number_field(entry, 4))
		br_set_port_stp(br, dev, *n);
	if (std::optional<int> n = number_field(entry, 5))
		br_set_path_cost(br, dev, *n);
}

std::string find_bridge_of(std::string_view ifname)
{
	std::string found;
	walk_list("bridgesif", [&](std::string_view entry) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> dev = getentrybyidx(entry, 1);
		if (!br || !dev)
			return false;
		// The first matching entry decides, as a found bridge stops the walk. An entry lacking its
		// bridge or port field also ends the search.
		if (*dev == ifname)
			found = *br;
		return found.empty();
	});
	return found;
}

int start_bridging()
{
	walk_list("bridges", [](std::string_view entry) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> mode = getentrybyidx(entry, 1);
		if (!br || !mode)
			return false;
		if (!valid_ifname(*br)) {
			qv_loginfo("service", "bridges entry \"%.*s\" skipped", (int)entry.size(), entry.data());
			return true;
		}
		add_bridge(entry, *br, *mode);
		return true;
	});
	// Static routes may name one of these bridges as their device, so routes are applied again
	// once the bridges are up.
	start_set_routes();
	return 0;
}

int stop_bridging()
{
	walk_list("bridges", [](std::string_view entry) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		if (!br)
			return false;
		if (ifexists(br->c_str())) {
			// The kernel refuses to delete a bridge that is still up.
			eval_va("ifconfig", *br, "down");
			br_del_bridge(*br);
		}
		return true;
	});
	return 0;
}

int start_bridgesif()
{
	set_bridge_stp("br0", getBridgeSTPType("br0"));
	walk_list("bridgesif", [](std::string_view entry) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> dev = getentrybyidx(entry, 1);
		// Returning true goes on to the next entry, so bridges whose name starts with "EOP" and
		// incomplete entries are passed over without ending the walk.
		if (!br || br->starts_with("EOP") || !dev)
			return true;
		// Port settings belong to the bridge membership, so the port has to join before they can
		// be applied.
		br_add_interface(*br, *dev);
		apply_port_settings(*br, *dev, entry);
		return true;
	});
	return 0;
}

int stop_bridgesif()
{
	walk_list("bridgesif", [](std::string_view entry) {
		std::optional<std::string> br = getentrybyidx(entry, 0);
		std::optional<std::string> dev = getentrybyidx(entry, 1);
		if (!br || !dev)
			return false;
		// A port whose interface has already gone needs no removal.
		if (ifexists(dev->c_str()))
			br_del_interface(*br, *dev);
		return true;
	});
	return 0;
}

int getbridge_main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "syntax: getbridge [ifname]\n");
		return -1;
	}
	printf("%s\n", getBridge(argv[1]).c_str());
	return 0;
}

int setportprio_main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "syntax: setportprio [bridge] [ifname]\n");
		return -1;
	}
	// The port picks the entry, but the bridge comes from the command line and is not compared
	// with the entry's first field. The walk goes on after a match, so with several entries for
	// one port the last one visited has the final say.
	walk_list("bridgesif", [&](std::string_view entry) {
		std::optional<std::string> dev = getentrybyidx(entry, 1);
		if (dev && *dev == argv[2])
			apply_port_settings(argv[1], argv[2], entry);
		return true;
	});
	return 0;
}
