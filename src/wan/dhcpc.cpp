// The WAN's DHCP client (busybox udhcpc) and its event script: "/tmp/dhcpc
// <event>" reaches dhcpc_main with the lease in the environment.
//
// Whatever the lease holds comes from the ISP's server: each value is
// checked for its kind before it reaches a setting, a file or a command,
// and one of the wrong kind is logged and left out (the old one stays).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <unistd.h>
#include <vector>

#include "platform/airbag.h"
#include "platform/config.h"
#include "platform/conffile.h"
#include "platform/dns.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/route.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "platform/nvram.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/wan.h"
#include "wan/wanlib.h"

namespace {

// Runs udhcpc on the WAN and applies what it reports. launch_dhcpc builds the client's command
// line, and dhcpc_main later picks a handler by the event word. The handlers read the lease from
// the environment through small checkers that return nullopt for a value that is absent or
// refused, so that the old setting stays. Accepted values are shared through the wan_* settings,
// and dhcpc_bound compares them with the new lease to decide whether the interface must be
// configured again. dhcpc_tv_main serves a separate client, with its own route file and the
// setting tvnicaddr.
constexpr const char *main_pidfile = "/var/run/udhcpc.pid";
constexpr const char *static_routes = "/tmp/udhcpstaticroutes";
constexpr const char *tv_routes = "/tmp/tvrouting";

// An environment variable of the event, its trailing line break cut.
std::optional<std::string> env(const char *name)
{
	// An unset variable gives nullopt and a set but empty one gives "". The callers rely on the
	// difference: nullopt keeps the old setting, "" can clear it.
	const char *v = getenv(name);
	if (!v)
		return std::nullopt;
	std::string s = v;
	if (!s.empty() && s.back() == '\n')
		s.pop_back();
	return s;
}

// Only logs. The leaving out is done by the caller, which returns nullopt or skips the item.
void refuse(const char *name, const std::string &value, const char *kind)
{
	qv_loginfo("dhcpc", "lease %s \"%s\" is not %s, left out", name, log_safe(value).c_str(), kind);
}

// An address or mask of the lease; nullopt when absent or of another kind.
std::optional<std::string> lease_value(const char *name, value_kind kind)
{
	std::optional<std::string> v = env(name);
	if (v && !valid_value(kind, *v)) {
		refuse(name, *v, value_kind_name(kind));
		return std::nullopt;
	}
	return v;
}

// The first router of the lease's list.
std::optional<std::string> lease_router()
{
	std::optional<std::string> v = env("router");
	if (!v)
		return v;
	std::string first = v->substr(0, v->find(' '));
	if (!valid_ipv4(first)) {
		refuse("router", *v, "an IPv4 address");
		return std::nullopt;
	}
	return first;
}

// The lease's name servers: the addresses among its words.  A list
// without one is left out whole.
std::optional<std::string> lease_dns()
{
	std::optional<std::string> v = env("dns");
	if (!v)
		return v;
	std::string list;
	char word[64];
	for (const char *p = v->c_str(); (p = foreach_last(p, word, " ", sizeof word));) {
		if (valid_ipv4(word))
			list += (list.empty() ? "" : " ") + std::string(word);
		else
			refuse("dns server", word, "an IPv4 address");
	}
	if (list.empty() && !v->empty())
		return std::nullopt;
	return list;
}

std::optional<std::string> lease_seconds()
{
	std::optional<std::string> v = env("lease");
	// The upper bound is 2^32 - 1, because DHCP carries the lease time as a 32-bit count of
	// seconds.
	if (v && !number_value(*v, 0, 4294967295LL)) {
		refuse("lease", *v, "a number of seconds");
		return std::nullopt;
	}
	return v;
}

std::optional<std::string> lease_domain()
{
	return lease_value("domain", value_kind::domain);
}

// The interface the client runs on; "" (logged) when it is no name.
std::string event_interface()
{
	std::string ifname = env("interface").value_or("");
	if (!valid_ifname(ifname)) {
		qv_loginfo("dhcpc", "interface \"%s\" is not an interface name", log_safe(ifname).c_str());
		return "";
	}
	return ifname;
}

// Writes the setting when the value differs; true when it did.
bool store_changed(const char *key, const std::optional<std::string> &value)
{
	// nullopt is no change. Callers add up the results, so each value is stored even after an
	// earlier one has differed.
	if (!value || nvram_match(key, *value))
		return false;
	nvram_set(key, *value);
	return true;
}

// The lease's classless static routes (option 121, else Microsoft's 249)
// as the route script that /etc/cidrroute.sh and the static-route step
// run: one "ip route replace" line per route, each field checked.
void write_route_script(const char *path, const std::string &ifname)
{
	// The second variable is read only when the first is unset; an empty or partly refused
	// staticroutes does not fall back to it.
	std::optional<std::string> routes = env("staticroutes");
	if (!routes)
		routes = env("msstaticroutes");
	conf_file f(path);
	if (!f || !routes)
		return;
	std::vector<std::string> words;
	char word[64];
	for (const char *p = routes->c_str(); (p = foreach_last(p, word, " ", sizeof word));)
		words.emplace_back(word);
	// Words are taken in pairs, network then gateway. The bound i + 1 keeps an odd last word from
	// being paired past the end: of three words, the first two make a route and the third is
	// reported below.
	for (size_t i = 0; i + 1 < words.size(); i += 2) {
		const std::string &net = words[i], &gw = words[i + 1];
		size_t slash = net.find('/');
		if (slash == std::string::npos || !valid_ipv4_net(net) || !valid_ipv4(gw) ||
		    !number_value(net.substr(slash + 1), 0, 32)) {
			refuse("static route", net + " " + gw, "a network and a gateway");
			continue;
		}
		if (gw == "0.0.0.0")
			f.line("ip route replace %s dev %s\n", net.c_str(), ifname.c_str());
		else
			f.line("ip route replace %s via %s dev %s\n", net.c_str(), gw.c_str(), ifname.c_str());
	}
	if (words.size() % 2)
		refuse("static routes", *routes, "pairs of network and gateway");
}

void run_route_script(const char *path)
{
	sysprintf("/etc/cidrroute.sh %s", path);
}

bool tunnel_over_dhcp()
{
	// True when the WAN protocol is a tunnel whose underlying link takes its address by DHCP.
	// pppoe_dual shares the PPTP switch.
	std::string proto = nvram_safe_get("wan_proto");
	return ((proto == "pptp" || proto == "pppoe_dual") && nvram_matchi("pptp_use_dhcp", 1)) ||
	       (proto == "l2tp" && nvram_matchi("l2tp_use_dhcp", 1));
}

// wan_gateway_buf: the lease's gateway, kept for the tunnel's routes.
void keep_gateway()
{
	if (nvram_exists("wan_gateway"))
		nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
	else
		nvram_unset("wan_gateway_buf");
}

// The underlying link of a PPTP or L2TP tunnel is up: routes to the name
// servers and to the tunnel server through the lease's gateway.
void route_tunnel(const std::string &proto)
{
	std::string gw = nvram_safe_get("wan_gateway");
	dns_to_resolv();
	dns_host_routes(gw, true);
	if (proto == "pptp")
		route_add("", 0, "0.0.0.0", gw, "0.0.0.0");
	keep_gateway();
	const char *ip_key = proto == "pptp" ? "pptp_server_ip" : "l2tp_server_ip";
	// The name servers and the routes to them are set up above, before the tunnel server's name is
	// looked up. The address is then read back from the setting ip_key.
	resolve_server(proto == "pptp" ? "pptp_server_name" : "l2tp_server_name", ip_key);
	std::string server = nvram_safe_get(ip_key);
	std::string buf = nvram_safe_get("wan_gateway_buf");
	if (proto == "pptp") {
		// A host route: the kernel takes no network route to one address.
		route_add("", 0, server, gw == "0.0.0.0" ? buf : gw, "255.255.255.255");
		return;
	}
	route_del("", 0, gw, "", "255.255.255.255");
	route_add("", 0, server, buf, "255.255.255.255");
	start_firewall();
	start_l2tp_boot();
}

int dhcpc_deconfig()
{
	airbag_setpostinfo("dhcpc deconfig");
	std::string ifname = event_interface();
	// The address is removed but the link stays up, since the client still has to send its
	// requests on it. The settings below are reset even when the interface name was refused.
	if (!ifname.empty())
		eval_va("ifconfig", ifname, "0.0.0.0", "up");
	// Zero seconds from now: the lease counts as expired at once.
	write_lease_expiry(0);
	nvram_set("wan_ipaddr", "0.0.0.0");
	nvram_set("wan_netmask", "0.0.0.0");
	// The next bound event compares its router with this value, so a real gateway then counts as a
	// change, for a tunnel too.
	nvram_set("wan_gateway", "0.0.0.0");
	nvram_set("wan_get_dns", "");
	nvram_set("wan_lease", "0");
	unlink("/tmp/get_lease_time");
	unlink("/tmp/lease_time");
	return 0;
}

int dhcpc_update()
{
	airbag_setpostinfo("dhcpc update");
	int changed = 0;
	changed += store_changed("wan_ipaddr", lease_value("ip", value_kind::ipv4));
	changed += store_changed("wan_netmask", lease_value("subnet", value_kind::netmask));
	changed += store_changed("wan_gateway", lease_router());
	changed += store_changed("wan_get_dns", lease_dns());
	changed += store_changed("wan_get_domain", lease_domain());
	std::optional<std::string> lease = lease_seconds();
	changed += store_changed("wan_lease", lease);
	// Written even when the length is the same as before, because the time runs again from now.
	if (lease)
		write_lease_expiry(atoll(lease->c_str()));
	if (changed)
		set_host_domain_name();
	return 0;
}

// The mobile broadband modem has configured the link itself.
int dhcpc_mbim()
{
	airbag_setpostinfo("dhcpc renew");
	stop_firewall();
	wan_done(nvram_safe_get("wan_ifname"));
	nvram_set("dhcpc_done", "1");
	return 0;
}

} // namespace

void launch_dhcpc(const std::string &ifname, const char *pidfile, const char *script)
{
	std::string vendor = nvram_safe_get("dhcpc_vendorclass");
	std::string userclass = nvram_safe_get("dhcp_userclass");
	std::string auth = nvram_safe_get("dhcp_authentication");
	std::string clientid = nvram_safe_get("dhcp_clientid");
	make_link("/sbin/rc", "/tmp/dhcpc");
	// Taken before the default replaces a null pidfile, since null is what marks the main client.
	bool main_client = !pidfile;
	if (!pidfile)
		pidfile = main_pidfile;
	if (!script)
		script = "/tmp/dhcpc";
	for (const char *key : { "wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain" })
		nvram_set(key, "");
	stop_process("udhcpc", "DHCP client");
	if (!valid_ifname(ifname)) {
		qv_loginfo("udhcpc", "no DHCP client: \"%s\" is not an interface name", log_safe(ifname).c_str());
		return;
	}

	std::vector<std::string> argv = { "udhcpc", "-i", ifname, "-p", pidfile, "-s", script, "-O", "routes" };
	// "-O" asks the server for an option. These two names are the variables that
	// write_route_script reads.
	if (nvram_default_matchi("dhcpc_121", 1, 1))
		argv.insert(argv.end(), { "-O", "msstaticroutes", "-O", "staticroutes" });
	bool dhcp_auth = nvram_match("wan_proto", "dhcp_auth");
	if (dhcp_auth) {
		// Options sent as hexadecimal bytes: a value of anything else
		// would make udhcpc refuse to start.
		auto hex_option = [&](const char *code, const char *key, const std::string &value) {
			if (value.empty())
				return;
			// Two digits make a byte: "0a1b" passes, while "0a1" and "0x0a" are left out.
			bool hex = value.size() % 2 == 0 && value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
			if (hex)
				argv.insert(argv.end(), { "-x", std::string(code) + ":" + value });
			else
				qv_loginfo("udhcpc", "%s \"%s\" is not hexadecimal bytes, left out", key, log_safe(value).c_str());
		};
		// The codes are DHCP option numbers in hexadecimal: 0x5a is 90, authentication, and 0x3d
		// is 61, the client identifier.
		hex_option("0x5a", "dhcp_authentication", auth);
		hex_option("0x3d", "dhcp_clientid", clientid);
		if (!vendor.empty())
			argv.insert(argv.end(), { "-V", vendor });
		if (!userclass.empty()) {
			std::string text = "0x4d:";
			// The text is sent as its bytes, so "ab" becomes "0x4d:6162". The unsigned type
			// matters: a signed byte above 0x7f would be extended and print as eight digits.
			for (unsigned char c : userclass)
				text += qv_sprintf("%02X", c);
			argv.insert(argv.end(), { "-x", text });
		}
	}
	if (main_client) {
		// With dhcp_auth the vendor class has been added above; the test keeps "-V" from appearing
		// twice.
		if (!dhcp_auth && !vendor.empty())
			argv.insert(argv.end(), { "-V", vendor });
		std::string request = nvram_typed_get("dhcpc_requestip", value_kind::ipv4, "udhcpc");
		if (!request.empty())
			argv.insert(argv.end(), { "-r", request });
		std::string hostname = nvram_typed_get("wan_hostname", value_kind::hostname, "udhcpc");
		if (!hostname.empty())
			argv.insert(argv.end(), { "-x", "hostname:" + hostname });
	}
	if (nvram_match("wan_priority", "1") && isvlan(ifname.c_str()))
		apply_vlan_priority(ifname);

	// These pointers lead into the strings of argv, so argv must not change from here until the
	// call. The null pointer ends the list.
	std::vector<const char *> args;
	for (const std::string &a : argv)
		args.push_back(a.c_str());
	args.push_back(nullptr);
	// Not waited for; its messages must not hold the caller's output open.
	pid_t pid;
	_log_evalpid(args.data(), "/dev/null", 0, &pid);
}

int stop_dhcpc()
{
	unique_file f(fopen(main_pidfile, "re"));
	long pid = 0;
	// kill() takes 0 and negative numbers as process groups, and 1 is init, so none of them may
	// get through.
	if (!f || fscanf(f.get(), "%ld", &pid) != 1 || pid <= 1)
		return 0;
	// A pid file outlives its process: only a DHCP client is stopped.
	std::string comm = qv_sprintf("/proc/%ld/comm", pid);
	unique_file c(fopen(comm.c_str(), "re"));
	char name[32] = "";
	// The kernel ends comm with a line break, so the comparison includes it and matches the whole
	// name.
	if (!c || !fgets(name, sizeof name, c.get()) || strcmp(name, "udhcpc\n") != 0)
		return 0;
	qv_loginfo("udhcpc", "udhcp client process successfully stopped");
	kill((pid_t)pid, SIGTERM);
	return 0;
}

void apply_vlan_priority(const std::string &ifname)
{
	// The map turns packet priority 0 into VLAN priority 6, and 1 into 0. The rules below put IP
	// traffic leaving the interface in class 0:1, so it goes out with VLAN priority 0; frames that
	// do not pass iptables keep packet priority 0 and go out with 6.
	eval_va("vconfig", "set_egress_map", ifname, "0", "6");
	eval_va("vconfig", "set_egress_map", ifname, "1", "0");
	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
	using rule = std::vector<std::string>;
	std::vector<rule> rules = {
		{ "PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000" },
		{ "POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000" },
		{ "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1" },
	};
	std::vector<std::pair<const char *, std::vector<rule>>> tools = { { "iptables", rules } };
	if (nvram_match("ipv6_enable", "1")) {
		// CLASSIFY does not end the chain, so this rule must come last to override class 0:1 for
		// DHCPv6 requests to port 547. The iptables list was copied before, so only ip6tables gets
		// it.
		rules.push_back({ "POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0" });
		tools.emplace_back("ip6tables", rules);
	}
	for (const auto &[tool, list] : tools) {
		// Deleting and appending each rule in turn leaves the chain in list order after a repeated
		// run too.
		for (const rule &r : list) {
			// Each rule once: an old copy goes first (quietly when there is none).
			for (const char *op : { "-D", "-A" }) {
				rule argv = { tool, "-t", "mangle", op };
				argv.insert(argv.end(), r.begin(), r.end());
				eval_argv(argv, false, op[1] == 'D');
			}
		}
	}
}

void write_lease_expiry(long long seconds)
{
	// The file holds an uptime, not a clock time: at uptime 500 a lease of 3600 seconds gives
	// 4100.
	buf_to_file("/tmp/udhcpc.expires", std::to_string(system_uptime() + seconds));
}

int dhcpc_bound()
{
	nvram_unset("dhcpc_done");
	std::string ifname = event_interface();
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "iphone")
		stop_process("ipheth-loop", "IPhone Pairing Daemon");

	bool tunnel = tunnel_over_dhcp();
	// Each value is compared before it is stored, as it would match itself afterwards. For a
	// tunnel the address is stored without counting and the mask is not stored, so only the
	// gateway or the domain can make a change.
	bool changed = false;
	std::optional<std::string> ip = lease_value("ip", value_kind::ipv4);
	std::optional<std::string> mask = lease_value("subnet", value_kind::netmask);
	if (ip) {
		changed |= !tunnel && !nvram_match("wan_ipaddr", *ip);
		nvram_set("wan_ipaddr", *ip);
	}
	if (mask && !tunnel) {
		changed |= !nvram_match("wan_netmask", *mask);
		nvram_set("wan_netmask", *mask);
	}
	if (std::optional<std::string> router = lease_router()) {
		changed |= !nvram_match("wan_gateway", *router);
		nvram_set("wan_gateway", *router);
	}
	if (std::optional<std::string> dns = lease_dns())
		nvram_set("wan_get_dns", *dns);
	if (std::optional<std::string> domain = lease_domain()) {
		changed |= !nvram_match("wan_get_domain", *domain);
		nvram_set("wan_get_domain", *domain);
	}
	if (std::optional<std::string> lease = lease_seconds()) {
		nvram_set("wan_lease", *lease);
		write_lease_expiry(atoll(lease->c_str()));
	}
	if (ifname.empty())
		return 0;
	// The routes go in once the interface has its address.
	write_route_script(static_routes, ifname);
	// A renewal of the same lease ends here: the routes are put in again, which "replace" allows,
	// and the interface and the firewall are left alone.
	if (!changed) {
		run_route_script(static_routes);
		return 0;
	}

	// A plain link reads the settings, so a value missing from this lease falls back to the stored
	// one. A tunnel uses the lease alone, and a missing value becomes "" and stops at the check
	// below.
	std::string addr = tunnel ? ip.value_or("") : nvram_safe_get("wan_ipaddr");
	std::string netmask = tunnel ? mask.value_or("") : nvram_safe_get("wan_netmask");
	if (!valid_ipv4(addr) || !valid_netmask(netmask)) {
		qv_loginfo("dhcpc", "no address to configure on %s", ifname.c_str());
		return 0;
	}
	stop_firewall();
	eval_va("ifconfig", ifname, addr, "netmask", netmask, "up");
	run_route_script(static_routes);

	if (proto == "heartbeat") {
		// Only failures count, so the loop goes on for as long as there are routes to remove: with
		// three of them it makes 14 calls.
		for (int failed = 0; failed < 11;)
			if (route_del(ifname, 0, "", "", "") != 0)
				failed++;
		route_add(ifname, 0, "0.0.0.0", nvram_safe_get("wan_gateway"), "0.0.0.0");
		dns_to_resolv();
		start_firewall();
		stop_wland();
		start_wland();
		start_heartbeat_boot();
	} else if (tunnel && (proto == "pptp" || proto == "l2tp")) {
		route_tunnel(proto);
	} else if (tunnel) {
		// Only pppoe_dual gets here, the one other protocol for which tunnel_over_dhcp is true.
		dns_to_resolv();
		start_firewall();
		start_pppoe_dual(0);
	} else {
		wan_done(ifname);
	}
	nvram_set("dhcpc_done", "1");
	return 0;
}

int dhcpc_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return EINVAL;
	std::string_view event = argv[1];
	// Events are matched as substrings, and the first test that hits decides.
	if (event.find("deconfig") != std::string_view::npos)
		return dhcpc_deconfig();
	if (event.find("bound") != std::string_view::npos) {
		airbag_setpostinfo("dhcpc bound");
		return dhcpc_bound();
	}
	if (event.find("renew") != std::string_view::npos) {
		airbag_setpostinfo("dhcpc renew");
		dhcpc_bound();
		return 0;
	}
	if (event.find("update") != std::string_view::npos)
		return dhcpc_update();
	if (event.find("mbim") != std::string_view::npos)
		return dhcpc_mbim();
	return EINVAL;
}

int dhcpc_tv_bound()
{
	std::string ifname = event_interface();
	std::optional<std::string> ip = lease_value("ip", value_kind::ipv4);
	std::optional<std::string> mask = lease_value("subnet", value_kind::netmask);
	// All three are needed before anything is touched; unlike dhcpc_bound, there is no falling
	// back to stored values.
	if (ifname.empty() || !ip || !mask)
		return 0;
	std::string broadcast = get_broadcast(*ip, *mask);
	nvram_set("tvnicaddr", *ip);
	eval_va("ifconfig", ifname, *ip, "netmask", *mask, "broadcast", broadcast, "multicast");
	write_route_script(tv_routes, ifname);
	run_route_script(tv_routes);
	return 0;
}

int dhcpc_tv_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return EINVAL;
	std::string_view event = argv[1];
	if (event.find("deconfig") != std::string_view::npos)
		return 0;
	// The three events share one handler, which configures the interface each time without
	// comparing it with the former lease.
	if (event.find("bound") != std::string_view::npos || event.find("renew") != std::string_view::npos ||
	    event.find("update") != std::string_view::npos)
		return dhcpc_tv_bound();
	return EINVAL;
}
