// The LAN's DNS forwarder and DHCP server (dnsmasq) and the hosts file.
#pragma once
#include <string>
#include <string_view>

// Rewrites /tmp/hosts: localhost, then the router's own name.
void write_hosts_file();
// Appends "address<TAB>name" to /tmp/hosts unless the name is there already;
// with_domain appends ".<lan_domain>" to the name.
void append_hosts_entry(std::string_view name, std::string_view address, bool with_domain);

// dnsmasq answers DNS on the LAN (no DHCP forwarder, or DNSCrypt in use).
bool dns_serves_lan();
// dnsmasq hands out the LAN's addresses.
bool lan_dhcp_enabled();
// Field `field` (0 to 4) of entry `index` of "mdhcpd"; "" when missing, the
// lease field "3660" when absent.
std::string get_mdhcpd_field(int field, int index);
