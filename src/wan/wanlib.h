// Helpers the WAN's files share.
#pragma once
#include <string>
#include <string_view>

// The WAN port: "wan_ifname", or the wireless station interface when there
// is one; "" (logged) when the setting is no interface name.
std::string wan_port();
// The setting when it is an interface name, else "" (logged when set).
std::string ifname_setting(const char *key);

// A PPP login: user name and password, each cut to 79 bytes.
struct ppp_login {
	std::string user;
	std::string passwd;
};
ppp_login ppp_credentials(const char *user_key = "ppp_username", const char *passwd_key = "ppp_passwd");
// One word of a pppd options or secrets file, within the quote character
// q (' or "): pppd reads back exactly the value, whatever bytes it holds.
std::string ppp_quote(std::string_view value, char q = '\'');
// /tmp/ppp/pap-secrets and the WAN's part of /tmp/ppp/chap-secrets (0600)
// with the login; false when one cannot be created (reported with its path).
bool write_ppp_secrets(const ppp_login &login);
// pppd reads one CHAP secrets file, /etc/ppp/chap-secrets (which leads to
// /tmp/ppp): the WAN's login and the PPTP and PPPoE servers' accounts each
// keep a part of their own, and every writer joins the three into it
// (0600, under a lock, replaced whole), so that none overwrites another.
constexpr const char chap_secrets_wan[] = "/tmp/ppp/chap-secrets.wan";
constexpr const char chap_secrets_pptpd[] = "/tmp/pptpd/chap-secrets";
constexpr const char chap_secrets_pppoeserver[] = "/tmp/pppoeserver/chap-secrets";
bool join_chap_secrets();
// /tmp/ppp (0777) with the links ip-up and ip-down to /sbin/rc.
void make_ppp_dir();
// A symbolic link path -> target; an existing one is left alone.
void make_link(const char *target, const char *path);
// The MPPE options of "ppp_mppe" as this pppd spells them; "" when the
// setting is empty or holds anything else (logged).
std::string mppe_options(const std::string &value);

// The tunnel server's address over a link with a static address: the port
// gets ip/mask, the resolver the static DNS servers, and while a default
// route through gw is in place the name is resolved; then only a host
// route to the server through gw stays.  The address is stored in
// ip_key, unless the name did not resolve (the old value stays).
void route_tunnel_server(const std::string &port, const char *ip_key, const char *mask_key, const char *gw_key,
			 const char *name_key, const char *server_ip_key);
// Host routes to every DNS server through gw: added (add) or deleted.
void dns_host_routes(const std::string &gw, bool add);
// Resolves the setting name_key into server_ip_key, unless it does not
// resolve (logged; the old value stays).
void resolve_server(const char *name_key, const char *server_ip_key);

// The address (SIOCGIFADDR) or peer address (SIOCGIFDSTADDR) of the
// interface of a link that dials on demand: four tries a second apart,
// each failure but the last reported; "0.0.0.0" when there is none.
std::string demand_address(const std::string &ifname, unsigned long request);
// A tunnel server setting that is a host name or an address; "" (logged)
// when it is neither.
std::string server_setting(const char *key);
