// The PPP links: pppd's option files and secrets for PPPoE, PPTP and L2TP,
// xl2tpd's configuration, the multi-connection PPPoE client, the redial
// daemon, dialling on demand, the PPP modules and the links' stops.
//
// The login goes only into the secrets files (0600), each word quoted as
// pppd reads it back; a command line and the log never hold it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lan/lan.h"
#include "platform/conffile.h"
#include "platform/dns.h"
#include "platform/fd.h"
#include "platform/nvram.h"
#include "platform/files.h"
#include "platform/ifaddr.h"
#include "platform/route.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/ppp.h"
#include "wan/wan.h"
#include "wan/wanlib.h"
#include "wireless/wireless.h"

namespace {

constexpr const char *pppoe_options = "/tmp/ppp/options.pppoe";
constexpr const char *l2tp_control = "/var/run/xl2tpd/l2tp-control";

// A word of an option line: as it stands when it holds only bytes that
// pppd reads as part of one plain word, else quoted.
std::string ppp_word(const std::string &value)
{
	bool plain = !value.empty() &&
		     value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+=:@/") ==
			     std::string::npos;
	return plain ? value : ppp_quote(value);
}

// A positive number setting as text; "" when it is none (logged when set).
std::string number_setting(const char *key, long long max = 65535)
{
	std::string v = nvram_safe_get(key);
	if (v.empty() || number_value(v, 1, max))
		return v;
	qv_loginfo("pppd", "%s \"%s\" is not a number, left out", key, log_safe(v).c_str());
	return "";
}

int idle_seconds()
{
	return (int)number_value(nvram_safe_get("ppp_idletime"), 0, 35791394).value_or(0) * 60;
}

void mtu_lines(conf_file &f)
{
	if (nvram_matchi("mtu_enable", 1)) {
		std::string mtu = number_setting("wan_mtu");
		if (!mtu.empty())
			f.line("mtu %s\nmru %s\n", mtu.c_str(), mtu.c_str());
		return;
	}
	std::string mtu = number_setting("pppoe_ppp_mtu");
	if (!mtu.empty())
		f.line("mtu %s\n", mtu.c_str());
	std::string mru = number_setting("pppoe_ppp_mru");
	if (!mru.empty())
		f.line("mru %s\n", mru.c_str());
}

// Compression and encryption.  MPPC is an option of patched builds of
// pppd only: this one refuses a whole file that names it, and "noccp"
// alone keeps compression off.
void ccp_lines(conf_file &f)
{
	if (nvram_matchi("ppp_compression", 1))
		qv_loginfo("pppd", "ppp_compression: this pppd has no MPPC, the link runs without it");
	else
		f.line("noccp\n");
	f.line("noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n");
	std::string mppe = nvram_safe_get("ppp_mppe");
	std::string options = mppe_options(mppe);
	f.raw(options.empty() ? "nomppe\n" : options);
}

void remove_vdsl_vlans(const std::string &base)
{
	for (const char *vid : { ".0007", ".0008" }) {
		std::string dev = base + vid;
		if (ifexists(dev.c_str()))
			eval_va("vconfig", "rem", dev);
	}
}

std::string vdsl_vlan(const std::string &base, const char *vid)
{
	std::string dev = base + qv_sprintf(".%04d", atoi(vid));
	if (!ifexists(dev.c_str())) {
		eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
		eval_va("vconfig", "add", base, vid);
		eval_va("ifconfig", dev, "up");
	}
	return dev;
}

// The base interface of the VDSL VLANs.
std::string vdsl_base(const std::string &port)
{
	return nvram_safe_get("wan_ifname").starts_with("vlan") ? "eth0" : port;
}

void pppoe_files()
{
	for (const char *f : { "/tmp/ppp/log", "/tmp/ppp/connect-log", "/tmp/ppp/set-pppoepid" })
		unlink(f);
}

void make_tunnel_links()
{
	make_ppp_dir();
	make_link("/dev/null", "/tmp/ppp/connect-errors");
}

// Asks xl2tpd to connect the LAC of the server: its control pipe takes
// "c <name>".  Opened without blocking: no xl2tpd, no wait.
void l2tp_connect()
{
	std::string name = server_setting("l2tp_server_name");
	if (name.empty())
		return;
	unique_fd fd(open(l2tp_control, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
	std::string command = "c " + name + "\n";
	if (fd.fd < 0 || write(fd.fd, command.data(), command.size()) != (ssize_t)command.size())
		qv_loginfo("xl2tpd", "%s: %s", l2tp_control, strerror(errno));
}

bool write_xl2tpd_conf(const std::string &user)
{
	std::string server = server_setting("l2tp_server_name");
	if (server.empty())
		return false;
	conf_file f("/tmp/xl2tpd/xl2tpd.conf");
	if (!f)
		return false;
	auto yes = [](const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; };
	// A name with ';' would end the value: xl2tpd reads the rest as a comment.
	std::string name = user.substr(0, user.find(';'));
	f.line("[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\ndebug state = no\n"
	       "debug tunnel = no\n[lac %s]\nlns = %s\nrequire chap = %s\nrefuse pap = %s\nredial = yes\n"
	       "redial timeout = 15\nrequire authentication = %s\nname = %s\npppoptfile = /tmp/ppp/options.l2tp\n"
	       "length bit = yes\n",
	       server.c_str(), nvram_safe_get("l2tp_server_ip").c_str(), yes("l2tp_req_chap"), yes("l2tp_ref_pap"),
	       yes("l2tp_req_auth"), name.c_str());
	return true;
}

bool write_l2tp_options(const std::string &user)
{
	conf_file f("/tmp/ppp/options.l2tp");
	if (!f)
		return false;
	std::string mtu = number_setting("wan_mtu");
	if (nvram_matchi("mtu_enable", 1) && !mtu.empty())
		f.line("mtu %s\nmru %s\n", mtu.c_str(), mtu.c_str());
	f.line("defaultroute\nusepeerdns\nuser %s\n", ppp_quote(user).c_str());
	// xl2tpd hands pppd the session itself, not a serial line: no
	// hardware flow control, lock file or connect script.
	if (nvram_matchi("ppp_demand", 1))
		f.line("idle %d\nipcp-accept-remote\nipcp-accept-local\nnoipdefault\nktune\n", idle_seconds());
	else
		start_redial();
	f.line("default-asyncmap\nnopcomp\nrefuse-eap\nnoaccomp\n");
	if (nvram_matchi("l2tp_encrypt", 0))
		f.line("nomppe\nnoccp\n");
	else
		f.line("require-mppe\nnomppe-stateful\nrequire-mschap-v2\n");
	f.line("novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nnoauth\n");
	if (nvram_matchi("ipv6_enable", 1))
		f.line("+ipv6\n");
	return true;
}

// The keys of PPPoE connection 0 and 1.
struct connection_keys {
	const char *user, *passwd, *demand, *service, *ac, *ipaddr, *netmask, *gateway, *link, *dns;
};
const connection_keys connections[] = {
	{ "ppp_username", "ppp_passwd", "ppp_demand", "ppp_service", "ppp_ac", "wan_ipaddr", "wan_netmask",
	  "wan_gateway", "/tmp/ppp/link", "wan_get_dns" },
	{ "ppp_username_1", "ppp_passwd_1", "ppp_demand_1", "ppp_service_1", "ppp_ac_1", "wan_ipaddr_1",
	  "wan_netmask_1", "wan_gateway_1", "/tmp/ppp/link_1", "wan_get_dns_1" },
};

} // namespace

std::string pppoe_nic(const std::string &port)
{
	std::string base = vdsl_base(port);
	if (!nvram_matchi("wan_vdsl", 1)) {
		remove_vdsl_vlans(base);
		return port;
	}
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
		std::string tv = vdsl_vlan(base, "8");
		nvram_set("tvnicfrom", tv);
		make_link("/sbin/rc", "/tmp/dhcpc_tv");
		launch_dhcpc(tv, "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
	}
	return vdsl_vlan(base, "7");
}

bool write_pppoe_options(const std::string &nic, bool dual)
{
	ppp_login login = ppp_credentials();
	bool demand = !dual && nvram_matchi("ppp_demand", 1);
	{
		conf_file f(pppoe_options);
		if (!f)
			return false;
		if (demand)
			f.line("connect true\n");
		f.line("plugin rp-pppoe.so\n");
		std::string service = nvram_safe_get("pppoe_service");
		if (!service.empty())
			f.line(" rp_pppoe_service %s", ppp_word(service).c_str());
		std::string uniq = nvram_safe_get("pppoe_host_uniq");
		if (!uniq.empty())
			f.line(" host-uniq %s", ppp_word(uniq).c_str());
		f.line("\n");
		if (valid_ifname(nic))
			f.line("nic-%s\n", nic.c_str());
		else
			qv_loginfo("pppd", "no PPPoE interface: \"%s\" is not an interface name", log_safe(nic).c_str());
		ccp_lines(f);
		if (nvram_matchi("ppp_mlppp", 1))
			f.line("mp\n");
		f.line("usepeerdns\nuser %s\n", ppp_quote(login.user).c_str());
		f.line(nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n");
		mtu_lines(f);
		if (nvram_matchi("ppp_debug", 1))
			f.line("debug\n");
		if (demand) {
			int idle = idle_seconds();
			f.line("demand\nidle %d\n10.112.112.112:10.112.112.113\nlcp-echo-interval %d\nlcp-echo-failure 10\n"
			       "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n",
			       idle, idle * 2);
			// pppd negotiates IPv6 unless told not to, and cannot dial
			// on demand without addresses for it.
			if (!nvram_matchi("ipv6_enable", 1))
				f.line("noipv6\n");
		} else {
			f.line("persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
		}
		if (nvram_matchi("ipv6_enable", 1))
			f.line(dual ? "ipv6 ,\n" : demand ? "+ipv6\nipv6 ,::123\n" : "+ipv6\n");
	}
	return write_ppp_secrets(login);
}

void start_pppoe_dual(int redial)
{
	std::string port = wan_port();
	stop_pppoe();
	stop_pptp();
	stop_l2tp();
	stop_pppoe_dual();
	if (nvram_matchi("pptp_use_dhcp", 0))
		ifconfig_address(port, nvram_safe_get("wan_ipaddr_static"), nvram_safe_get("wan_netmask_static"));
	make_ppp_dir();
	remove_vdsl_vlans(vdsl_base(port));
	if (!write_pppoe_options(ifname_setting("wan_ifname"), true))
		return;
	pppoe_files();
	stop_dhcpc();
	stop_pptp();
	stop_process("pppd", "daemon");
	start_pppmodules();
	log_eval_va("pppd", "file", pppoe_options);
	if (redial != 1)
		start_redial();
	// The session's address comes later: pppd's ip-up completes the WAN.
}

bool write_pptp_options(const std::string &server, const std::string &user)
{
	make_tunnel_links();
	std::string local = nvram_safe_get("wan_ipaddr");
	// pppd hands the pty line to the shell: only a host name and an
	// address go into it.
	if ((!valid_domain(server) && !valid_ipv4(server)) || !valid_ipv4(local)) {
		qv_loginfo("pppd", "no PPTP link: server \"%s\" or address \"%s\" is not one", log_safe(server).c_str(),
			   log_safe(local).c_str());
		return false;
	}
	conf_file f("/tmp/ppp/options.pptp");
	if (!f)
		return false;
	f.line("defaultroute\nusepeerdns\n");
	f.line("pty 'pptp %s --localbind %s --nolaunchpppd", server.c_str(), local.c_str());
	if (nvram_matchi("pptp_reorder", 0))
		f.line(" --nobuffer");
	f.line(nvram_matchi("pptp_synchronous", 1) ? " --sync'\nsync\n" : "'\n");
	f.line("user %s\n", ppp_quote(user).c_str());
	std::string mtu = number_setting("wan_mtu");
	if (nvram_matchi("mtu_enable", 1) && !mtu.empty())
		f.line("mtu %s\n", mtu.c_str());
	if (nvram_matchi("ppp_demand", 1))
		f.line("idle %d\ndemand\npersist\n%s:%s\nipcp-accept-remote\nipcp-accept-local\nconnect true\n"
		       "noipdefault\nktune\nnoipv6\n",	// pppd would negotiate IPv6 without addresses for it
		       idle_seconds(), "10.64.64.64", "10.112.112.112");
	else
		start_redial();
	f.line(nvram_matchi("pptp_encrypt", 0) ? "nomppe\nnoccp\n" : "require-mppe\nnomppe-stateful\n");
	f.line("default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
	       "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n");
	// The user's own pppd options, as given.
	f.raw(nvram_safe_get("pptp_extraoptions"));
	return true;
}

void start_l2tp(int redial)
{
	std::string port = wan_port();
	stop_pppoe();
	stop_pptp();
	stop_l2tp();
	insmod("n_hdlc");
	if (nvram_matchi("l2tp_use_dhcp", 0))
		route_tunnel_server(port, "wan_ipaddr", "wan_netmask", "l2tp_wan_gateway", "l2tp_server_name",
				    "l2tp_server_ip");
	ppp_login login = ppp_credentials();
	if (redial != 1) {
		start_pppmodules();
		insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
		make_tunnel_links();
		for (const char *dir : { "/var/run/xl2tpd", "/tmp/xl2tpd" }) {
			mkdir(dir, 0777);
			chmod(dir, 0777);
		}
		if (!write_xl2tpd_conf(login.user) || !write_l2tp_options(login.user) || !write_ppp_secrets(login))
			return;
		if (writeproc("/proc/sys/net/ipv4/ip_forward", "1") < 0)
			perror("/proc/sys/net/ipv4/ip_forward");
	}
	log_eval_va("xl2tpd");
	sleep(1);
	if (!nvram_matchi("ppp_demand", 1)) {
		l2tp_connect();
	} else if (nvram_match("action_service", "start_l2tp")) {
		start_force_to_dial();
		nvram_unset("action_service");
	} else {
		start_listen();
	}
}

void start_pppoecd(int index)
{
	const connection_keys &k = connections[index];
	std::string port = wan_port();
	nvram_nset("", "pppoe_ifname%d", index);
	long long period = number_value(nvram_safe_get("ppp_redialperiod"), 0, 86400).value_or(30);
	ppp_login login = ppp_credentials(k.user, k.passwd);
	bool demand = nvram_matchi(k.demand, 1);
	std::string mtu = number_setting("wan_mtu");
	if (mtu.empty())
		mtu = "1492";
	std::vector<std::string> argv = { "pppoecd", port, "-u", login.user, "-p", login.passwd, "-r", mtu, "-t", mtu,
					  "-i", demand ? std::to_string(idle_seconds()) : "0", "-I", "10", "-T", "20",
					  "-P", std::to_string(index), "-N", std::to_string(period / 5 - 1),
					  "-C", "disconnected_pppoe" };
	if (index == 0)
		argv.emplace_back("-R");
	std::string service = nvram_safe_get(k.service);
	if (!service.empty())
		argv.insert(argv.end(), { "-s", service });
	std::string ac = nvram_safe_get(k.ac);
	if (!ac.empty())
		argv.insert(argv.end(), { "-a", ac });
	std::string static_ip = nvram_typed_get("ppp_static_ip", value_kind::ipv4, "pppoecd");
	if (nvram_matchi("ppp_static", 1) && !static_ip.empty())
		argv.insert(argv.end(), { "-L", static_ip });
	argv.emplace_back("-k");

	make_ppp_dir();
	make_link("/sbin/rc", "/tmp/ppp/set-pppoepid");
	for (const char *f : { "/tmp/ppp/log", pppoe_options, "/tmp/ppp/connect-errors" })
		unlink(f);
	start_pppmodules();
	std::vector<const char *> args;
	for (const std::string &a : argv)
		args.push_back(a.c_str());
	args.push_back(nullptr);
	pid_t pid;
	_evalpid(args.data(), "/dev/null", 0, &pid);

	if (!demand)
		return;
	std::string ifname = nvram_nget("pppoe_ifname%d", index);
	if (!valid_ifname(ifname))
		return;
	for (int i = 0; i < 6 && ifconfig(ifname.c_str(), IFUP, nullptr, nullptr) != 0; i++)
		sleep(1);
	nvram_set(k.ipaddr, demand_address(ifname, SIOCGIFADDR));
	nvram_set(k.netmask, "255.255.255.255");
	nvram_set(k.gateway, demand_address(ifname, SIOCGIFDSTADDR));
	wan_done(ifname);
	if (nvram_match("action_service", "start_pppoe") || nvram_match("action_service", "start_pppoe_1")) {
		sleep(3);
		start_force_to_dial();
		nvram_unset("action_service");
	}
}

// disconnected_pppoe <index>: pppoecd's on-demand connection went down.
int disconnected_pppoe_main(int argc, char **argv)
{
	if (argc < 2 || !argv[1] || (strcmp(argv[1], "0") && strcmp(argv[1], "1"))) {
		fprintf(stderr, "usage: disconnected_pppoe 0|1\n");
		return 0;
	}
	int index = argv[1][0] - '0';
	const connection_keys &k = connections[index];
	if (!nvram_matchi(k.demand, 1) || !nvram_safe_get("action_service").empty())
		return 0;
	std::optional<long long> pid = number_value(nvram_nget("pppoe_pid%d", index), 2, 4194304);
	if (pid)
		eval_va("kill", std::to_string(*pid));
	unlink(k.link);
	nvram_unset(qv_sprintf("pppoe_ifname%d", index));
	nvram_set(k.dns, "");
	start_pppoecd(index);
	dns_to_resolv();
	restart_dnsmasq();
	return 0;
}

int start_redial()
{
	std::string period = nvram_safe_get("ppp_redialperiod");
	if (!number_value(period, 1, 86400))
		period = "30";
	if (pidof("redial") > 0)
		stop_redial();
	make_ppp_dir();
	make_link("/sbin/redial", "/tmp/ppp/redial");
	const char *argv[] = { "/tmp/ppp/redial", period.c_str(), nullptr };
	pid_t pid;
	qv_logstart("ppp_redial", _evalpid(argv, "/dev/null", 0, &pid));
	return 0;
}

int start_force_to_dial()
{
	std::string gw = nvram_safe_get("wan_gateway");
	sleep(1);
	std::string proto = nvram_safe_get("wan_proto");
	if (proto == "l2tp") {
		l2tp_connect();
	} else if (proto == "heartbeat") {
		start_heartbeat_boot();
	} else if (valid_ipv4(gw)) {
		const char *argv[] = { "ping", "-c", "1", gw.c_str(), nullptr };
		_evalpid(argv, "/dev/null", 3, nullptr);
	}
	return 0;
}

void start_listen()
{
	std::string lan = ifname_setting("lan_ifname");
	if (lan.empty())
		return;
	const char *argv[] = { "listen", lan.c_str(), nullptr };
	pid_t pid;
	_evalpid(argv, "/dev/null", 0, &pid);
}

int stop_pppoe()
{
	unlink("/tmp/ppp/link");
	stop_process("pppd", "pppoe process");
	if (nvram_matchi("wan_vdsl", 1)) {
		std::string dev = ifname_setting("wan_iface");
		if (!dev.empty()) {
			eval_va("ifconfig", dev, "down");
			eval_va("vconfig", "rem", dev);
		}
	}
	return 0;
}

int stop_pppoe_dual()
{
	unlink("/tmp/ppp/link");
	stop_process("pppd", "pppoe daemon");
	return 0;
}

int stop_pptp()
{
	std::string server = nvram_safe_get("pptp_server_ip");
	if (valid_ipv4(server))
		route_del(nvram_safe_get("wan_ifname"), 0, server, "", "255.255.255.255");
	unlink("/tmp/ppp/link");
	stop_process("pppd", "daemon");
	stop_process("pptp", "daemon");
	stop_process("listen", "activity daemon");
	return 0;
}

int stop_l2tp()
{
	std::string server = nvram_safe_get("l2tp_server_ip");
	if (valid_ipv4(server))
		route_del(nvram_safe_get("wan_ifname"), 0, server, "", "255.255.255.255");
	unlink("/tmp/ppp/link");
	stop_process("pppd", "daemon");
	stop_process("xl2tpd", "daemon");
	stop_process("listen", "connectivity listener");
	return 0;
}

namespace {

// The daemon that keeps a link of the protocol up by itself, when it runs:
// pppd (which dials again while it runs), xl2tpd (which redials its
// tunnel), the heartbeat login client.
const char *link_daemon(const std::string &proto)
{
	if (proto == "pppoe" || proto == "pppoe_dual" || proto == "pptp" || proto == "3g")
		return "pppd";
	if (proto == "l2tp")
		return "xl2tpd";
	if (proto == "heartbeat")
		return "bpalogin";
	return nullptr;
}

}

// redial <seconds>: while the WAN is a link that is not on demand, looks
// every period whether it is up, and when it is down and no daemon is left
// to bring it back, starts the WAN anew.
int redial_main(int argc, char **argv)
{
	long long period = argc > 1 && argv[1] ? number_value(argv[1], 1, 86400).value_or(30) : 30;
	if (daemon(0, 0) < 0) {
		perror("redial");
		return 1;
	}
	for (;;) {
		sleep((unsigned)period);
		const char *keeper = link_daemon(nvram_safe_get("wan_proto"));
		if (!keeper || nvram_matchi("ppp_demand", 1))
			return 0;
		if (check_wan_link(0) || pidof(keeper) > 0)
			continue;
		qv_loginfo("ppp_redial", "the link is down and no %s runs: redialling", keeper);
		eval_va("/sbin/service", "wan_redial", "start");
	}
}
