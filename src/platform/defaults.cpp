// The built-in defaults: what a store starts from when there is no image,
// and what a reset to factory settings restores.  The base router is here;
// each subsystem adds the keys it owns, with their documented defaults.
#include "platform/nvram.h"

static const nvram_tuple defaults[] = {
	// Identity and management.  No built-in credentials: the defaults
	// service stores the build's own when these are empty.
	{ "router_name", "qorvane" },
	{ "http_username", "" },
	{ "http_passwd", "" },

	// LAN: 192.168.1.1/24 on the bridge, DHCP served from .100, 50 leases.
	{ "lan_ipaddr", "192.168.1.1" },
	{ "lan_netmask", "255.255.255.0" },
	{ "lan_gateway", "0.0.0.0" },
	{ "lan_proto", "dhcp" },
	{ "lan_domain", "" },
	{ "dhcp_start", "192.168.1.100" },
	{ "dhcp_num", "50" },
	{ "dhcp_lease", "1440" },

	// WAN: a DHCP lease on the WAN port.
	{ "wan_proto", "dhcp" },
	{ "wan_hostname", "" },
	{ "wan_domain", "" },

	{ nullptr, nullptr },
};

const nvram_tuple *load_defaults()
{
	return defaults;
}

// The table is static: nothing to release.
void free_defaults(const nvram_tuple *)
{
}
