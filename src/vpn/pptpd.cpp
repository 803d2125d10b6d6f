// The PPTP server: pppd's options, pptpd's configuration, the RADIUS
// client, the link scripts and the CHAP secrets under /tmp/pptpd, then
// pptpd.
//
// The link scripts keep the connection list and the peer database.  The
// peer name is the remote's: it reaches the records only with every byte
// but letters, digits and "._@+=-" made '_', and is never part of a
// pattern or a command.  Written as given, by design: the CHAP secrets
// ("pptpd_auth", the user's own secrets file) and the user's commands of
// the link scripts ("pptpd_ipdown_script").
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/dns.h"
#include "platform/eval.h"
#include "platform/ifaddr.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "vpn/vpn.h"
#include "wan/wanlib.h"

namespace {

const char options_path[] = "/tmp/pptpd/options.pptpd";
const char conf_path[] = "/tmp/pptpd/pptpd.conf";

std::string ipv4_setting(const char *key)
{
	return nvram_typed_get(key, value_kind::ipv4, "pptpd");
}

// A number pppd or pptpd reads, or "" with a log line.
std::string number_setting(const char *key, long long min, long long max)
{
	std::string v = nvram_safe_get(key);
	if (v.empty() || number_value(v, min, max))
		return v;
	qv_loginfo("pptpd", "%s \"%s\" is not a number from %lld to %lld, left out", key, log_safe(v).c_str(), min, max);
	return "";
}

// pptpd's address lists: "192.168.0.1", "192.168.0.234-238,192.168.0.245".
std::string range_setting(const char *key)
{
	std::string v = nvram_safe_get(key);
	bool ok = !v.empty() && v.find_first_not_of("0123456789.,-") == std::string::npos && v[0] != '-';
	if (ok || v.empty())
		return v;
	qv_loginfo("pptpd", "%s \"%s\" is not a list of addresses, left out", key, log_safe(v).c_str());
	return "";
}

// A RADIUS server: an address or a host name.
std::string server_setting(const char *key)
{
	std::string v = nvram_safe_get(key);
	if (valid_ipv4(v) || valid_domain(v))
		return v;
	qv_loginfo("pptpd", "%s \"%s\" is no address or host name, left out", key, log_safe(v).c_str());
	return "";
}

void write_options()
{
	conf_file f(options_path);
	if (!f)
		return;
	if (nvram_matchi("pptpd_radius", 1))
		f.line("plugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pptpd/radius/radiusclient.conf\n");
	f.line("lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
	       "require-mschap-v2\n");
	// pppd's spelling: stateless MPPE is its default and taken when the
	// peer asks, forced it is 128 bits; it has no MPPC; the secrets are
	// in the one file it reads (join_chap_secrets).
	if (nvram_matchi("pptpd_forcemppe", 1))
		f.line("require-mppe-128\n");
	f.line("debug\nlogfd 2\nchapms-strip-domain\nip-up-script /tmp/pptpd/ip-up\n"
	       "ip-down-script /tmp/pptpd/ip-down\nproxyarp\nipcp-accept-local\nipcp-accept-remote\nlcp-echo-failure 15\n"
	       "lcp-echo-interval 4\nlcp-echo-adaptive\n");
	std::string mtu = number_setting("pptpd_mtu", 64, 65535), mru = number_setting("pptpd_mru", 64, 65535);
	if (!mtu.empty())
		f.line("mtu %s\n", mtu.c_str());
	if (!mru.empty())
		f.line("mru %s\n", mru.c_str());
	std::string wins = ipv4_setting("wan_wins");
	if (!wins.empty() && wins != "0.0.0.0")
		f.line("ms-wins %s\n", wins.c_str());
	for (const char *key : { "pptpd_wins1", "pptpd_wins2" }) {
		std::string w = ipv4_setting(key);
		if (!w.empty())
			f.line("ms-wins %s\n", w.c_str());
	}
	if (nvram_matchi("dnsmasq_enable", 1)) {
		std::string lan = ipv4_setting("lan_ipaddr");
		if (!lan.empty())
			f.line("ms-dns %s\n", lan.c_str());
	} else {
		for (const std::string &dns : get_dns_list(DNS_IPV4))
			f.line("ms-dns %s\n", dns.c_str());
	}
	for (const char *key : { "pptpd_dns1", "pptpd_dns2" }) {
		std::string d = ipv4_setting(key);
		if (!d.empty())
			f.line("ms-dns %s\n", d.c_str());
	}
	if (nvram_matchi("ipv6_enable", 1))
		f.line("+ipv6\n");
}

void write_radius()
{
	if (!nvram_matchi("pptpd_radius", 1) || !nvram_exists("pptpd_radserver") || !nvram_exists("pptpd_radpass"))
		return;
	std::string server = server_setting("pptpd_radserver");
	std::string secret = nvram_safe_get("pptpd_radpass");
	mkdir("/tmp/pptpd/radius", 0744);
	chmod("/tmp/pptpd/radius", 0744);
	conf_file f("/tmp/pptpd/radius/radiusclient.conf");
	if (!f)
		return;
	f.line("auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\nnologin /etc/nologin\n"
	       "servers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\nseqfile /var/run/radius.seq\n"
	       "mapfile /etc/port-id-map\nradius_retries 3\n");
	std::string port = nvram_exists("pptpd_radport") ? nvram_typed_get("pptpd_radport", value_kind::port, "pptpd")
							 : "radius";
	if (!server.empty() && !port.empty())
		f.line("authserver %s:%s\n", server.c_str(), port.c_str());
	if (nvram_exists("pptpd_acctport")) {
		std::string acct = nvram_typed_get("pptpd_acctport", value_kind::port, "pptpd");
		if (!server.empty() && !acct.empty())
			f.line("acctserver %s:%s\n", server.c_str(), acct.c_str());
	}
	conf_file s("/tmp/pptpd/radius/servers", 0600);
	// The secret is the line's second word: it cannot hold a blank.
	if (server.empty() || secret.find_first_of(" \t") != std::string::npos)
		qv_loginfo("pptpd", "pptpd_radpass holds a blank or the server is not set: no RADIUS server written");
	else
		s.line("%s\t%s\n", server.c_str(), secret.c_str());
}

void write_pptpd_conf()
{
	conf_file f(conf_path);
	if (!f)
		return;
	if (nvram_matchi("pptpd_bcrelay", 1)) {
		std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, "pptpd");
		if (!lan.empty())
			f.line("bcrelay %s\n", lan.c_str());
	}
	std::string conn = number_setting("pptpd_conn", 1, 1000);
	if (!conn.empty())
		f.line("connections %s\n", conn.c_str());
	std::string lip = range_setting("pptpd_lip"), rip = range_setting("pptpd_rip");
	if (!lip.empty())
		f.line("localip %s\n", lip.c_str());
	if (!rip.empty())
		f.line("remoteip %s\n", rip.c_str());
}

// The remote's peer name as the records hold it.
void write_peer(conf_file &f)
{
	f.line("peer=$(printf '%%s' \"$PEERNAME\" | tr -c 'A-Za-z0-9._@+=-' '_')\n");
}

void write_radius_limits(conf_file &f)
{
	f.line(
	"IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
	"OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
	"if [ ! -z $IN ] && [ $IN -gt 0 ]\n"
	"then\ttc qdisc del root dev $1\n"
	"\t tc qdisc add dev $1 handle ffff: ingress\n"
	"\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate \"$IN\"kbit "
	"burst \"$IN\"kbit drop flowid :1\n"
	"fi\n"
	"if [ ! -z $OUT ] && [ $OUT -gt 0 ]\n"
	"then tc qdisc del dev $1 ingress\n"
	"\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
	"fi\n");
}

void write_link_scripts(const std::string &bcast)
{
	std::string user = nvram_safe_get("pptpd_ipdown_script");
	bool radius = nvram_matchi("pptpd_radius", 1);
	{
		conf_file f("/tmp/pptpd/ip-up", 0744);
		if (!f)
			return;
		f.line("#!/bin/sh\nstartservice set_routes -f\n");
		write_peer(f);
		f.line("echo \"$PPPD_PID $1 $5 $6 $peer\" >> /tmp/pptp_connected\n"
		       "iptables -I INPUT -i $1 -j ACCEPT\niptables -I FORWARD -i $1 -j ACCEPT\n");
		if (!bcast.empty())
			f.line("iptables -t nat -I PREROUTING -i $1 -p udp -m udp --sport 9 -j DNAT --to-destination %s\n",
			       bcast.c_str());
		// The user's own commands, as given.
		f.raw(user);
		f.raw("\n");
		if (radius)
			write_radius_limits(f);
	}
	conf_file f("/tmp/pptpd/ip-down", 0744);
	if (!f)
		return;
	f.line("#!/bin/sh\nsed -i \"/^$PPPD_PID /d\" /tmp/pptp_connected\n[ -e /tmp/pptp_peer.db ] || touch /tmp/pptp_peer.db\n");
	write_peer(f);
	// The peer's totals: connect seconds, KiB sent, KiB received.
	f.line("awk -v pn=\"$peer\" -v t=\"${CONNECT_TIME:-0}\" -v s=\"${BYTES_SENT:-0}\" -v r=\"${BYTES_RCVD:-0}\" '\n"
	       "$1 == pn { c = $2; ks = $3; kr = $4; next }\n"
	       "{ print }\n"
	       "END { printf \"%%s %%d %%d %%d\\n\", pn, t + c, int(s / 1024) + ks, int(r / 1024) + kr }\n"
	       "' /tmp/pptp_peer.db > /tmp/pptp_peer.db.$$ && mv -f /tmp/pptp_peer.db.$$ /tmp/pptp_peer.db\n");
	f.line("iptables -D INPUT -i $1 -j ACCEPT\niptables -D FORWARD -i $1 -j ACCEPT\n");
	if (!bcast.empty())
		f.line("iptables -t nat -D PREROUTING -i $1 -p udp -m udp --sport 9 -j DNAT --to-destination %s\n",
		       bcast.c_str());
	f.raw(user);
	f.raw("\n");
	if (radius)
		f.line("tc qdisc del root dev $1\ntc qdisc del ingress dev $1\n");
}

void write_chap_secrets()
{
	{
		conf_file f(chap_secrets_pptpd, 0600);
		std::string secrets = nvram_safe_get("pptpd_auth");
		// The user's own secrets file, as given.
		if (!secrets.empty()) {
			f.raw(secrets);
			f.raw("\n");
		}
	}
	join_chap_secrets();
}

} // namespace

int start_pptpd()
{
	if (!nvram_matchi("pptpd_enable", 1))
		return 0;
	stop_pptpd();
	bool flash = flash_condition();
	insmod("gre pptp");
	mkdir("/jffs/etc", 0700);
	mkdir("/jffs/etc/pptpd", 0700);
	if (flash)
		eval_va_silence("/bin/cp", "/jffs/etc/pptpd/pptp_peer.db", "/tmp/");

	mkdir("/tmp/pptpd", 0744);
	chmod("/tmp/pptpd", 0744);
	write_options();
	write_radius();
	write_pptpd_conf();
	std::string bcast = get_broadcast(nvram_safe_get("lan_ipaddr").substr(0, 31), nvram_safe_get("lan_netmask"));
	write_link_scripts(bcast);
	write_chap_secrets();
	start_pppmodules();
	log_eval_va("pptpd", "-c", conf_path, "-o", options_path);
	return 0;
}

int stop_pptpd()
{
	stop_process("pptpd", "pptp server");
	stop_process("bcrelay", "pptp broadcast relay");
	unlink("/tmp/pptp_connected");
	if (flash_condition())
		eval_va_silence("/bin/cp", "/tmp/pptp_peer.db", "/jffs/etc/pptpd/");
	qv_loginfo("pptpd", "daemon successfully stopped");
	return 0;
}

// pptpd start|stop|restart
int pptpd_main(int argc, char **argv)
{
	const char *what = argc > 1 ? argv[1] : "";
	if (strstr(what, "start")) {
		start_pptpd();
		return 0;
	}
	if (strstr(what, "stop")) {
		stop_pptpd();
		return 0;
	}
	fprintf(stderr, "usage: poptop [start|stop|restart]\n");
	return 22;
}
