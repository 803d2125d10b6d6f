// The PPPoE server: pppd's session options, the local CHAP secrets or the
// RADIUS client, the link scripts under /tmp/pppoeserver, then
// pppoe-server; the session list and peer account the link scripts keep
// through the main routines; the PPPoE relay.
//
// The link scripts hand pppd's values to the main routines as arguments,
// quoted; the peer name is the remote's login and is written as data only.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/dns.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "vpn/vpn.h"
#include "wan/wanlib.h"
#include "wireless/wireless.h"

namespace {

// The options, link scripts and RADIUS files live under this directory and are written anew by a
// start. The three record files below sit directly in /tmp, outside it; of these a stop removes
// only the connected list, so a peer's totals outlast a restart.
const char dir[] = "/tmp/pppoeserver";
const char options_path[] = "/tmp/pppoeserver/pppoe-server-options";
const char connected_path[] = "/tmp/pppoe_connected";
const char peer_db[] = "/tmp/pppoe_peer.db";
const char uptime_path[] = "/tmp/pppoe_uptime";
const char records_lock[] = "/tmp/.pppoe_records.lock";

// A key that was never set counts as off, the same as "0", so compression is asked for only after
// somebody has turned it on.
bool unset_or_0(const char *key)
{
	return !nvram_exists(key) || nvram_match(key, "0");
}

bool radius_mode()
{
	return nvram_matchi("pppoeradius_enabled", 1);
}

// A PPP-based WAN has ppp interfaces of its own: the firewall is opened
// per session then.
bool ppp_wan()
{
	return nvram_match("wan_proto", "pppoe") || nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "pppoe_dual");
}

// Returns the setting's text, or "" when it is unset or out of range. Only a bad value is logged.
// Callers treat "" as "leave the option out", or, for values the server cannot do without, as a
// reason not to start.
std::string number_setting(const char *key, long long min, long long max)
{
	std::string v = nvram_safe_get(key);
	if (v.empty() || number_value(v, min, max))
		return v;
	qv_loginfo("pppoe-server", "%s \"%s\" is not a number from %lld to %lld, left out", key, log_safe(v).c_str(),
		   min, max);
	return "";
}

bool backup_server()
{
	std::string b = nvram_safe_get("pppoeserver_authserverip_backup");
	return !b.empty() && b != "0.0.0.0";
}

// One word of pppd's secrets file: quoted (with '\' and '"' escaped) when
// pppd would otherwise read it differently.
std::string secrets_word(std::string_view w)
{
	// A plain word goes out unchanged. An empty word must be quoted or it would vanish from the
	// line and shift the fields after it; a leading '#' would otherwise begin a comment. For
	// example, a"b becomes "a\"b" and an empty word becomes "".
	if (!w.empty() && w.find_first_of("\"'\\") == std::string_view::npos && w[0] != '#')
		return std::string(w);
	std::string q = "\"";
	for (char c : w) {
		if (c == '\\' || c == '"')
			q += '\\';
		q += c;
	}
	return q + "\"";
}

// Writes the options shared by all sessions. A setting that is empty or fails its check leaves its
// line out, so pppd's own default holds for it.
void write_options(conf_file &f)
{
	f.line(unset_or_0("pppoeserver_bsdcomp") ? "nobsdcomp\n" : "bsdcomp 12\n");
	f.line(unset_or_0("pppoeserver_deflate") ? "nodeflate\n" : "deflate 12\n");
	// pppd has neither LZS nor MPPC compression.
	for (const char *key : { "pppoeserver_lzs", "pppoeserver_mppc" })
		if (!unset_or_0(key))
			qv_loginfo("pppoe-server", "%s: pppd has no such compression, left out", key);
	f.line(nvram_matchi("pppoeserver_encryption", 1) ? "require-mppe-128\n" : "nomppe\n");
	// The peer has to log in with MS-CHAPv2, which is also where MPPE gets its keys, so
	// require-mppe-128 above depends on it. The refuse- options concern the other direction: how
	// pppd would identify itself to the peer.
	f.line("auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n");
	struct numbered {
		const char *option, *key;
		long long min, max;
	};
	const numbered sizes[] = { { "mtu", "pppoeserver_mtu", 64, 65535 }, { "mru", "pppoeserver_mru", 64, 65535 } };
	for (const numbered &n : sizes) {
		std::string v = number_setting(n.key, n.min, n.max);
		if (!v.empty())
			f.line("%s %s\n", n.option, v.c_str());
	}
	f.line("default-asyncmap\nnoipdefault\ndefaultroute\nnetmask 255.255.255.255\n"
	       "ip-up-script /tmp/pppoeserver/ip-up.sh\nip-down-script /tmp/pppoeserver/ip-down.sh\nlcp-echo-adaptive\n");
	const numbered echo[] = { { "lcp-echo-interval", "pppoeserver_lcpechoint", 0, 86400 },
				  { "lcp-echo-failure", "pppoeserver_lcpechofail", 0, 1000 } };
	for (const numbered &n : echo) {
		std::string v = number_setting(n.key, n.min, n.max);
		if (!v.empty())
			f.line("%s %s\n", n.option, v.c_str());
	}
	f.line("lcp-echo-adaptive\n");
	std::string idle = number_setting("pppoeserver_idle", 0, 2147483647);
	if (!idle.empty())
		f.line("idle %s\n", idle.c_str());
	// On the LAN bridge a client may hold an address out of the LAN's own subnet; proxyarp makes
	// the router answer ARP for it so that LAN hosts can reach it. ktune lets pppd change the
	// kernel settings this needs, such as IP forwarding.
	f.line(nvram_match("pppoeserver_interface", "br0") ? "proxyarp\nktune\n" : "noktune\n");
	std::string wins = nvram_typed_get("wan_wins", value_kind::ipv4, "pppoe-server");
	if (!wins.empty() && wins != "0.0.0.0")
		f.line("ms-wins %s\n", wins.c_str());
	for (const std::string &dns : get_dns_list(DNS_IPV4))
		f.line("ms-dns %s\n", dns.c_str());
}

// Enabled local accounts "user:password:address:on", blank-separated.
void write_accounts(conf_file &f)
{
	std::string list = nvram_safe_get("pppoeserver_chaps");
	char entry[256];
	for (const char *p = foreach_first(list.c_str(), entry, " ", sizeof entry); p;
	     p = foreach_last(p, entry, " ", sizeof entry)) {
		// An entry with fewer than four fields, or whose last field is not "on", is passed over
		// without a log line.
		auto user = getentrybyidx(entry, 0), pass = getentrybyidx(entry, 1), ip = getentrybyidx(entry, 2),
		     on = getentrybyidx(entry, 3);
		if (!user || !pass || !ip || !on || *on != "on")
			continue;
		// The whole entry is checked, not just the name: a control byte such as a line break in a
		// field could end the secrets line early and begin another. Bytes above 0x7f pass.
		bool printable = true;
		for (unsigned char c : std::string_view(entry))
			printable &= c > ' ' && c != 0x7f;
		// pppd takes a secret that starts with '@' as the name of a file to read the secret from,
		// so such a password could not work as typed.
		if (!printable || user->empty() || pass->empty() || (*pass)[0] == '@' ||
		    (*ip != "0.0.0.0" && !valid_ipv4(*ip))) {
			qv_loginfo("pppoe-server", "account \"%s\" left out: it needs a user, a password not starting with '@' "
						   "and an address",
				   log_safe(*user).c_str());
			continue;
		}
		f.line("%s * %s %s\n", secrets_word(*user).c_str(), secrets_word(*pass).c_str(),
		       *ip == "0.0.0.0" ? "*" : ip->c_str());
	}
}

void write_chap_secrets()
{
	{
		// The inner block ends the file object's life before the join below, so the join does not
		// run while this file is still being written. Mode 0600 because the passwords are in clear
		// text.
		conf_file f(chap_secrets_pppoeserver, 0600);
		if (!f)
			return;
		write_accounts(f);
	}
	join_chap_secrets();
}

// A start or stop runs while no other does: the firewall restarts the
// server from runs of its own.
struct server_guard {
	// Holds the lock for as long as the guard lives. O_CLOEXEC matters here: a flock belongs to
	// the open file, so a daemon started under the guard that inherited the descriptor would keep
	// the lock and block the next start or stop.
	unique_fd fd;
	server_guard() : fd(open("/tmp/.pppoeserver.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
	{
		if (fd.fd >= 0)
			flock(fd.fd, LOCK_EX);
	}
};

// A RADIUS server's address (or host name) and port, "" when either is bad.
std::string radius_server(const char *ip_key, const char *port_key)
{
	std::string ip = nvram_safe_get(ip_key);
	std::string port = nvram_typed_get(port_key, value_kind::port, "pppoe-server");
	if (!(valid_ipv4(ip) || valid_domain(ip)) || port.empty()) {
		qv_loginfo("pppoe-server", "%s or %s is not a RADIUS server, left out", ip_key, port_key);
		return "";
	}
	return ip + ":" + port;
}

void write_radius()
{
	mkdir("/tmp/pppoeserver/radius", 0777);
	chmod("/tmp/pppoeserver/radius", 0777);
	{
		conf_file f("/tmp/pppoeserver/radius/radiusclient.conf");
		if (!f)
			return;
		f.line("auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\nissue\t/etc/issue\n"
		       "servers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
		       "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\nmapfile\t/etc/port-id-map\n"
		       "default_realm\nradius_timeout\t10\nradius_retries\t3\nlogin_local\t/bin/login\n");
		std::string auth = radius_server("pppoeserver_authserverip", "pppoeserver_authserverport");
		std::string acct = radius_server("pppoeserver_authserverip", "pppoeserver_acctserverport");
		// With a backup set, both servers go on one line, the primary first, and the line is
		// written only when both are usable.
		if (backup_server()) {
			std::string auth2 = radius_server("pppoeserver_authserverip_backup", "pppoeserver_authserverport_backup");
			std::string acct2 = radius_server("pppoeserver_authserverip_backup", "pppoeserver_acctserverport_backup");
			if (!auth.empty() && !auth2.empty())
				f.line("authserver %s, %s\n", auth.c_str(), auth2.c_str());
			if (!acct.empty() && !acct2.empty())
				f.line("acctserver %s, %s\n", acct.c_str(), acct2.c_str());
		} else {
			if (!auth.empty())
				f.line("authserver %s\n", auth.c_str());
			if (!acct.empty())
				f.line("acctserver %s\n", acct.c_str());
		}
	}
	// This file holds the shared secrets, hence the tighter mode than the client's configuration.
	conf_file s("/tmp/pppoeserver/radius/servers", 0600);
	// Writes one "host secret" line, the host being the same setting that the authserver and
	// acctserver lines name, so the client can find the secret for the server it talks to.
	auto server_line = [&](const char *ip_key, const char *secret_key) {
		std::string ip = nvram_safe_get(ip_key), secret = nvram_safe_get(secret_key);
		// The secret is the line's second word.
		if (!(valid_ipv4(ip) || valid_domain(ip)) || secret.find_first_of(" \t") != std::string::npos) {
			qv_loginfo("pppoe-server", "%s or %s cannot be a servers line, left out", ip_key, secret_key);
			return;
		}
		s.line("%s %s\n", ip.c_str(), secret.c_str());
	};
	server_line("pppoeserver_authserverip", "pppoeserver_sharedkey");
	if (backup_server())
		server_line("pppoeserver_authserverip_backup", "pppoeserver_sharedkey_backup");
}

void write_scripts()
{
	// The three conditions are read once and fixed into both scripts, so each rule ip-up adds has
	// its matching removal in ip-down. A later change of these settings reaches the scripts only
	// when they are written again.
	bool filter = nvram_match("filter", "on"), ppp = ppp_wan(), radius = radius_mode();
	{
		conf_file f("/tmp/pppoeserver/ip-up.sh", 0700);
		if (!f)
			return;
		f.line("#!/bin/sh\n");
		if (filter)
			f.line("iptables -I INPUT -i $1 -j ACCEPT\n");
		if (ppp)
			f.line("iptables -I FORWARD -i $1 -j ACCEPT\niptables -I FORWARD -o $1 -j ACCEPT\n");
		// pppd passes the interface as $1 and the remote address as $5, and sets PPPD_PID and
		// PEERNAME in the environment. The pid is the key by which ip-down later finds this
		// session's line.
		f.line("addpppoeconnected \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n");
		if (radius)
			f.line("IN=`grep -i RP-Upstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
			       "OUT=`grep -i RP-Downstream-Speed-Limit /var/run/radattr.$1 | awk '{print $2}'`\n"
			       "if [ ! -z $IN ] && [ $IN -gt 0 ]\n"
			       "then tc qdisc del dev $1 ingress\n"
			       "\t tc qdisc add dev $1 handle ffff: ingress\n"
			       "\t tc filter add dev $1 parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 police rate "
			       "\"$IN\"kbit burst \"$IN\"kbit drop flowid :1\n"
			       "fi\n"
			       "if [ ! -z $OUT ] && [ $OUT -gt 0 ]\n"
			       "then\ttc qdisc del root dev $1\n"
			       "\t tc qdisc add dev $1 root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
			       "fi\n");
	}
	{
		conf_file f("/tmp/pppoeserver/ip-down.sh", 0700);
		if (!f)
			return;
		f.line("#!/bin/sh\ndelpppoeconnected \"$PPPD_PID\" \"$PEERNAME\"\n");
		// The peer's old totals (0 without a line) plus this session's.
		f.line("totals=$(cat /tmp/pppoe_peer.db 2>/dev/null | awk 'BEGIN { FS = \"\\t\\t\"; pn = ENVIRON[\"PEERNAME\"] \"\" }\n"
		       "$4 == pn { c = $1; s = $2; r = $3 }\n"
		       "END { printf \"%%.0f %%.0f %%.0f\", c + ENVIRON[\"CONNECT_TIME\"], s + ENVIRON[\"BYTES_SENT\"], "
		       "r + ENVIRON[\"BYTES_RCVD\"] }')\n"
		       "addpppoetime \"$PEERNAME\" $totals\n");
		if (ppp)
			f.line("iptables -D FORWARD -i $1 -j ACCEPT\niptables -D FORWARD -o $1 -j ACCEPT\n");
		if (filter)
			f.line("iptables -D INPUT -i $1 -j ACCEPT\n");
		if (radius)
			f.line("tc qdisc del root dev $1\ntc qdisc del dev $1 ingress\n");
	}
	if (flash_condition())
		mkdir("/jffs/etc", 0700);
	mkdir("/jffs/etc/pppoeserver", 0700);
	// Brings back the totals that a stop saved to flash. The silent form is used because there may
	// be no saved file yet.
	eval_va_silence("/bin/cp", "/jffs/etc/pppoeserver/pppoe_peer.db", "/tmp/");
}

// ---- the records -------------------------------------------------------

// The record files are rewritten whole: one writer at a time.
struct records_guard {
	// The lock is a file of its own because a rewrite renames a new file over the record file, so
	// a lock on the record file itself would stay with the replaced one. Appending needs it too: a
	// line added during a rewrite would be lost at the rename.
	unique_fd fd;
	records_guard() : fd(open(records_lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600))
	{
		if (fd.fd >= 0)
			flock(fd.fd, LOCK_EX);
	}
};

// A value of a record: tabs, line breaks and other control bytes would
// break the fields, so each becomes '_'.
std::string record_field(const char *v)
{
	std::string out(v);
	// The cast keeps bytes above 0x7f, such as those of UTF-8 names, from counting as negative and
	// being replaced. A name a<tab>b is stored as a_b.
	for (char &c : out)
		if ((unsigned char)c < ' ' || c == 0x7f)
			c = '_';
	return out;
}

// The file without the lines for which `drop` holds, through path.tmp.
template <class F> int rewrite_without(const char *path, F drop)
{
	// A file that cannot be opened for reading is treated as empty, so the first call on a missing
	// record file leaves an empty one and succeeds.
	unique_file in(fopen(path, "re"));
	std::string tmp = std::string(path) + ".tmp";
	unique_file out(fopen(tmp.c_str(), "we"));
	if (!out) {
		perror(tmp.c_str());
		return -1;
	}
	if (in) {
		char *line = nullptr;
		size_t cap = 0;
		ssize_t n;
		while ((n = getline(&line, &cap, in.get())) > 0) {
			// `drop` sees the line without its line break, but a kept line is written back byte
			// for byte.
			std::string_view l(line, n);
			if (l.ends_with('\n'))
				l.remove_suffix(1);
			if (!drop(l))
				fwrite(line, 1, n, out.get());
		}
		free(line);
	}
	// Buffered write errors may show only at fclose, so it is checked before the rename; on
	// failure the old file stays as it was. release() gives up ownership so that the stream is not
	// closed twice.
	if (fclose(out.release()) != 0 || rename(tmp.c_str(), path) != 0) {
		perror(path);
		unlink(tmp.c_str());
		return -1;
	}
	return 0;
}

// The line goes out in one write on an O_APPEND descriptor; a short write counts as a failure.
int append_line(const char *path, const std::string &line)
{
	unique_fd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
	if (fd.fd < 0 || write(fd.fd, line.data(), line.size()) != (ssize_t)line.size()) {
		perror(path);
		return -1;
	}
	return 0;
}

// Returns the field with the given index, counted from 0, as a view into the line, valid only as
// long as the line is. With two tabs as separator, field 3 of
// "60<tab><tab>10<tab><tab>20<tab><tab>bob" is "bob". A line with too few separators gives an
// empty view.
std::string_view field(std::string_view line, std::string_view sep, int index)
{
	for (int i = 0; i < index; i++) {
		size_t at = line.find(sep);
		if (at == std::string_view::npos)
			return {};
		line.remove_prefix(at + sep.size());
	}
	return line.substr(0, line.find(sep));
}

} // namespace

// Writes all that pppd will read, opens the firewall, loads the modules and only then launches the
// server, since a client may connect at once and its pppd needs the options, secrets and scripts
// in place.
int start_pppoeserver()
{
	if (!nvram_matchi("pppoeserver_enabled", 1))
		return 0;
	server_guard lock;
	mkdir(dir, 0777);
	chmod(dir, 0777);
	{
		conf_file f(options_path);
		if (!f)
			return 0;
		write_options(f);
		// Local accounts are in the one secrets file pppd reads.
		if (radius_mode())
			f.line("login\nplugin radius.so\nplugin radattr.so\n"
			       "radius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n");
	}
	// The options above and the files here must agree on the mode. In RADIUS mode the secrets are
	// joined again only if there was a local file to remove.
	if (radius_mode()) {
		write_radius();
		// No local account stays in pppd's secrets.
		if (unlink(chap_secrets_pppoeserver) == 0)
			join_chap_secrets();
	} else {
		write_chap_secrets();
	}
	write_scripts();
	// "ppp+" matches every interface whose name begins with ppp, so one pair of rules covers all
	// sessions. On a PPP-based WAN it would match the WAN link as well, which is why the link
	// scripts add rules by exact name there.
	if (!ppp_wan()) {
		eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
		eval_va("/usr/sbin/iptables", "-I", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
	}
	start_pppmodules();

	std::string ifname = nvram_typed_get("pppoeserver_interface", value_kind::ifname, "pppoe-server");
	// The bridge br0 keeps its address under lan_ipaddr; any other interface has a key made from
	// its name, so br1 is looked up as br1_ipaddr.
	std::string local = ifname == "br0" ? nvram_typed_get("lan_ipaddr", value_kind::ipv4, "pppoe-server")
					    : nvram_typed_get(qv_sprintf("%s_ipaddr", ifname.c_str()), value_kind::ipv4, "pppoe-server");
	std::string limit = number_setting("pppoeserver_sessionlimit", 0, 65535);
	std::string count = number_setting("pppoeserver_clcount", 1, 65535);
	std::string pool = nvram_typed_get("pppoeserver_pool", value_kind::ipv4, "pppoe-server");
	// A missing value and one that failed its check both arrive here as "", so this one test
	// covers both.
	if (ifname.empty() || local.empty() || limit.empty() || count.empty() || pool.empty()) {
		qv_loginfo("pppoe-server", "no interface, local address, session limit, client count or pool: not started");
		return 0;
	}
	// -O names the session options: a server that takes them from that
	// fixed path by itself reads the same file.
	log_eval_va("pppoe-server", "-k", "-I", ifname, "-L", local, "-i", "-x", limit, "-N", count, "-R", pool, "-X",
		    "/var/run/pppoeserver.pid", "-O", options_path);
	return 0;
}

int stop_pppoeserver()
{
	server_guard lock;
	// The cleanup below runs only if stop_process reports success; otherwise files and firewall
	// rules are left alone.
	if (!stop_process("pppoe-server", "daemon"))
		return 0;
	for (const char *path : { connected_path, "/tmp/pppoeserver/radius/radiusclient.conf",
				  "/tmp/pppoeserver/radius/servers", "/tmp/pppoeserver/ip-up.sh",
				  "/tmp/pppoeserver/ip-down.sh", options_path })
		unlink(path);
	if (flash_condition()) {
		mkdir("/jffs/etc", 0700);
		mkdir("/jffs/etc/pppoeserver", 0700);
		// /tmp is lost at a reboot, so the peers' totals are copied to flash, where the next start
		// looks for them.
		eval_va_silence("/bin/cp", peer_db, "/jffs/etc/pppoeserver");
	}
	if (!ppp_wan()) {
		// iptables -D removes a rule by its full description, so these arguments must stay the
		// same as those start_pppoeserver inserts.
		eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
		eval_va("/usr/sbin/iptables", "-D", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
	}
	return 0;
}

// addpppoeconnected <pppd pid> <interface> <remote address> <peer name>
int addpppoeconnected_main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: addpppoeconnected <pid> <interface> <remote address> <peer name>\n");
		return -1;
	}
	records_guard lock;
	return append_line(connected_path, record_field(argv[1]) + "\t" + record_field(argv[2]) + "\t" +
						   record_field(argv[3]) + "\t" + record_field(argv[4]) + "\n");
}

// delpppoeconnected <pppd pid> <peer name>
int delpppoeconnected_main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: delpppoeconnected <pid> <peer name>\n");
		return -1;
	}
	// Both values go through the same replacement as when they were stored; otherwise a name with
	// a control byte would never match its own record.
	std::string pid = record_field(argv[1]), peer = record_field(argv[2]);
	records_guard lock;
	rewrite_without(connected_path, [&](std::string_view l) { return field(l, "\t", 0) == pid; });
	// The uptime lines of a peer begin with its name, then a blank or tab.
	return rewrite_without(uptime_path, [&](std::string_view l) {
		// The byte after the name is checked so that removing bob leaves bobby's line. An empty
		// name is a prefix of every line and would clear the file, so it drops nothing.
		return !peer.empty() && l.starts_with(peer) && (l.size() == peer.size() || l[peer.size()] == ' ' ||
								 l[peer.size()] == '\t');
	});
}

// addpppoetime <peer name> <connect seconds> <bytes sent> <bytes received>
int addpppoetime_main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: addpppoetime <peer name> <seconds> <bytes sent> <bytes received>\n");
		return -1;
	}
	for (int i = 2; i < 5; i++) {
		// Awk adds the totals as doubles, which hold every whole number exactly up to 2^53; that
		// is the upper limit here. The check also ensures that only numbers enter the fields.
		if (!number_value(argv[i], 0, 1LL << 53)) {
			fprintf(stderr, "addpppoetime: %s is not a count\n", log_safe(argv[i]).c_str());
			return -1;
		}
	}
	std::string peer = record_field(argv[1]);
	records_guard lock;
	// Replaces the peer's line: the old one is dropped and the new totals appended under one lock,
	// so each name keeps a single line. If the rewrite fails nothing is appended, which avoids a
	// second line for the peer. The name is field 3 here and $4 in ip-down's awk, so the order and
	// the double tabs must stay in step.
	if (rewrite_without(peer_db, [&](std::string_view l) { return field(l, "\t\t", 3) == peer; }) != 0)
		return -1;
	return append_line(peer_db, std::string(argv[2]) + "\t\t" + argv[3] + "\t\t" + argv[4] + "\t\t" + peer + "\n");
}

int start_pppoerelay()
{
	// Stopping comes before the enabled check, so calling this with the relay switched off also
	// ends one that is running.
	stop_pppoerelay();
	if (!nvram_matchi("pppoerelay_enable", 1))
		return 0;
	std::string side = getSTA();
	if (side.empty())
		side = nvram_typed_get("wan_ifname", value_kind::ifname, "pppoe-relay");
	// Checks the name from either source, since the one from getSTA has not been through the typed
	// lookup, and also catches an empty result.
	if (!valid_ifname(side)) {
		qv_loginfo("pppoe-relay", "no WAN interface to relay from: not started");
		return 0;
	}
	// -S names the side where only PPPoE servers are expected and -C the side with only clients,
	// so LAN clients on br0 reach a server beyond the WAN interface.
	log_eval_va("pppoe-relay", "-S", side, "-C", "br0");
	return 0;
}
