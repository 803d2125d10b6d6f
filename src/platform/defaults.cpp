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

	// VPN and PPP servers: all off.  The OpenVPN server's pool and the
	// PPTP and PPPoE pools are private networks of their own.
	{ "openvpn_enable", "0" },
	{ "openvpn_onwan", "0" },
	{ "openvpn_switch", "1" },
	{ "openvpn_port", "1194" },
	{ "openvpn_proto", "udp" },
	{ "openvpn_tuntap", "tun" },
	{ "openvpn_net", "10.8.0.0" },
	{ "openvpn_tunmask", "255.255.255.0" },
	{ "openvpn_tls_btn", "0" },
	{ "openvpn_dh_btn", "1" },
	{ "openvpn_pkcs", "0" },
	{ "openvpn_dc1", "AES-256-GCM" },
	{ "openvpn_dc2", "AES-128-GCM" },
	{ "openvpn_dc3", "CHACHA20-POLY1305" },
	{ "openvpn_scramble", "off" },
	{ "openvpn_lzo", "off" },
	{ "openvpn_tlscip", "0" },
	{ "openvpn_dupcn", "0" },
	{ "openvpn_proxy", "0" },
	{ "openvpn_cl2cl", "0" },
	{ "openvpn_redirgate", "0" },
	{ "openvpn_fw", "0" },
	{ "openvpn_mit", "0" },
	{ "openvpn_allowcnwan", "0" },
	{ "openvpn_allowcnlan", "0" },
	{ "openvpn_enuserpass", "0" },
	{ "openvpn_userpassnum", "0" },
	{ "openvpncl_enable", "0" },
	{ "openvpncl_tuntap", "tun" },
	{ "openvpncl_proto", "udp" },
	{ "openvpncl_remoteport", "1194" },
	{ "openvpncl_nobind", "1" },
	{ "openvpncl_tls_btn", "0" },
	{ "openvpncl_pkcs", "0" },
	{ "openvpncl_dc1", "AES-256-GCM" },
	{ "openvpncl_dc2", "AES-128-GCM" },
	{ "openvpncl_dc3", "CHACHA20-POLY1305" },
	{ "openvpncl_scramble", "off" },
	{ "openvpncl_lzo", "off" },
	{ "openvpncl_tlscip", "0" },
	{ "openvpncl_certtype", "1" },
	{ "openvpncl_nat", "1" },
	{ "openvpncl_fw", "1" },
	{ "openvpncl_mit", "0" },
	{ "openvpncl_bridge", "0" },
	{ "openvpncl_upauth", "0" },
	{ "openvpncl_multirem", "0" },
	{ "openvpncl_spbr", "0" },
	{ "openvpncl_killswitch", "0" },
	{ "openvpncl_splitdns", "0" },
	{ "openvpncl_wdog", "0" },
	{ "pptpd_enable", "0" },
	{ "pptpd_radius", "0" },
	{ "pptpd_forcemppe", "1" },
	{ "pptpd_bcrelay", "0" },
	{ "pptpd_mtu", "1436" },
	{ "pptpd_mru", "1436" },
	{ "pptpd_conn", "64" },
	{ "pptpd_lip", "192.168.2.1" },
	{ "pptpd_rip", "192.168.2.2-14" },
	{ "pptpd_auth", "" },
	{ "wan_wins", "0.0.0.0" },
	{ "pppoeserver_enabled", "0" },
	{ "pppoeradius_enabled", "0" },
	{ "pppoeserver_interface", "br0" },
	{ "pppoeserver_sessionlimit", "0" },
	{ "pppoeserver_clcount", "64" },
	{ "pppoeserver_pool", "192.168.3.10" },
	{ "pppoeserver_mtu", "1492" },
	{ "pppoeserver_mru", "1492" },
	{ "pppoeserver_lcpechoint", "30" },
	{ "pppoeserver_lcpechofail", "5" },
	{ "pppoeserver_idle", "0" },
	{ "pppoeserver_encryption", "0" },
	{ "pppoeserver_chaps", "" },
	{ "pppoerelay_enable", "0" },
	// Management: the web server on the LAN; SSH, telnet and SNMP off
	// until the user opens them, and nothing of it from the WAN.
	{ "http_enable", "1" },
	{ "http_lanport", "80" },
	{ "https_enable", "0" },
	{ "https_lanport", "443" },
	{ "remote_management", "0" },
	{ "remote_mgt_https", "0" },
	{ "remote_mgt_ssh", "0" },
	{ "remote_mgt_telnet", "0" },
	{ "sshd_enable", "0" },
	{ "sshd_port", "22" },
	{ "sshd_passwd_auth", "1" },
	{ "sshd_forwarding", "0" },
	{ "telnetd_enable", "0" },
	{ "snmpd_enable", "0" },
	{ "block_snmp", "1" },
	{ "syslogd_enable", "1" },
	{ "syslogd_rem_ip", "" },
	{ "syslogd_jffs2", "0" },
	{ "klogd_enable", "1" },
	{ "cron_enable", "1" },
	{ "upnp_enable", "0" },
	{ "wol_enable", "0" },
	{ "nstxd_enable", "0" },
	{ "warn_enabled", "0" },

	// Routing: the router translates; RIP neither sends nor listens.
	{ "wk_mode", "gateway" },
	{ "dr_lan_tx", "0" },
	{ "dr_lan_rx", "0" },
	{ "dr_wan_tx", "0" },
	{ "dr_wan_rx", "0" },
	{ "zebra_copt", "0" },
	{ "zebra_log", "0" },
	{ "ospfd_default_route", "0" },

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
