// The firewall: the rule buffer and its writers, the values one build
// shares between its generators, and the generators themselves.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/valid.h"

#define FW_PRINTF(f, a) __attribute__((format(printf, f, a)))

// The rule buffer, in iptables-restore input format.
constexpr const char *RULE_BUFFER = "/tmp/.ipt";
// A buffer iptables-restore refused, kept for a look.
constexpr const char *RULE_BUFFER_REFUSED = "/tmp/.ipt.refused";
constexpr const char *FW_LOCK = "/tmp/.fw_lock";

// Every line of the buffer goes through one of these.  Each string value
// of a rule is one word in its place (no blank or tab outside the format's
// quotes, no control byte, quote or backslash; not empty and no option
// where a word of its own stands; an interface name after "-i" and "-o"),
// and each line keeps within iptables-restore's limits; a rule that does
// not is left out and logged: one bad value must neither add words or
// rules nor make iptables-restore refuse a whole table.
void fw_write(const char *prefix, const char *fmt, ...) FW_PRINTF(2, 3);
void fw_line(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_prerouting(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_postrouting(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_forward(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_upnp(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_input(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_append(const char *fmt, ...) FW_PRINTF(1, 2);
void fw_insert_postrouting(const std::string &wanface);
void fw_flush();	// writes out and closes the buffer
void fw_reset();	// deletes the buffer

// The filter rules that the nat generators collect for the filter table.
void fw_defer_reset();
void fw_defer(const char *fmt, ...) FW_PRINTF(1, 2);
const std::string &fw_deferred();
void fw_write_deferred();
void fw_defer_release();

// The jump targets of this build.
struct fw_targets {
	const char *accept = "ACCEPT";
	const char *drop = "DROP";
	const char *reject = "REJECT --reject-with tcp-reset";
};
extern fw_targets log_target;
void set_log_targets();
// The router's own web port, as the WAN's DNAT and INPUT rules use it.
extern int web_lanport;
// The ipp2p match's option for a peer-to-peer protocol's name ("bittorrent":
// "bit"; any case), nullptr for a name it does not know.
const char *ipp2p_option(std::string_view name);

// The values one build computes once and hands to the generators.
struct fw_run {
	std::string wanface;
	bool wanface_refused = false;	// it was not an interface name (left out, logged)
	std::string lanface;
	std::string wanaddr = "xxx.xxx.xxx.xxx";
	std::string lan_prefix = "xxx.xxx.xxx.";
	std::string iflist;
	int webfilter = 0;
	bool dmz = false;
	bool remote_web = false;
	bool remote_ssh = false;
	bool remote_telnet = false;
	bool dual_access = false;	// forwards also match on the WAN face
	std::string lanip;		// the router's LAN address
};
fw_run get_fw_run();
std::string fw_iflist();	// the interfaces, without the loopback
void remote_access(fw_run &run);

bool dual_access();
bool isbridge(const std::string &ifname);
bool is_routed_iface(const std::string &ifname);
void firewall_lock();
void firewall_unlock();

// nat table
void write_dnat_rules(const fw_run &run);
void write_snat_rules(const std::string &wanface, const std::string &wanaddr, const std::string &iflist);
void write_dns_redirect(const char *wanface, std::string_view iflist);
void write_forward_spec_rule(const fw_run &run, const std::string &proto, const std::string &source,
			     const std::string &extport, const std::string &ip, const std::string &intport, bool disabled);
void write_one_to_one_nat(int mode, const std::string &wanface);
void remove_nat_aliases(const std::string &wanface);
// The CIDR blocks covering start to end, each followed by a blank.
std::string range_to_cidr(std::string_view start, std::string_view end);
std::string get_complete_ip(std::string_view start, std::string_view end);

// filter table
void write_input_rules(const fw_run &run);
void write_filter_rules(const fw_run &run);
void write_bridge_rules(const std::string &wanface, const std::string &chain, int mode);
void write_group_chains(const std::string &lan_prefix);
void write_ip_group_rules(const std::string &lan_prefix, int n, const char *ifaces, const std::string &target);
void write_advanced_group_rules(int n);
void write_port_triggers(const std::string &triggers);

// time of day
bool write_schedules();	// false when its files cannot be written
void set_time_of_day();
void set_time_of_day(int tod, int wday);	// a given clock, for schedule tests
bool day_matches(std::string_view days);
bool time_in_window(int start_hour, int start_min, int end_hour, int end_min);
int schedule_state(int n);
int update_rule_state(int state, int n);
void switch_restriction(int state, int n);

void put_notrack_rule();
void write_ipv6_rules();

// Checks of the settings' entries before they become rules (and those of
// platform/valid.h).
// A port setting that is a port; "" (logged when set) when it is not.
std::string port_setting(const char *key);
// "<name>_ipaddr"/bits of "<name>_netmask"; "" (logged) when either is not
// of its kind.
std::string setting_net(const std::string &name);
