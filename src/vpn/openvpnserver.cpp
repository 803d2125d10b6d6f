// The OpenVPN server: /tmp/openvpn from the settings, then openvpn under
// the name "openvpnserver".
//
// Values from the settings go into openvpn's option lines and into the
// shell scripts the daemon runs, so each is checked for its kind first and
// left out with a log line when it is not.  Key material must be PEM of its
// kind, or the server stays off.  Written as given, by design: the user's
// own option block ("openvpn_config"), the default client configuration
// ("openvpn_ccddef") and the connect/disconnect commands ("openvpn_clcon",
// "openvpn_cldiscon").
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conffile.h"
#include "platform/config.h"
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

const char dir[] = "/tmp/openvpn";
const char fw_script[] = "/tmp/openvpnsrv_fw.sh";
const char auth_file[] = "/tmp/openvpn/openvpn-auth";
const char auth_script[] = "/tmp/openvpn/quickAuth.sh";

// `labels` lists the PEM kinds accepted for the setting, and is empty for the PKCS#12 file, which
// is not PEM. The start writes these rows and the stop unlinks them, so a file added to the table
// is handled at both ends.
struct key_file {
	const char *path, *key;
	std::initializer_list<std::string_view> labels;
	bool secret;
};

const key_file key_files[] = {
	{ "/tmp/openvpn/dh.pem", "openvpn_dh", { "DH PARAMETERS" }, false },
	{ "/tmp/openvpn/ca.crt", "openvpn_ca", { "CERTIFICATE" }, false },
	{ "/tmp/openvpn/cert.pem", "openvpn_crt", { "CERTIFICATE" }, false },
	{ "/tmp/openvpn/ca.crl", "openvpn_crl", { "X509 CRL" }, false },
	{ "/tmp/openvpn/key.pem", "openvpn_key", { "PRIVATE KEY" }, true },
	{ "/tmp/openvpn/ta.key", "openvpn_tlsauth", { "OpenVPN Static key V1", "OpenVPN tls-crypt-v2 server key" }, true },
	{ "/tmp/openvpn/cert.p12", "openvpn_pkcs12", {}, true },
	{ "/tmp/openvpn/static.key", "openvpn_static", { "OpenVPN Static key V1" }, true },
};

bool set(const char *key)
{
	return !nvram_safe_get(key).empty();
}

// Guards the uses of the IPv6 pool, so that option lines and scripts agree: a pool must be set and
// IPv6 itself be on.
bool ipv6_pool()
{
	return set("openvpn_v6netmask") && nvram_matchi("ipv6_enable", 1);
}

// How many user/password pairs the check uses: 0 when it is off.
long long userpass_count()
{
	// The option lines and start_openvpnserver both ask this, so the verify script is written
	// whenever the config names it. "5" gives 5; "1001" or plain text is logged and gives 0.
	if (!nvram_matchi("openvpn_enuserpass", 1))
		return 0;
	std::string n = nvram_safe_get("openvpn_userpassnum");
	if (auto count = number_value(n, 0, 1000))
		return *count;
	qv_loginfo("openvpn", "openvpn_userpassnum \"%s\" is not a count: no user/password check", log_safe(n).c_str());
	return 0;
}

void make_dir(const char *path, mode_t mode)
{
	// mkdir's mode is cut by the umask and does nothing for a directory that exists, so chmod sets
	// the mode in both cases.
	mkdir(path, mode);
	chmod(path, mode);
}

// The user's own text, as the whole of a file.
bool write_block(const char *path, const char *head, const char *key, mode_t mode)
{
	conf_file f(path, mode);
	if (!f)
		return false;
	f.raw(head);
	f.raw(nvram_safe_get(key));
	// With a head the file is a script and gets a closing newline; with "" the setting's text is
	// the whole content, nothing added.
	f.raw(*head ? "\n" : "");
	return true;
}

void write_key_lines(conf_file &f)
{
	// The DH file is named only in mode 0. Mode 1 writes "dh none" with a curve in
	// write_server_options, and the two must not meet in one config.
	bool dh = set("openvpn_dh") && nvram_matchi("openvpn_dh_btn", 0);
	if (nvram_matchi("openvpn_tls_btn", 2) && set("openvpn_static")) {
		f.line("secret /tmp/openvpn/static.key\n");
	} else if (nvram_matchi("openvpn_pkcs", 1) && set("openvpn_pkcs12")) {
		// A PKCS#12 bundle carries CA, certificate and key but no DH parameters, so those keep
		// their own line.
		if (dh)
			f.line("dh /tmp/openvpn/dh.pem\n");
		f.line("pkcs12 /tmp/openvpn/cert.p12\n");
	} else {
		if (dh)
			f.line("dh /tmp/openvpn/dh.pem\n");
		if (set("openvpn_ca"))
			f.line("ca /tmp/openvpn/ca.crt\n");
		if (set("openvpn_crt"))
			f.line("cert /tmp/openvpn/cert.pem\n");
		if (set("openvpn_key"))
			f.line("key /tmp/openvpn/key.pem\n");
	}
}

void write_redirect(conf_file &f)
{
	if (nvram_matchi("openvpn_redirgate", 1)) {
		f.line(ipv6_pool() ? "push \"redirect-gateway ipv6 def1\"\n" : "push \"redirect-gateway def1\"\n");
	} else if (nvram_matchi("openvpn_redirgate", 2)) {
		std::string ip = nvram_typed_get("lan_ipaddr", value_kind::ipv4, "openvpn");
		std::string mask = nvram_typed_get("lan_netmask", value_kind::netmask, "openvpn");
		size_t dot = ip.rfind('.');
		if (dot != std::string::npos && !mask.empty())
			f.line("push \"route %s.0 %s vpn_gateway\"\n", ip.substr(0, dot).c_str(), mask.c_str());
	}
}

void write_layout(conf_file &f)
{
	std::string tuntap = nvram_safe_get("openvpn_tuntap");
	// Only "tun" is routed. Other values end in one of the tap2 branches, which agrees with
	// get_script_values, where all but "tun" counts as tap.
	if (tuntap == "tun") {
		std::string net = nvram_typed_get("openvpn_net", value_kind::ipv4, "openvpn");
		std::string mask = nvram_typed_get("openvpn_tunmask", value_kind::netmask, "openvpn");
		if (!net.empty() && !mask.empty())
			f.line("server %s %s\n", net.c_str(), mask.c_str());
		f.line("dev tun2\n");
		if (ipv6_pool()) {
			std::string pool = nvram_typed_get("openvpn_v6netmask", value_kind::ipv6_prefix, "openvpn");
			if (!pool.empty())
				f.line("server-ipv6 %s\n", pool.c_str());
		}
	} else if (tuntap == "tap" && nvram_matchi("openvpn_proxy", 0)) {
		std::string gw = nvram_typed_get("openvpn_gateway", value_kind::ipv4, "openvpn");
		std::string mask = nvram_typed_get("openvpn_mask", value_kind::netmask, "openvpn");
		std::string first = nvram_typed_get("openvpn_startip", value_kind::ipv4, "openvpn");
		std::string last = nvram_typed_get("openvpn_endip", value_kind::ipv4, "openvpn");
		if (!gw.empty() && !mask.empty() && !first.empty() && !last.empty())
			f.line("server-bridge %s %s %s %s\n", gw.c_str(), mask.c_str(), first.c_str(), last.c_str());
		f.line("dev tap2\n");
	} else if (tuntap == "tap" && nvram_matchi("openvpn_proxy", 1) && nvram_matchi("openvpn_redirgate", 1)) {
		// Both remaining forms leave the addresses to the LAN's DHCP server. The bare one also has
		// clients take their gateway from it, while "nogw" pushes no gateway.
		f.line("server-bridge\ndev tap2\n");
	} else {
		f.line("server-bridge nogw\ndev tap2\n");
	}
}

void write_tls_key_line(conf_file &f)
{
	if (!set("openvpn_tlsauth"))
		return;
	if (nvram_matchi("openvpn_tls_btn", 1))
		f.line("tls-crypt /tmp/openvpn/ta.key\n");
	else if (nvram_matchi("openvpn_tls_btn", 4))
		f.line("tls-crypt-v2 /tmp/openvpn/ta.key\n");
	else if (nvram_matchi("openvpn_tls_btn", 0))
		f.line("tls-auth /tmp/openvpn/ta.key 0\n");
}

// The options generated from the settings ("openvpn_switch" 1).
void write_server_options(conf_file &f, bool flash)
{
	f.line("keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\nmanagement 127.0.0.1 14\n"
	       "management-log-cache 100\ntopology subnet\nscript-security 2\n");
	std::string port = nvram_typed_get("openvpn_port", value_kind::port, "openvpn");
	if (!port.empty())
		f.line("port %s\n", port.c_str());
	std::string proto = nvram_safe_get("openvpn_proto");
	if (openvpn_proto(proto))
		f.line("proto %s\n", proto.c_str());
	else if (!proto.empty())
		qv_loginfo("openvpn", "openvpn_proto \"%s\" is no protocol, left out", log_safe(proto).c_str());
	bool udp = openvpn_udp(proto);

	std::string auth = openvpn_word("openvpn_auth");
	if (!auth.empty())
		f.line("auth %s\n", auth.c_str());
	std::string cipher = openvpn_word("openvpn_cipher");
	if (!cipher.empty())
		f.line("cipher %s\n", cipher.c_str());
	write_data_ciphers(f, "openvpn");
	f.line("client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n");
	// Must name the directory in which start_openvpnserver puts DEFAULT, chosen there by the same
	// flag.
	f.line(flash ? "client-config-dir /jffs/etc/openvpn/ccd\n" : "client-config-dir /tmp/openvpn/ccd\n");
	std::string scramble = openvpn_word("openvpn_scramble");
	if (!scramble.empty() && scramble != "off")
		f.line("disable-dco\nscramble %s\n", scramble.c_str());
	write_compression(f, "openvpn");
	if (!nvram_match("openvpn_auth", "none"))
		f.line("tls-server\n");
	if (nvram_matchi("openvpn_dupcn", 1))
		f.line("duplicate-cn\n");
	// A kept address is tied to a common name, so the file makes sense only when names are unique
	// and the daemon assigns the addresses itself ("openvpn_proxy" 0).
	if (nvram_matchi("openvpn_dupcn", 0) && nvram_matchi("openvpn_proxy", 0))
		f.line("ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n");
	if (nvram_matchi("openvpn_cl2cl", 1))
		f.line("client-to-client\n");
	write_redirect(f);
	std::string tlscip = openvpn_word("openvpn_tlscip");
	if (!tlscip.empty() && tlscip != "0")
		f.line("tls-cipher %s\n", tlscip.c_str());
	f.line(udp ? "fast-io\n" : "tcp-nodelay\n");
	write_mtu(f, "openvpn", udp);
	write_layout(f);
	write_tls_key_line(f);
	if (nvram_matchi("openvpn_dh_btn", 1))
		f.line("dh none\necdh-curve secp384r1\n");
	f.line("route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n");
	if (set("openvpn_crl"))
		f.line("crl-verify /tmp/openvpn/ca.crl\n");
	if (nvram_matchi("wshaper_enable", 1))
		f.line("passtos\n");
	// Passing a password through the environment takes script-security 3, which replaces the 2
	// written above. The certificate becomes optional, so the user name serves as the common name
	// by which a client's ccd file is found.
	if (userpass_count())
		f.line("script-security 3\nusername-as-common-name\nverify-client-cert optional\n"
		       "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env\n");
}

bool write_config(bool flash)
{
	conf_file f("/tmp/openvpn/openvpn.conf", 0600);
	if (!f)
		return false;
	f.set_line_max(OPENVPN_LINE_MAX);
	write_key_lines(f);
	// Key lines and the user's block are written in either case; with the switch off, the user's
	// block has to bring all other options.
	if (nvram_matchi("openvpn_switch", 1))
		write_server_options(f, flash);
	// The user's own openvpn options, as given.
	f.raw(nvram_safe_get("openvpn_config"));
	f.raw("\n");
	return true;
}

// "user=password" pairs, blank-separated; a user or password that a line
// of the file could not hold as such is left out.
void write_userpass(long long count)
{
	conf_file f(auth_file, 0600);
	if (!f) {
		qv_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", auth_file);
		return;
	}
	std::string list = nvram_safe_get("openvpn_userpass");
	char item[512];
	long long n = 0;
	// n goes up for left-out pairs too. With count 2, "u1=a u2= u3=b" stores u1, logs pair 2 and
	// ends before u3.
	for (const char *p = foreach_first(list.c_str(), item, " ", sizeof item); p && n < count;
	     p = foreach_last(p, item, " ", sizeof item), n++) {
		std::string_view pair(item);
		// The first '=' splits, so "u1=a=b" has the password "a=b"; a user name cannot hold one.
		size_t eq = pair.find('=');
		std::string user(pair.substr(0, eq)), pass(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
		bool printable = true;
		// The unsigned type lets UTF-8 bytes from 0x80 up count as printable; as signed chars they
		// would be negative and refused. Blanks and control characters are refused because the
		// file keeps one pair per line, split at the first blank.
		for (unsigned char c : pair)
			printable &= c > ' ' && c != 0x7f;
		if (user.empty() || pass.empty() || !printable) {
			qv_loginfo("openvpn", "user/password pair %lld left out: it needs a user, '=' and a password", n + 1);
			continue;
		}
		f.line("%s", user.c_str());
		f.line(" %s\n", pass.c_str());
	}
}

// The client's user name and password reach the check in the environment
// and are compared as text: never a pattern, a command or an option.
const char quick_auth[] =
	"#!/bin/sh\n"
	"exec awk 'BEGIN {\n"
	"\tu = ENVIRON[\"username\"] \"\"; p = ENVIRON[\"password\"] \"\"; ok = 0\n"
	"\twhile ((getline line < \"/tmp/openvpn/openvpn-auth\") > 0) {\n"
	"\t\ti = index(line, \" \")\n"
	"\t\tif (i > 1 && substr(line, 1, i - 1) == u) {\n"
	"\t\t\tstored = substr(line, i + 1) \"\"\n"
	"\t\t\tok = stored != \"\" && stored == p\n"
	"\t\t\tbreak\n"
	"\t\t}\n"
	"\t}\n"
	"\texit ok ? 0 : 1\n"
	"}'\n";

// The script exits 0 to let the client in. The first line with the user's name decides; no match,
// or no file, gives 1. The empty strings joined on in awk force a text comparison: without them
// "10" and "1e1" could compare equal as numbers.
void write_auth_script()
{
	conf_file f(auth_script, 0700);
	if (!f) {
		qv_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ", auth_script);
		return;
	}
	f.raw(quick_auth);
}

// What the scripts put into rules, checked once here.
struct script_values {
	bool tap;
	std::string net;	// "10.8.0.0/255.255.255.0", "" when not set right
	std::string v6pool;	// "" without an IPv6 pool
	std::string wanface;
};

// The values are taken once and given to both scripts, so that each delete in route-down.sh spells
// the pool and the WAN face as route-up.sh did when adding.
script_values get_script_values()
{
	script_values v;
	v.tap = !nvram_match("openvpn_tuntap", "tun");
	std::string net = nvram_typed_get("openvpn_net", value_kind::ipv4, "openvpn");
	std::string mask = nvram_typed_get("openvpn_tunmask", value_kind::netmask, "openvpn");
	if (!net.empty() && !mask.empty())
		v.net = net + "/" + mask;
	if (ipv6_pool())
		v.v6pool = nvram_typed_get("openvpn_v6netmask", value_kind::ipv6_prefix, "openvpn");
	v.wanface = safe_get_wan_face();
	if (!valid_ifname(v.wanface))
		v.wanface.clear();
	return v;
}

// %c takes 'D' or 'I', so a delete has the same text as its insert; $dev is left for the shell to
// fill in.
const char ebt_multicast[] = "ebtables -t nat -%c POSTROUTING -o $dev --pkttype-type multicast -j DROP\n";
const char ebt_dhcp_in[] =
	"ebtables -t nat -%c PREROUTING -i $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n";
const char ebt_dhcp_out[] =
	"ebtables -t nat -%c POSTROUTING -o $dev -p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP\n";

// The NAT of the tunnel's pool (IPv4 or IPv6) towards the WAN ("-o <wan>"
// last) or the LAN bridges ("-o br+" first).
void write_nat(conf_file &f, const script_values &v, bool v6, bool lan, char op, bool quiet)
{
	// No pool, or no WAN face for a WAN rule, means no line at all, as the command would lack an
	// argument. In the LAN form br+ matches every interface whose name starts with "br".
	const std::string &pool = v6 ? v.v6pool : v.net;
	if (pool.empty() || (!lan && v.wanface.empty()))
		return;
	const char *prog = v6 ? "ip6tables" : "iptables", *tail = quiet ? " >/dev/null 2>&1" : "";
	if (lan)
		f.line("%s -t nat -%c POSTROUTING -o br+ -s %s -j MASQUERADE%s\n", prog, op, pool.c_str(), tail);
	else
		f.line("%s -t nat -%c POSTROUTING -s %s -o %s -j MASQUERADE%s\n", prog, op, pool.c_str(), v.wanface.c_str(),
		       tail);
}

bool write_route_up(const script_values &v)
{
	conf_file f("/tmp/openvpn/route-up.sh", 0700);
	if (!f)
		return false;
	// Meant for the layout where the daemon assigns addresses itself; in the other bridge modes
	// clients need the LAN's DHCP answers.
	bool dhcp_block = nvram_matchi("openvpn_dhcpbl", 1) && v.tap && nvram_matchi("openvpn_proxy", 0);
	f.line("#!/bin/sh\n");
	if (v.tap)
		f.line("brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n");
	if (nvram_matchi("wshaper_enable", 1))
		f.line("startservice set_routes -f\nrestart firewall\nsleep 5\n");
	if (!v.tap)
		f.line("nvram set dnsmasq_addifvpn=$dev\nservice dnsmasq restart\n");
	// Unquoted: $dev and the addresses are openvpn's, filled in now.
	f.line("cat << EOF > /tmp/openvpnsrv_fw.sh\n#!/bin/sh\n");
	if (nvram_matchi("openvpn_blockmulticast", 1) && v.tap) {
		f.line("insmod ebtables\ninsmod ebtable_filter\ninsmod ebtable_nat\ninsmod ebt_pkttype\n");
		f.line(ebt_multicast, 'D');
		f.line(ebt_multicast, 'I');
	}
	if (dhcp_block) {
		f.line("insmod ebtables\ninsmod ebt_ip\ninsmod ebtable_filter\ninsmod ebtable_nat\n");
		// Ports 67:68 as both source and destination cover requests and replies, and the two rules
		// cover both directions of the tap device.
		f.line(ebt_dhcp_in, 'D');
		f.line(ebt_dhcp_out, 'D');
		f.line(ebt_dhcp_in, 'I');
		f.line(ebt_dhcp_out, 'I');
	}
	// The sense differs from "openvpncl_fw", where 0 adds ACCEPT rules: here 1 adds DROP rules for
	// connections opened from the tunnel, to the router and through it.
	if (nvram_default_matchi("openvpn_fw", 1, 0))
		f.line("iptables -I INPUT -i $dev -m state --state NEW -j DROP\n"
		       "iptables -I FORWARD -i $dev -m state --state NEW -j DROP\n");
	if (nvram_match("openvpn_mit", "1"))
		f.line("iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n"
		       "iptables -t raw -I PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n");
	if (!v.tap) {
		for (bool lan : { false, true }) {
			if (!nvram_matchi(lan ? "openvpn_allowcnlan" : "openvpn_allowcnwan", 1))
				continue;
			// The delete is quiet because it finds nothing on a first run; it keeps a repeated run
			// from appending the rule twice. Each address family is handled in turn, and one
			// without a pool writes nothing.
			for (bool v6 : { false, true }) {
				write_nat(f, v, v6, lan, 'D', true);
				write_nat(f, v, v6, lan, 'A', false);
			}
		}
	}
	f.line("EOF\nchmod +x /tmp/openvpnsrv_fw.sh\n/tmp/openvpnsrv_fw.sh\nexit 0\n");
	return true;
}

bool write_route_down(const script_values &v)
{
	conf_file f("/tmp/openvpn/route-down.sh", 0700);
	if (!f)
		return false;
	f.line("#!/bin/sh\n");
	if (nvram_matchi("openvpn_blockmulticast", 1) && v.tap)
		f.line(ebt_multicast, 'D');
	// The condition repeats dhcp_block of write_route_up; the two must change together.
	if (nvram_matchi("openvpn_dhcpbl", 1) && v.tap && nvram_matchi("openvpn_proxy", 0)) {
		f.line(ebt_dhcp_in, 'D');
		f.line(ebt_dhcp_out, 'D');
	}
	if (nvram_default_matchi("openvpn_fw", 1, 0))
		f.line("iptables -D INPUT -i $dev -m state --state NEW -j DROP\n"
		       "iptables -D FORWARD -i $dev -m state --state NEW -j DROP\n");
	if (nvram_match("openvpn_mit", "1"))
		f.line("iptables -t raw -D PREROUTING ! -i $dev -d $ifconfig_local/$ifconfig_netmask -j DROP\n");
	for (bool lan : { false, true }) {
		if (!nvram_matchi(lan ? "openvpn_allowcnlan" : "openvpn_allowcnwan", 1))
			continue;
		write_nat(f, v, false, lan, 'D', false);
		write_nat(f, v, true, lan, 'D', true);
	}
	if (!v.tap)
		f.line("nvram unset dnsmasq_addifvpn\nservice dnsmasq restart\n");
	else
		f.line("brctl delif br0 $dev\nifconfig $dev down\n");
	f.line("exit 0\n");
	return true;
}

} // namespace

int start_openvpnserver()
{
	if (!nvram_matchi("openvpn_enable", 1))
		return 0;
	insmod("tun");
	load_openvpn_modules({ "geniv", "seqiv", "ctr", "chacha20_generic", "chacha20_x86_64", "chacha20_ssse3-x86_64",
			       "chacha20_avx512vl-x86_64", "chacha20_avx2-x86_64", "poly1305_generic", "poly1305_x86_64",
			       "chacha20poly1305", "ghash_generic", "gcm", "ccm", "ovpn-dco-v2" });
	update_timezone();
	bool flash = jffs_mounted();
	qv_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");

	make_dir(dir, 0700);
	make_dir("/tmp/openvpn/ccd", 0700);
	for (const key_file &k : key_files)
		if (!write_key_file(k.path, k.key, k.labels, k.secret))
			return 0;
	if (flash) {
		make_dir("/jffs/etc", 0700);
		make_dir("/jffs/etc/openvpn", 0700);
		make_dir("/jffs/etc/openvpn/ccd", 0700);
		// On flash an empty setting leaves an earlier DEFAULT in place; the copy under /tmp is
		// written each time, even when it is empty.
		if (set("openvpn_ccddef"))
			write_block("/jffs/etc/openvpn/ccd/DEFAULT", "", "openvpn_ccddef", 0700);
	} else {
		write_block("/tmp/openvpn/ccd/DEFAULT", "", "openvpn_ccddef", 0700);
	}
	// The generated config names both scripts, so they are written even when the settings are
	// empty and then hold only the shell line.
	if (!write_block("/tmp/openvpn/clcon.sh", "#!/bin/sh\n", "openvpn_clcon", 0700) ||
	    !write_block("/tmp/openvpn/cldiscon.sh", "#!/bin/sh\n", "openvpn_cldiscon", 0700))
		return 0;
	if (!write_config(flash))
		return 0;
	if (long long count = userpass_count()) {
		write_userpass(count);
		write_auth_script();
	}
	script_values v = get_script_values();
	if (!write_route_up(v) || !write_route_down(v))
		return 0;
	// The link gives the process a name of its own, so that the stop can ask for "openvpnserver"
	// and not the client's "openvpn". A link left from an earlier start makes symlink fail and is
	// used as it is.
	symlink("/usr/sbin/openvpn", "/tmp/openvpnserver");
	launch_openvpn("/tmp/openvpnserver", "openvpn");
	return 0;
}

int stop_openvpnserver()
{
	if (!stop_process("openvpnserver", "OpenVPN daemon (Server)"))
		return 0;
	// $dev exists only in the daemon's scripts, so the device is spelled out. route-down.sh may
	// have removed these rules already, hence the silent calls.
	eval_va_silence("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp",
			"--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
	eval_va_silence("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp",
			"--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
	// Only the copy under /tmp goes; a DEFAULT on flash stays for the next start.
	unlink("/tmp/openvpn/ccd/DEFAULT");
	for (const key_file &k : key_files)
		unlink(k.path);
	for (const char *path : { "/tmp/openvpn/openvpn.conf", "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh",
				  fw_script, auth_file, auth_script })
		unlink(path);
	return 0;
}

// The four wrappers split on "openvpn_onwan": 1 makes the wan pair act and 0 the sys pair, so both
// can be called and only one of them touches the server.
int start_openvpnserverwan()
{
	return nvram_matchi("openvpn_onwan", 1) ? start_openvpnserver() : 0;
}

int stop_openvpnserverwan()
{
	return nvram_matchi("openvpn_onwan", 1) ? stop_openvpnserver() : 0;
}

int start_openvpnserversys()
{
	return nvram_matchi("openvpn_onwan", 0) ? start_openvpnserver() : 0;
}

int stop_openvpnserversys()
{
	return nvram_matchi("openvpn_onwan", 0) ? stop_openvpnserver() : 0;
}
