// Tagged VLAN interfaces ("vlan_tags": parent>id>priority>type entries):
// 802.1ad through ip, 802.1Q through vconfig.
#include "lan/lan.h"
#include "platform/eval.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"

namespace {

struct vlan_tag {
	std::string parent, id, prio;
	std::optional<std::string> type;	// absent: 802.1Q
	std::string name;			// parent.id
	bool valid;				// parent, id and priority can be used
};

// nullopt for an entry without parent or id, which ends a walk.  An entry
// whose fields commands could not take is logged and marked not valid.
std::optional<vlan_tag> read_tag(std::string_view entry)
{
	std::optional<std::string> parent = getentrybyidx(entry, 0);
	std::optional<std::string> id = getentrybyidx(entry, 1);
	if (!parent || !id)
		return std::nullopt;
	vlan_tag t{ *parent, *id, getentrybyidx(entry, 2).value_or("0"), getentrybyidx(entry, 3), "", true };
	// The name has to match what vconfig creates under DEV_PLUS_VID_NO_PAD: parent eth0 and id 10
	// make eth0.10.
	t.name = (t.parent + "." + t.id).substr(0, 31);
	// Only whether the numbers parse counts, so an id or priority of 0 passes.
	t.valid = valid_ifname(t.parent) && parse_number(t.id) && parse_number(t.prio);
	if (!t.valid)
		qv_loginfo("service", "vlan_tags entry \"%.*s\" skipped", (int)entry.size(), entry.data());
	return t;
}

// An absent type and "0" mean the same; "1" is 802.1ad, and other types match neither walk.
bool is_8021q(const vlan_tag &t)
{
	return !t.type || *t.type == "0";
}

void vlan_up(const std::string &vlan)
{
	// A bridged VLAN comes up without an address of its own; the others take the stored one.
	if (is_bridged(vlan)) {
		eval_va("ifconfig", vlan, "0.0.0.0", "up");
		return;
	}
	ifconfig_address(vlan, nvram_nget("%s_ipaddr", vlan.c_str()), nvram_nget("%s_netmask", vlan.c_str()));
}

}

// The 802.1ad interfaces are made first, so an 802.1Q entry can name one of them as its parent;
// stop_vlantagging() removes them in the reverse order.
int start_vlantagging()
{
	walk_list("vlan_tags", [](std::string_view entry) {
		std::optional<vlan_tag> t = read_tag(entry);
		if (!t)
			return false;
		// True moves on to the next entry; false ends the walk.
		if (t->type != "1" || !t->valid)
			return true;
		std::vector<std::string> argv = { "ip", "link", "add", "link", t->parent, "name", t->name,
						  "type", "vlan", "proto", "802.1ad", "id", t->id, "egress-qos-map" };
		// All eight kernel priorities map to the entry's one: priority 5 gives 0:5 to 7:5.
		for (int n = 0; n < 8; n++)
			argv.push_back(qv_sprintf("%d:%s", n, t->prio.c_str()));
		eval_argv(argv, false, false);
		vlan_up(t->name);
		return true;
	});
	bool complete = true;
	walk_list("vlan_tags", [&](std::string_view entry) {
		std::optional<vlan_tag> t = read_tag(entry);
		// An entry without parent or id ends the walk and clears complete, which keeps
		// start_set_routes() from running.
		if (!t)
			return complete = false;
		if (!is_8021q(*t) || !t->valid)
			return true;
		eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
		eval_va("vconfig", "add", t->parent, t->id);
		for (int n = 0; n < 8; n++)
			eval_va("vconfig", "set_egress_map", t->name, std::to_string(n), t->prio);
		vlan_up(t->name);
		return true;
	});
	if (complete)
		start_set_routes();
	return 0;
}

int stop_vlantagging()
{
	eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
	walk_list("vlan_tags", [](std::string_view entry) {
		std::optional<vlan_tag> t = read_tag(entry);
		if (!t)
			return false;
		// An interface that was never made or is already gone is passed over, so a repeated stop
		// finds nothing to remove.
		if (is_8021q(*t) && ifexists(t->name.c_str()))
			eval_va("vconfig", "rem", t->name);
		return true;
	});
	walk_list("vlan_tags", [](std::string_view entry) {
		std::optional<vlan_tag> t = read_tag(entry);
		if (!t)
			return false;
		if (t->type == "1" && ifexists(t->name.c_str()))
			eval_va("ip", "link", "delete", t->name);
		return true;
	});
	return 0;
}
