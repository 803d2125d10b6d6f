// The heartbeat login: bpalogin logs in to the ISP's login server once the
// DHCP client has configured the WAN, and reports the login and the logout
// through hb_connect and hb_disconnect.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/utils.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "wan/wan.h"

namespace {

constexpr const char *bpalogin_conf = "/tmp/bpalogin.conf";

// The provider's regional login domains; their login server is the host
// login_label of the domain.
const char *const login_domains[] = { "nsw.bigpond.net.au", "vic.bigpond.net.au", "qld.bigpond.net.au",
				      "sa.bigpond.net.au", "wa.bigpond.net.au" };
constexpr const char *login_label = "sm-server";

__attribute__((format(printf, 2, 3))) void hb_log(int priority, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = qv_vsprintf(fmt, ap);
	va_end(ap);
	log_sink(priority, "heartbeat", line.c_str());
}

bool login_domain(const std::string &domain)
{
	for (const char *d : login_domains)
		if (domain == d)
			return true;
	return false;
}

// bpalogin reads a value up to the first blank: a login with a blank or a
// control byte cannot be written for it.
bool bpalogin_word(const std::string &value)
{
	for (unsigned char c : value)
		if (c <= 0x20 || c == 0x7f)
			return false;
	return true;
}

struct login_server {
	std::string server;	// at most 19 bytes
	std::string domain;	// at most 79 bytes; "" for none
};

login_server choose_server()
{
	std::string ip = nvram_safe_get("hb_server_ip");
	std::string domain = nvram_safe_get("wan_get_domain");
	if (!ip.empty() && ip != "0.0.0.0") {
		if (valid_ipv4(ip) || valid_domain(ip))
			return { ip.substr(0, 19), "" };
		qv_loginfo("heartbeat", "hb_server_ip \"%s\" is no host, left out", log_safe(ip).c_str());
	}
	if (login_domain(domain))
		return { login_label, domain.substr(0, 79) };
	hb_log(LOG_ERR, "Can't find HB server from domain! Use gateway.");
	return { nvram_typed_get("wan_gateway", value_kind::ipv4, "heartbeat").substr(0, 19), "" };
}

bool write_bpalogin_conf(const login_server &s)
{
	std::string user = nvram_safe_get("ppp_username"), passwd = nvram_safe_get("ppp_passwd");
	if (!bpalogin_word(user) || !bpalogin_word(passwd)) {
		qv_loginfo("heartbeat", "the login holds a blank or a control byte: bpalogin cannot read it");
		return false;
	}
	// The password is in it: the owner's only.
	conf_file f(bpalogin_conf, 0600);
	if (!f) {
		hb_log(LOG_ERR, "Can't write %s", bpalogin_conf);
		return false;
	}
	f.line("username %s\npassword %s\nauthserver %s\n", user.c_str(), passwd.c_str(), s.server.c_str());
	if (!s.domain.empty())
		f.line("authdomain %s\n", s.domain.c_str());
	f.line("localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval 420\n"
	       "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
	return true;
}

} // namespace

void start_heartbeat(int redial)
{
	if (!nvram_match("wan_proto", "heartbeat"))
		return;
	hb_log(LOG_DEBUG, "hb_server_ip[%s] wan_get_domain[%s]", log_safe(nvram_safe_get("hb_server_ip")).c_str(),
	       log_safe(nvram_safe_get("wan_get_domain")).c_str());
	login_server s = choose_server();
	std::string name = qv_sprintf("%s%s%s", s.server.c_str(), s.domain.empty() ? "" : ".", s.domain.c_str());
	nvram_set("hb_server_name", name.substr(0, 253));
	hb_log(LOG_INFO, "Connecting to HB server [%s]", name.c_str());
	if (s.server.empty() || !write_bpalogin_conf(s))
		return;
	mkdir("/tmp/ppp", 0777);
	if (f_exists("/tmp/hb_connect_success"))
		log_eval_va("bpalogin", "-c", bpalogin_conf, "-t");
	else
		log_eval_va("bpalogin", "-c", bpalogin_conf);
	if (!nvram_matchi("ppp_demand", 1) && redial == 0)
		start_redial();
}

// hb_connect <port> <marker text> <server address>: bpalogin logged in.
int hb_connect_main(int argc, char **argv)
{
	const char *port = argc > 1 && argv[1] ? argv[1] : "";
	const char *marker = argc > 2 && argv[2] ? argv[2] : "";
	const char *server = argc > 3 && argv[3] ? argv[3] : "";
	hb_log(LOG_INFO, "The user has been logged in successfully");
	mkdir("/tmp/ppp", 0777);
	if (int err = mark_ppp_link(marker))
		return err;
	std::string face = safe_get_wan_face();
	wan_done(face);
	// The login server's heartbeats come in on the WAN.
	std::string ip = nvram_safe_get("wan_ipaddr");
	if (valid_ifname(face) && valid_ipv4(server) && valid_ipv4(ip) && valid_port(port))
		eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", server, "-d", ip, "--dport", port, "-j",
			"ACCEPT");
	else
		qv_loginfo("heartbeat", "server \"%s\" port \"%s\": no rule for its heartbeats", log_safe(server).c_str(),
			   log_safe(port).c_str());
	return 1;
}

// hb_disconnect <1 when the client logs in again at once>: bpalogin logged
// out.
int hb_disconnect_main(int argc, char **argv)
{
	hb_log(LOG_INFO, "The user has been logged out");
	if (!(argc > 1 && argv[1] && !strcmp(argv[1], "1")))
		stop_wan();
	return unlink("/tmp/ppp/link");
}
