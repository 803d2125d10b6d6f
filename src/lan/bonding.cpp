// Bond interfaces ("bondings": bond>member entries) through the bonding
// module and ifenslave.
#include <cctype>

#include "lan/lan.h"
#include "platform/bridge.h"
#include "platform/eval.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"

namespace {

// The kernel splits module options at blanks, so a value with one could
// add options of its own: such a value gives way to the default.
std::string module_option(const char *name, const char *key, const char *def)
{
	std::string v = nvram_default_get(key, def);
	// One character outside the set is enough to drop the whole value: "802.3ad miimon=1" fails at
	// its blank and becomes the default. '+' has to be allowed for policies such as "layer2+3".
	for (char c : v)
		if (!isalnum((unsigned char)c) && c != '-' && c != '+' && c != '_' && c != '.') {
			qv_loginfo("service", "%s \"%s\" is not a bonding option value, using \"%s\"", key, v.c_str(),
				   def);
			v = def;
			break;
		}
	return qv_sprintf("%s=%s", name, v.c_str());
}

}

int start_bonding()
{
	// The module takes its options when it is loaded, so old bonds and the loaded module go first.
	stop_bonding();
	std::string mode = module_option("mode", "bonding_type", "balance-rr");
	std::string max_bonds = module_option("max_bonds", "bonding_number", "1");
	std::string policy = module_option("xmit_hash_policy", "bonding_policy", "layer2+3");
	bool first = true;
	walk_list("bondings", [&](std::string_view entry) {
		std::optional<std::string> bond = getentrybyidx(entry, 0);
		std::optional<std::string> member = getentrybyidx(entry, 1);
		// An entry without a bond or member ends the walk; a bad interface name below skips just
		// that entry.
		if (!bond || !member)
			return false;
		if (!valid_ifname(*bond) || !valid_ifname(*member)) {
			qv_loginfo("service", "bondings entry \"%.*s\" skipped", (int)entry.size(), entry.data());
			return true;
		}
		if (member->starts_with("wlan") && nvram_nmatch("wdsap", "%s_mode", member->c_str())) {
			eval_va("ifconfig", *member, "down");
			eval_va("iwpriv", *member, "wdssep", "0");
			eval_va("ifconfig", *member, "up");
		}
		// Loading waits for the first valid entry, so a list without one loads nothing. It happens
		// once, as another reload would destroy the bonds already set up by earlier entries.
		if (first) {
			rmmod("qca-nss-vlan");
			rmmod("bonding");
			eval_va("insmod", "bonding", "miimon=1000", "downdelay=200", "updelay=200", mode, max_bonds,
				policy);
			insmod("qca-nss-vlan");
			first = false;
		}
		eval_va("ifconfig", *bond, "0.0.0.0", "up");
		eval_va("ifenslave", *bond, *member);
		return true;
	});
	// max_bonds makes the module create bond0 upwards, so a count of 2 means bond0 and bond1. Each
	// one that "bridgesif" names is put back into its bridge.
	long long count = parse_number(nvram_default_get("bonding_number", "1")).value_or(1);
	for (long long i = 0; i < count; i++) {
		std::string bond = "bond" + std::to_string(i);
		std::string br = find_bridge_of(bond);
		if (!br.empty())
			br_add_interface(br, bond);
	}
	return 0;
}

int stop_bonding()
{
	// Goes by interface name and not by the "bondings" list, so bonds whose entries have since
	// been removed from the setting are found too.
	for (int i = 0; i < 10; i++) {
		std::string bond = "bond" + std::to_string(i);
		if (!ifexists(bond.c_str()))
			continue;
		std::string br = find_bridge_of(bond);
		if (!br.empty())
			br_del_interface(br, bond);
		eval_va("ifconfig", bond, "down");
	}
	rmmod("bonding");
	return 0;
}
