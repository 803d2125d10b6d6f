// Validation by the real daemons, for the unit tests: each *_accepts feeds
// a generated configuration file to that daemon's own parser, run in
// namespaces of its own by tests/lab/peers.sh, and tells whether the
// daemon takes it.  *why gets what the parser said (both ways).
#pragma once
#include <string>

bool dnsmasq_accepts(const std::string &conf_path, std::string *why = nullptr);
bool radvd_accepts(const std::string &conf_path, std::string *why = nullptr);
// wide-dhcpv6's server and client run 2 s on the file, on interfaces of
// the names it gives.
bool dhcp6s_accepts(const std::string &conf_path, std::string *why = nullptr);
bool dhcp6c_accepts(const std::string &conf_path, std::string *why = nullptr);
// Loaded for real into a throw-away network namespace.  Rules that use an
// extension the lab kernel lacks (tests/lab/ipt-lacking) are left out and
// named in *why; the rest must load.
bool iptables_accepts(const std::string &rules_path, std::string *why = nullptr);
bool ip6tables_accepts(const std::string &rules_path, std::string *why = nullptr);
// "pppd file F dryrun" in this network namespace (nic-<if> must exist).
bool pppd_accepts(const std::string &options_path, std::string *why = nullptr);
// openvpn run for 3 s on the file: it keeps running when it takes it.
bool openvpn_accepts(const std::string &conf_path, std::string *why = nullptr);
// xl2tpd.conf, read by xl2tpd before it listens (in a network namespace of its own).
bool xl2tpd_accepts(const std::string &conf_path, std::string *why = nullptr);
bool vtysh_accepts(const std::string &frr_conf_path, std::string *why = nullptr);
// One daemon's file (/<dir>/<daemon>.conf): vtysh's dry run and the
// daemon's own check.
bool frr_accepts(const std::string &daemon_conf_path, std::string *why = nullptr);
bool snmpd_accepts(const std::string &conf_path, std::string *why = nullptr);
bool miniupnpd_accepts(const std::string &conf_path, std::string *why = nullptr);
bool hostapd_accepts(const std::string &conf_path, std::string *why = nullptr);
bool wpa_supplicant_accepts(const std::string &conf_path, std::string *why = nullptr);
// "inadyn --check-config": the grammar and every provider section.
bool inadyn_accepts(const std::string &conf_path, std::string *why = nullptr);
// igmpproxy reading the file, with the interfaces of this network namespace.
bool igmpproxy_accepts(const std::string &conf_path, std::string *why = nullptr);
