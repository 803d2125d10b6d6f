// The OpenVPN client: /tmp/openvpncl from the settings, policy routing
// through table 10, the kill switches, then openvpn.
//
// The scripts the daemon runs are POSIX sh (the firmware's shell and
// Debian's dash alike).  Every value from the settings that reaches a rule
// in them is checked here and written as a fixed word; what the remote
// server pushes (its DNS servers) is taken only when it is a dotted
// address.  Written as given, by design: the user's own options
// ("openvpncl_config").
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/conffile.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "vpn/vpn.h"
#include "wan/wan.h"

namespace {

const char dir[] = "/tmp/openvpncl";
const char fw_script[] = "/tmp/openvpncl_fw.sh";
const char policy_file[] = "/tmp/openvpncl/policy_ips";

// One row drives both ends: the start writes the setting `key` to `path` through write_key_file,
// and stop_client unlinks the same path. `labels` are the PEM kinds accepted, none for a file that
// is not PEM, and `secret` picks mode 0600 over 0644.
struct key_file {
	const char *path, *key;
	std::initializer_list<std::string_view> labels;
	bool secret;
};

const key_file key_files[] = {
	{ "/tmp/openvpncl/ca.crt", "openvpncl_ca", { "CERTIFICATE" }, false },
	{ "/tmp/openvpncl/client.crt", "openvpncl_client", { "CERTIFICATE" }, false },
	{ "/tmp/openvpncl/client.key", "openvpncl_key", { "PRIVATE KEY" }, true },
	{ "/tmp/openvpncl/ta.key", "openvpncl_tlsauth", { "OpenVPN Static key V1", "OpenVPN tls-crypt-v2 client key" }, true },
	{ "/tmp/openvpncl/cert.p12", "openvpncl_pkcs12", {}, true },
	{ "/tmp/openvpncl/static.key", "openvpncl_static", { "OpenVPN Static key V1" }, true },
};

bool set(const char *key)
{
	return !nvram_safe_get(key).empty();
}

// One entry of "openvpncl_route" that passed the checks: the words of its
// ip rule, and what the firewall lines of the scripts make of it.
struct policy_entry {
	std::string text;		// the line as the user wrote it, comment cut
	std::vector<std::string> rule;	// "from 10.0.0.5", "iif br1", "dport 443"
	std::string match;		// "-s 10.0.0.5", "-i br1", "--dport 443", "" for none
	// Whether `match` is a port match, which iptables takes only together with a protocol such as
	// -p tcp; the writers of firewall lines must treat those entries apart.
	bool port = false;
};

// An address word of a rule: a dotted IPv4 address, optionally "/1" to "/32".
bool rule_address(std::string_view word)
{
	size_t slash = word.find('/');
	if (!valid_ipv4(word.substr(0, slash)))
		return false;
	if (slash == std::string_view::npos)
		return true;
	std::string_view len = word.substr(slash + 1);
	// The leading zero test refuses "/0" and "/08", so a length has one spelling and a rule cannot
	// cover every address this way.
	return !len.starts_with('0') && number_value(len, 1, 32).has_value();
}

bool rule_word(std::string_view word)
{
	for (char c : word) {
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
			  c == '/' || c == ':' || c == '_' || c == '-';
		if (!ok)
			return false;
	}
	return !word.empty() && word[0] != '-';
}

// What the firewall lines take: a source address, an incoming interface
// or one port (or range) of either direction.
std::string firewall_match(const std::vector<std::string> &w, bool &port)
{
	port = false;
	if (w.size() == 2 && w[0] == "from" && rule_address(w[1]))
		return "-s " + w[1];
	if (w.size() == 2 && w[0] == "iif" && valid_ifname(w[1]))
		return "-i " + w[1];
	if (w.size() == 2 && (w[0] == "sport" || w[0] == "dport")) {
		std::string range = w[1];
		// ip writes a port range with '-', iptables with ':'. For "dport 8000-8010" dash is 4,
		// both halves are checked as ports, and the result is "--dport 8000:8010" with `port` set.
		size_t dash = range.find('-');
		if (dash != std::string::npos)
			range[dash] = ':';
		bool ok = dash == std::string::npos ? valid_port(w[1])
						    : valid_port(w[1].substr(0, dash)) && valid_port(w[1].substr(dash + 1));
		if (ok) {
			port = true;
			return "--" + w[0] + " " + range;
		}
	}
	return "";
}

// The lines of "openvpncl_route" that become rules; the others are
// skipped, those with a bad address or word with a log line.
std::vector<policy_entry> policy_entries()
{
	// Each line is cut, given its "from", split into words and checked as a whole. One bad word
	// drops the line, since half a rule could match more traffic than the full one.
	std::vector<policy_entry> out;
	std::string text = nvram_safe_get("openvpncl_route");
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		start = end == std::string::npos ? text.size() : end + 1;
		if (line.empty() || line[0] == '#')
			continue;
		// The rule text of the firmware: 127 bytes at most.
		std::string rule = ((line[0] >= '0' && line[0] <= '9' ? "from " : "") + line).substr(0, 127);
		size_t cut = rule.find('#');
		if (cut == std::string::npos)
			cut = rule.find('\r');
		if (cut != std::string::npos)
			rule.resize(cut);
		policy_entry e;
		// Room for the longest possible word: the rule holds 127 bytes at most, plus the closing
		// NUL.
		char word[128];
		int addresses = 0;
		bool bad_address = false, bad_word = false;
		for (const char *p = foreach_first(rule.c_str(), word, " \t", sizeof word); p;
		     p = foreach_last(p, word, " \t", sizeof word)) {
			std::string_view w(word);
			if (w[0] >= '0' && w[0] <= '9' && w.find('.') != std::string_view::npos && addresses++ < 5)
				bad_address |= !rule_address(w);
			bad_word |= !rule_word(w);
			e.rule.emplace_back(w);
		}
		if (e.rule.empty())
			continue;
		if (bad_address) {
			qv_loginfo("openvpn", "ip rule %s has NO valid IP address, not added to table %s",
				   log_safe(rule).c_str(), "10");
			continue;
		}
		if (bad_word) {
			qv_loginfo("openvpn", "ip rule %s holds a word ip does not take, not added to table %s",
				   log_safe(rule).c_str(), "10");
			continue;
		}
		// Cut from the line and not from `rule`, so the policy file shows the user's wording
		// without the added "from".
		e.text = line.substr(0, line.find_first_of("#\r"));
		e.match = firewall_match(e.rule, e.port);
		out.push_back(std::move(e));
	}
	return out;
}

// What the start and both scripts need to know.
struct client_run {
	std::string dev;		// tun1 or tap1
	bool tap = false, bridged = false, udp = false;
	// "1" sends the policy sources through the tunnel, "2" sends them out by the WAN, and "0"
	// turns policy routing off.
	std::string spbr;		// "0", "1", "2"
	bool pbr = false;		// policy routing on
	bool killswitch = false;
	// Stays empty until start_openvpn fills it for a disabled WAN. That must happen before the
	// scripts are written, since both put it into their FORWARD rules.
	std::string fwmatch;		// "" or "-i br0" in the FORWARD rules of the escape mode
	std::string wanface, wan_gateway;
	std::string escape_out;		// where the escape mode's traffic leaves: the WAN face,
					// or the LAN bridge of an access point (WAN disabled)
	std::vector<policy_entry> policy;
};

client_run get_client_run()
{
	client_run r;
	std::string tuntap = nvram_safe_get("openvpncl_tuntap");
	if (tuntap != "tun" && tuntap != "tap")
		qv_loginfo("openvpn", "openvpncl_tuntap \"%s\" is neither tun nor tap: tun is used", log_safe(tuntap).c_str());
	r.tap = tuntap == "tap";
	r.dev = r.tap ? "tap1" : "tun1";
	r.bridged = r.tap && nvram_matchi("openvpncl_bridge", 1) && nvram_matchi("openvpncl_nat", 0);
	r.udp = openvpn_udp(nvram_safe_get("openvpncl_proto"));
	r.spbr = nvram_safe_get("openvpncl_spbr");
	r.pbr = set("openvpncl_route") && r.spbr != "0";
	r.killswitch = nvram_matchi("openvpncl_killswitch", 1);
	r.wanface = safe_get_wan_face();
	if (!valid_ifname(r.wanface))
		r.wanface.clear();
	r.escape_out = nvram_match("wan_proto", "disabled") ? nvram_safe_get("lan_ifname") : r.wanface;
	if (!valid_ifname(r.escape_out))
		r.escape_out.clear();
	r.wan_gateway = nvram_typed_get("wan_gateway", value_kind::ipv4, "openvpn");
	if (set("openvpncl_route"))
		r.policy = policy_entries();
	return r;
}

void setup_policy_routing(const client_run &r)
{
	std::string text = nvram_safe_get("openvpncl_route");
	qv_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s", log_safe(text).c_str());
	// Rules and routes of an earlier run go first, or the rules of lines the user has since
	// removed would live on.
	clear_pbr_table();
	// Until route-up.sh rewrites it, table 10 needs a default of its own. With the kill switch and
	// mode "1" it is a prohibit route, so policy sources get an error instead of leaving by the
	// WAN; otherwise the WAN gateway, if known, takes them.
	if (r.killswitch && r.spbr == "1") {
		eval_va("ip", "route", "add", "prohibit", "default", "table", "10");
		qv_loginfo("openvpn", "PBR killswitch is active using: %s", log_safe(text).c_str());
	} else {
		if (!r.wan_gateway.empty())
			eval_va("ip", "route", "add", "default", "via", r.wan_gateway, "table", "10");
		qv_loginfo("openvpn", "PBR is active but NO killwitch: %s", log_safe(text).c_str());
	}
	// Copies the main table's routes into table 10, so that policy sources still reach the local
	// networks. Default routes and the two /1 halves that stand for one are filtered out, as they
	// would compete with the default chosen above.
	sysprintf("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add "
		  "$route table %s >/dev/null 2>&1; done",
		  "10");
	for (const policy_entry &e : r.policy) {
		std::vector<std::string> argv = { "ip", "rule", "add" };
		argv.insert(argv.end(), e.rule.begin(), e.rule.end());
		argv.insert(argv.end(), { "table", "10" });
		eval_argv(argv, false, false);
	}
}

// Drops forwarded traffic that would leave by the WAN face. The insert puts the rule at the head
// of FORWARD; the firewall script inserts the jump to the escape chain later, so that chain is met
// first and its entries get through.
void general_killswitch(const client_run &r)
{
	qv_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
	if (!r.wanface.empty()) {
		// Removes the rule of an earlier start, so that restarts do not pile up copies and the
		// single delete in stop_client is enough.
		eval_va_silence("iptables", "-D", "FORWARD", "-o", r.wanface, "-j", "DROP");
		eval_va("iptables", "-I", "FORWARD", "-o", r.wanface, "-j", "DROP");
	}
	if (nvram_match("sfe", "1")) {
		stop_sfe();
		start_sfe();
	}
	qv_system("cat /proc/net/ip_conntrack_flush 2>&1");
	qv_system("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
}

void write_credentials()
{
	conf_file f("/tmp/openvpncl/credentials", 0600);
	// openvpn reads the first line as the user, the second as the password.
	if (!f.line("%s\n", nvram_safe_get("openvpncl_user").c_str()) ||
	    !f.line("%s\n", nvram_safe_get("openvpncl_pass").c_str()))
		qv_loginfo("openvpn", "openvpncl_user or openvpncl_pass holds a line break: the credentials are incomplete");
}

void write_key_lines(conf_file &f)
{
	// One kind of key material is named: a static key, a PKCS#12 bundle, or separate files. A mode
	// whose setting is empty falls through to the next, down to whatever PEM files are set.
	if (nvram_matchi("openvpncl_tls_btn", 2) && set("openvpncl_static")) {
		f.line("secret /tmp/openvpncl/static.key\n");
	} else if (nvram_matchi("openvpncl_pkcs", 1) && set("openvpncl_pkcs12")) {
		f.line("pkcs12 /tmp/openvpncl/cert.p12\n");
	} else {
		if (set("openvpncl_ca"))
			f.line("ca /tmp/openvpncl/ca.crt\n");
		if (set("openvpncl_client"))
			f.line("cert /tmp/openvpncl/client.crt\n");
		if (set("openvpncl_key"))
			f.line("key /tmp/openvpncl/client.key\n");
	}
}

// A remote's address: an IPv4 or IPv6 address or a host name.
std::string remote_host(const char *key)
{
	std::string host = nvram_safe_get(key);
	if (host.empty() || valid_ipv4(host) || valid_ipv6(host) || valid_domain(host))
		return host;
	qv_loginfo("openvpn", "%s \"%s\" is no address or host name, left out", key, log_safe(host).c_str());
	return "";
}

void write_remotes(conf_file &f)
{
	std::string host = remote_host("openvpncl_remoteip");
	std::string port = nvram_typed_get("openvpncl_remoteport", value_kind::port, "openvpn");
	if (!host.empty() && !port.empty())
		f.line("remote %s %s\n", host.c_str(), port.c_str());
	if (!nvram_matchi("openvpncl_multirem", 1))
		return;
	f.line("server-poll-timeout 20\n");
	if (nvram_matchi("openvpncl_randomsrv", 1))
		f.line("remote-random\n");
	for (int n = 2; n <= 5; n++) {
		std::string hkey = qv_sprintf("openvpncl_remoteip%d", n), pkey = qv_sprintf("openvpncl_remoteport%d", n);
		std::string h = remote_host(hkey.c_str());
		std::string p = nvram_typed_get(pkey, value_kind::port, "openvpn");
		if (!h.empty() && !p.empty())
			f.line("remote %s %s\n", h.c_str(), p.c_str());
	}
}

bool write_config(const client_run &r)
{
	conf_file f("/tmp/openvpncl/openvpn.conf", 0600);
	if (!f)
		return false;
	f.set_line_max(OPENVPN_LINE_MAX);
	write_key_lines(f);
	// The server uses port 14, the pid file openvpnd.pid and the device tun2 or tap2, so that
	// client and server can run at the same time.
	f.line("management 127.0.0.1 16\n");
	f.line("management-log-cache 100\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpncl.pid\n"
	       "resolv-retry infinite\nscript-security 2\n");
	if (!nvram_matchi("openvpncl_nobind", 0))
		f.line("nobind\n");
	// "client" stands for pull and tls-client, and static key mode has neither TLS nor a pushed
	// configuration.
	if (!nvram_matchi("openvpncl_tls_btn", 2))
		f.line("client\n");
	f.line("dev %s\n", r.dev.c_str());
	std::string proto = nvram_safe_get("openvpncl_proto");
	if (openvpn_proto(proto))
		f.line("proto %s\n", proto.c_str());
	else if (!proto.empty())
		qv_loginfo("openvpn", "openvpncl_proto \"%s\" is no protocol, left out", log_safe(proto).c_str());
	std::string cipher = openvpn_word("openvpncl_cipher"), auth = openvpn_word("openvpncl_auth");
	if (!cipher.empty())
		f.line("cipher %s\n", cipher.c_str());
	if (!auth.empty())
		f.line("auth %s\n", auth.c_str());
	write_data_ciphers(f, "openvpncl");
	if (nvram_matchi("openvpncl_upauth", 1))
		f.line("auth-user-pass %s\n", "/tmp/openvpncl/credentials");
	write_remotes(f);
	std::string scramble = openvpn_word("openvpncl_scramble");
	if (!scramble.empty() && scramble != "off") {
		f.line("disable-dco\n");
		// The pass phrase is one word of the option line.
		std::string phrase = openvpn_word("openvpncl_scrmblpw");
		if (scramble == "obfuscate")
			f.line("scramble %s %s\n", scramble.c_str(), phrase.c_str());
		else
			f.line("scramble %s\n", scramble.c_str());
	}
	write_compression(f, "openvpncl");
	// Mode "1" must leave the main default route at the WAN. redirect-private does that, and for
	// tun the pull filter also discards a redirect-gateway pushed by the server; route-up.sh then
	// puts the tunnel's /1 routes into table 10.
	if (r.pbr && r.spbr == "1")
		f.line(r.tap ? "redirect-private def1\nifconfig-noexec\n" : "redirect-private def1\npull-filter ignore \"redirect-gateway\"\n");
	std::string tlscip = openvpn_word("openvpncl_tlscip");
	if (!nvram_match("openvpncl_auth", "none") && !nvram_matchi("openvpncl_tlscip", 0))
		f.line("tls-client\n");
	write_mtu(f, "openvpncl", r.udp);
	if (nvram_matchi("openvpncl_certtype", 1))
		f.line("remote-cert-tls server\n");
	if (r.udp)
		f.line("fast-io\n");
	// The three modes share ta.key and exclude each other. For tls-auth the key direction 1 is the
	// counterpart of the server's 0; with equal values the two ends would reject each other's
	// packets.
	if (set("openvpncl_tlsauth")) {
		if (nvram_matchi("openvpncl_tls_btn", 1))
			f.line("tls-crypt /tmp/openvpncl/ta.key\n");
		else if (nvram_matchi("openvpncl_tls_btn", 4))
			f.line("tls-crypt-v2 /tmp/openvpncl/ta.key\n");
		else if (nvram_matchi("openvpncl_tls_btn", 0))
			f.line("tls-auth /tmp/openvpncl/ta.key 1\n");
	}
	if (!tlscip.empty() && tlscip != "0")
		f.line("tls-cipher %s\n", tlscip.c_str());
	if (nvram_matchi("wshaper_enable", 1))
		f.line("passtos\n");
	f.line("route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n");
	// The user's own openvpn options, as given.
	f.raw(nvram_safe_get("openvpncl_config"));
	f.raw("\n");
	return true;
}

void write_policy_file(const client_run &r)
{
	conf_file f(policy_file, 0600);
	for (const policy_entry &e : r.policy)
		f.line("%s\n", e.text.c_str());
}

const char ebt_multicast[] = "ebtables -t nat -%c POSTROUTING -o $dev --pkttype-type multicast -j DROP\n";

// Both kinds of DNS redirect per policy source: the deletions for
// route-down.sh and delete-then-insert pairs for the firewall script.
void write_split_dns(conf_file &f, const client_run &r)
{
	f.line("if [ $set -eq 0 ]; then\nlogger -p user.info \"OpenVPN split DNS invoked\"\n"
	       "[ \"$spbr\" = \"2\" ] && { dns=$(nvram get wan_dns); [ -z \"$dns\" ] && dns=$(nvram get wan_get_dns); "
	       "dns=${dns%%%% *}; }\n"
	       // Only an address reaches the rules.
	       "case $dns in *[!0-9.]*) dns= ;; esac\n"
	       "if [ -n \"$dns\" ]; then\n");
	for (const policy_entry &e : r.policy) {
		// A port entry names no source to redirect, and its own port match could clash with the
		// --dport 53 below.
		if (e.match.empty() || e.port)
			continue;
		// $dns expands when route-up.sh echoes the line, so both files receive a fixed address.
		// The lines in /tmp/OVPNDEL are run by route-down.sh; those in the firewall script delete
		// before they insert, so a second run leaves one rule of each kind.
		const char *m = e.match.c_str();
		for (const char *proto : { "udp", "tcp" })
			f.line("echo \"iptables -t nat -D PREROUTING -p %s %s --dport 53 -j DNAT --to $dns\" >> /tmp/OVPNDEL\n",
			       proto, m);
		for (const char *proto : { "udp", "tcp" }) {
			f.line("echo \"iptables -t nat -D PREROUTING -p %s %s --dport 53 -j DNAT --to $dns >/dev/null 2>&1\" "
			       ">> /tmp/openvpncl_fw.sh\n",
			       proto, m);
			f.line("echo \"iptables -t nat -I PREROUTING -p %s %s --dport 53 -j DNAT --to $dns\" >> "
			       "/tmp/openvpncl_fw.sh\n",
			       proto, m);
		}
	}
	f.line("fi\nset=1\nfi\n");
}

void write_dns_block(conf_file &f, const client_run &r)
{
	// The servers the remote pushed: dotted addresses only.
	f.line("alldns=\"$(env | grep 'dhcp-option DNS' | awk '$3 ~ /^[0-9]+[.][0-9]+[.][0-9]+[.][0-9]+$/ { printf "
	       "\"%%s \",$3 }')\"\n");
	// The present list is saved first, as route-down.sh copies it back. Unless mode "1" runs with
	// split DNS, the list is then rebuilt from the pushed servers; with both, it stays and only
	// policy sources are redirected. Each pushed server gets a route through the tunnel unless the
	// option file already names it.
	f.line("if [ -n \"$alldns\" ]; then\nspbr=\"$(nvram get openvpncl_spbr)\"\nsplitdns=\"$(nvram get openvpncl_splitdns)\"\n"
	       "cat /tmp/resolv.dnsmasq > /tmp/resolv.dnsmasq_isp\n"
	       "{ [ \"$spbr\" != \"1\" ] || [ \"$splitdns\" = \"0\" ]; } && { rm -f /tmp/resolv.dnsmasq; nvram set "
	       "openvpn_get_dns=\"$alldns\"; }\n"
	       "set=0\nfor dns in $alldns; do\n"
	       "{ [ \"$spbr\" != \"1\" ] || [ \"$splitdns\" = \"0\" ]; } && echo \"nameserver $dns\" >> /tmp/resolv.dnsmasq\n"
	       "grep -q \"^dhcp-option DNS $dns\" /tmp/openvpncl/openvpn.conf || ip route add $dns via $route_vpn_gateway "
	       "dev $dev 2> /dev/null\n");
	if (nvram_matchi("openvpncl_splitdns", 1) && r.spbr != "0")
		write_split_dns(f, r);
	f.line("done\nelse\nlogger -p user.warning \"OpenVPN No VPN DNS servers available\"\nfi\n");
}

void write_escape(conf_file &f, const client_run &r)
{
	f.line("logger -p user.info \"OpenVPN firewall PBR via WAN escape\"\n");
	f.line("echo \"iptables -N vpn-pbr\" >> /tmp/openvpncl_fw.sh\n");
	for (const policy_entry &e : r.policy) {
		if (e.match.empty())
			continue;
		// iptables knows --dport and --sport only after a protocol, hence one rule for each:
		// "--dport 443" gives a tcp and a udp line.
		if (e.port) {
			f.line("echo \"iptables -A vpn-pbr -p tcp %s -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n", e.match.c_str());
			f.line("echo \"iptables -A vpn-pbr -p udp %s -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n", e.match.c_str());
		} else {
			f.line("echo \"iptables -A vpn-pbr %s -j ACCEPT \" >> /tmp/openvpncl_fw.sh\n", e.match.c_str());
		}
	}
	if (r.escape_out.empty())
		return;
	f.line("echo \"iptables -D FORWARD %s -o %s -j vpn-pbr\" >> /tmp/openvpncl_fw.sh\n", r.fwmatch.c_str(),
	       r.escape_out.c_str());
	f.line("echo \"iptables -I FORWARD %s -o %s -j vpn-pbr\" >> /tmp/openvpncl_fw.sh\n", r.fwmatch.c_str(),
	       r.escape_out.c_str());
}

void write_table10(conf_file &f, const client_run &r)
{
	f.line("for i in $(ip rule | grep 'from all lookup 10' | cut -d: -f1); do ip rule del prior $i; done\n");
	if (!r.tap) {
		f.line("ip route flush table 10\n");
		// The two /1 routes cover all addresses and beat a default route by prefix length. When
		// the tunnel device goes, the kernel drops them, and the prohibit route is what remains as
		// the default for policy sources.
		if (r.spbr == "1") {
			f.line("ip route add 0.0.0.0/1 via $route_vpn_gateway table 10\n"
			       "ip route add 128.0.0.0/1 via $route_vpn_gateway table 10\n");
			if (r.killswitch)
				f.line("ip route add prohibit default table 10 >/dev/null 2>&1\n");
		} else if (!r.wan_gateway.empty()) {
			f.line("ip route add default via %s table 10 >/dev/null 2>&1\n", r.wan_gateway.c_str());
		}
		f.line("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do\n"
		       "\t ip route add $route table 10 >/dev/null 2>&1\ndone\n");
	}
	f.line("ip route flush cache\necho $ifconfig_remote >>/tmp/gateway.txt\necho $route_vpn_gateway >>/tmp/gateway.txt\n"
	       "echo $ifconfig_local >>/tmp/gateway.txt\n");
}

bool write_route_up(const client_run &r)
{
	conf_file f("/tmp/openvpncl/route-up.sh", 0700);
	if (!f)
		return false;
	const char *dev = r.dev.c_str();
	f.line("#!/bin/sh\n");
	if (r.bridged) {
		f.line("brctl addif br0 %s\nifconfig %s 0.0.0.0 up\n", dev, dev);
		std::string ip = nvram_typed_get("openvpncl_ip", value_kind::ipv4, "openvpn");
		std::string mask = nvram_typed_get("openvpncl_mask", value_kind::netmask, "openvpn");
		if (!ip.empty() && !mask.empty())
			f.line("ifconfig %s %s netmask %s up\n", dev, ip.c_str(), mask.c_str());
	}
	if (nvram_matchi("wshaper_enable", 1))
		f.line("startservice set_routes -f\nrestart firewall\nsleep 5\n");
	f.line("[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n");
	// Unquoted: $dev and the addresses are openvpn's, filled in now.
	f.line("cat << EOF > /tmp/openvpncl_fw.sh\n#!/bin/sh\n");
	if (nvram_matchi("openvpncl_nat", 1))
		f.line("iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE 2> /dev/null\n"
		       "iptables -I POSTROUTING -t nat -o $dev -j MASQUERADE\n");
	if (nvram_match("openvpncl_mit", "1"))
		f.line("iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP 2> /dev/null\n"
		       "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n");
	if (nvram_matchi("openvpncl_blockmulticast", 1) && r.tap && nvram_matchi("openvpncl_bridge", 1)) {
		f.line("insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n");
		f.line(ebt_multicast, 'D');
		f.line(ebt_multicast, 'I');
	}
	// "openvpncl_fw" 0 lets hosts behind the tunnel open connections to the router and through it.
	// The deletes come first so that a reconnect does not double the rules.
	if (nvram_matchi("openvpncl_fw", 0) && !r.tap)
		f.line("iptables -D INPUT -i $dev -m state --state NEW -j ACCEPT 2> /dev/null\n"
		       "iptables -D FORWARD -i $dev -m state --state NEW -j ACCEPT 2> /dev/null\n"
		       "iptables -I INPUT -i $dev -m state --state NEW -j ACCEPT\n"
		       "iptables -I FORWARD -i $dev -m state --state NEW -j ACCEPT\n");
	// Closes the heredoc that creates the firewall script. The DNS and escape parts append to it
	// with echo, so the order must stay create, append, run.
	f.line("EOF\nchmod +x /tmp/openvpncl_fw.sh\n");
	if (!r.tap) {
		write_dns_block(f, r);
		if (r.killswitch && r.spbr == "2")
			write_escape(f, r);
	}
	f.line("/tmp/openvpncl_fw.sh\n");
	if (r.pbr) {
		write_policy_file(r);
		write_table10(f, r);
	}
	f.line("exit 0\n");
	return true;
}

// Undoes route-up.sh. iptables -D finds a rule by its full specification, so a change to a rule
// there needs the same change here.
bool write_route_down(const client_run &r)
{
	conf_file f("/tmp/openvpncl/route-down.sh", 0700);
	if (!f)
		return false;
	const char *dev = r.dev.c_str();
	f.line("#!/bin/sh\n");
	if (r.bridged)
		f.line("brctl delif br0 %s\nifconfig %s down\n", dev, dev);
	else if (r.tap && set("openvpncl_ip"))
		f.line("ifconfig $dev down\n");
	if (nvram_matchi("openvpncl_nat", 1))
		f.line("iptables -D POSTROUTING -t nat -o $dev -j MASQUERADE\n");
	if (nvram_matchi("openvpncl_fw", 0) && !r.tap)
		f.line("iptables -D INPUT -i $dev -m state --state NEW -j ACCEPT\n"
		       "iptables -D FORWARD -i $dev -m state --state NEW -j ACCEPT\n");
	// While the client is enabled, as on a reconnect, the script leaves rules and table alone:
	// policy sources keep looking up table 10 and, with the kill switch in mode "1", still meet
	// its prohibit route.
	if (set("openvpncl_route")) {
		write_policy_file(r);
		f.line("if [ \"$(nvram get openvpncl_enable)\" = '0' ]; then\n"
		       "while ip rule delete from 0/0 to 0/0 table 10; do true; done\n"
		       "ip route flush table 10\nip route flush cache\nfi\n");
	}
	if (!r.tap)
		f.line("[ -f /tmp/resolv.dnsmasq_isp ] && cp -f /tmp/resolv.dnsmasq_isp /tmp/resolv.dnsmasq && nvram unset "
		       "openvpn_get_dns\n");
	if (nvram_match("openvpncl_mit", "1"))
		f.line("[ -n \"$ifconfig_netmask\" ] && vpn_netmask=\"/$ifconfig_netmask\"\n"
		       "iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local$vpn_netmask -j DROP\n");
	// Each line runs as an unquoted $line, which the shell splits into words without acting on
	// redirections; that is why write_split_dns puts none into this file.
	if (nvram_match("openvpncl_splitdns", "1"))
		f.line("ovpndel=\"/tmp/OVPNDEL\"\nif [ -f \"$ovpndel\" ]; then\n"
		       "(while read line; do $line >/dev/null 2>&1; done < $ovpndel)\nrm -f $ovpndel\nfi\n");
	// The jump goes first, then the chain's rules, then the chain, as iptables refuses to delete a
	// chain that is referenced or not empty.
	if (r.killswitch && r.spbr == "2") {
		if (!r.escape_out.empty())
			f.line("iptables -D FORWARD %s -o %s -j vpn-pbr\n", r.fwmatch.c_str(), r.escape_out.c_str());
		f.line("iptables -F vpn-pbr\niptables -X vpn-pbr\n");
	}
	if (nvram_matchi("openvpncl_blockmulticast", 1) && r.tap && nvram_matchi("openvpncl_bridge", 1))
		f.line(ebt_multicast, 'D');
	f.line("ip route flush cache\nexit 0\n");
	return true;
}

// The client's daemon and what the start left; `keep_dns` keeps the DNS
// servers the tunnel brought.
int stop_client()
{
	if (!stop_process("openvpn", "OpenVPN daemon (Client)"))
		return 0;
	for (const key_file &k : key_files)
		unlink(k.path);
	for (const char *path : { "/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl/route-up.sh",
				  "/tmp/openvpncl/route-down.sh", fw_script, "/tmp/OVPNDEL" })
		unlink(path);
	clear_pbr_table();
	std::string wan = safe_get_wan_face();
	if (valid_ifname(wan))
		eval_va_silence("iptables", "-D", "FORWARD", "-o", wan, "-j", "DROP");
	eval_va("/usr/bin/controlovpnwdog.sh", "0");
	return 0;
}

} // namespace

int start_openvpn()
{
	if (!nvram_matchi("openvpncl_enable", 1))
		return 0;
	load_openvpn_modules({ "geniv", "seqiv", "ghash_generic", "ctr", "chacha20_generic", "chacha20_x86_64",
			       "chacha20_ssse3-x86_64", "chacha20_avx512vl-x86_64", "chacha20_avx2-x86_64",
			       "poly1305_generic", "poly1305_x86_64", "chacha20poly1305", "gcm", "ccm", "ovpn-dco-v2" });
	insmod("tun");
	qv_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");

	mkdir(dir, 0700);
	// mkdir's mode is cut by the umask and an existing directory keeps its own, so chmod sets it
	// before a key is written.
	chmod(dir, 0700);
	for (const key_file &k : key_files)
		if (!write_key_file(k.path, k.key, k.labels, k.secret))
			return 0;
	client_run r = get_client_run();
	if (r.pbr)
		setup_policy_routing(r);
	if (nvram_match("wan_proto", "disabled")) {
		qv_loginfo("openvpn", "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but "
				      "checking is necessary!");
		r.fwmatch = "-i br0";
	}
	// In mode "1" traffic outside the policy may leave by the WAN, which a general drop would cut
	// off; there the prohibit route in table 10 does the blocking.
	if (r.killswitch && r.spbr != "1")
		general_killswitch(r);
	if (nvram_matchi("openvpncl_upauth", 1))
		write_credentials();
	// The launch waits until the config and both scripts are written, as the config names the
	// scripts.
	if (!write_config(r) || !write_route_up(r) || !write_route_down(r))
		return 0;
	launch_openvpn("openvpn", "openvpncl");
	if (nvram_matchi("openvpncl_wdog", 1))
		eval_va("/usr/bin/controlovpnwdog.sh", "1", r.bridged ? "1" : "0");
	return 0;
}

int stop_openvpn()
{
	// This stop also forgets the tunnel's DNS servers, while stop_openvpn_wandone leaves them
	// stored.
	nvram_unset("openvpn_get_dns");
	return stop_client();
}

int stop_openvpn_wandone()
{
	return nvram_matchi("openvpncl_enable", 1) ? stop_client() : 0;
}
