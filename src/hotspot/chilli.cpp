// The hotspot gateway: chilli on one interface, either as a plain gateway
// (/tmp/chilli/chilli.conf from the chilli_* settings) or for the hosted
// hotspot operator (/tmp/chilli/hotss.conf: the operator's servers and
// walled garden, the user's operator and location), with the link scripts
// chilli runs when its tun device comes up and goes down.
//
// chilli reads a line of its file as an option and one word, and refuses
// the whole file for a line it cannot read: every value is checked for its
// kind and a bad one is left out with a log line.  The secrets live in
// files of mode 0600 in a directory of mode 0700 and never on a command
// line.  The user's own options ("chilli_additional") are written as given.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "firewall/firewall.h"
#include "hotspot/hotspot.h"
#include "lan/lan.h"
#include "platform/conffile.h"
#include "platform/config.h"
#include "platform/eval.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "platform/valid.h"
#include "service/ops.h"
#include "service/stop.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

namespace {

const char tag[] = "chilli";
const char dir[] = "/tmp/chilli";
const char ipup_path[] = "/tmp/chilli/ip-up.sh";
const char ipdown_path[] = "/tmp/chilli/ip-down.sh";
const char chilli_conf[] = "/tmp/chilli/chilli.conf";
const char hotss_conf[] = "/tmp/chilli/hotss.conf";
const char users_path[] = "/tmp/chilli/fonusers.local";
const char state_dir[] = "/var/run/chilli1";

// The hosted hotspot operator.  Its walled garden lets clients reach the
// payment providers before they log in: PayPal's networks and the payment
// pages' hosts (chilli resolves names when it starts).  Check it against
// the operator's current list when the providers move.
namespace hosted {
const char radius1[] = "radius.hotspotsystem.com";
const char radius2[] = "radius2.hotspotsystem.com";
const char portal[] = "customer.hotspotsystem.com";
const char client_domain[] = "hotspotsystem.com";
const char ssid_prefix[] = "HSS";
const char payment_host[] = "www.paypal.com";
const char *const payment_networks[] = { "64.4.240.0/21", "66.211.160.0/19", "173.0.80.0/20", "91.243.72.0/23",
					 "www.paypalobjects.com,secure.worldpay.com,checkout.stripe.com" };
const char *const payment_domains[] = { "paypal.com,paypalobjects.com,paypal.me", "worldpay.com,rbsworldpay.com",
					"hotspotsystem.com,stripe.com,stripe.network" };
}

// chilli's own default password of MAC authentication.
const char default_macpasswd[] = "password";

bool hosted_mode() { return nvram_matchi("hotss_enable", 1); }

// A DNS server counts when it is set and not 0.0.0.0.
bool counts(const std::string &v) { return !v.empty() && v != "0.0.0.0"; }

std::string dns_setting(const char *key)
{
	std::string v = nvram_typed_get(key, value_kind::ipv4, tag);
	return counts(v) ? v : "";
}

// The interface whose clients chilli serves: set in the mode that is on
// and switched on as a gateway ("" otherwise).
std::string served_interface()
{
	if (!nvram_matchi("chilli_enable", 1))
		return "";
	return nvram_typed_get(hosted_mode() ? "hotss_interface" : "chilli_interface", value_kind::ifname, tag);
}

// The tun device's own rules, deleted (-D) or inserted (-I).
void device_rules(conf_file &f, const char *op)
{
	const char *accept = log_target.accept;
	f.line("iptables %s INPUT -i $DEV -j %s\n", op, accept);
	f.line("iptables %s FORWARD -i $DEV -j %s\n", op, accept);
	f.line("iptables %s FORWARD -o $DEV -j %s\n", op, accept);
}

// Only chilli's clients reach the router from the served interface.
void filter_rule(conf_file &f, const char *op, const std::string &served)
{
	if (!served.empty() && served != "br0")
		f.line("iptables -t filter %s INPUT -i %s ! -s $NET/$MASK -j %s\n", op, served.c_str(),
		       log_target.drop);
}

// Source NAT to the WAN address as it is now, or masquerading without a WAN.
struct nat {
	bool masquerade;
	std::string face, addr;
};

nat wan_nat()
{
	if (nvram_match("wan_proto", "disabled"))
		return { true, "", "" };
	nat n{ false, safe_get_wan_face(), get_wan_ipaddr() };
	if (!valid_ifname(n.face) || !valid_ipv4(n.addr)) {
		qv_loginfo(tag, "WAN interface \"%s\" or address \"%s\" cannot go into a rule, source NAT left out",
			   log_safe(n.face).c_str(), log_safe(n.addr).c_str());
		n.face.clear();
	}
	return n;
}

void nat_rule(conf_file &f, const char *op, const nat &n)
{
	if (n.masquerade)
		f.line("iptables -t nat %s POSTROUTING -s $NET/$MASK -j MASQUERADE\n", op);
	else if (!n.face.empty())
		f.line("iptables -t nat %s POSTROUTING -o %s -s $NET/$MASK -j SNAT --to-source=%s\n", op, n.face.c_str(),
		       n.addr.c_str());
}

// false when ip-up.sh cannot be made.
bool write_link_scripts()
{
	std::string served = served_interface();
	nat n = wan_nat();
	{
		conf_file f(ipup_path, 0700);
		if (!f)
			return false;
		f.line("#!/bin/sh\n");
		device_rules(f, "-D");
		device_rules(f, "-I");
		filter_rule(f, "-D", served);
		filter_rule(f, "-I", served);
		nat_rule(f, "-D", n);
		nat_rule(f, "-I", n);
		if (!served.empty())
			f.line("echo 1 > /proc/sys/net/ipv4/conf/%s/rp_filter\n", served.c_str());
	}
	conf_file f(ipdown_path, 0700);
	f.line("#!/bin/sh\n");
	device_rules(f, "-D");
	filter_rule(f, "-D", served);
	nat_rule(f, "-D", n);
	return true;
}

// The user's connection hooks on the flash, made once.
void write_user_hooks()
{
	mkdir("/jffs/etc", 0700);
	mkdir("/jffs/etc/chilli", 0700);
	for (const char *hook : { "/jffs/etc/chilli/con-up.sh", "/jffs/etc/chilli/con-down.sh" }) {
		if (!f_exists(hook)) {
			conf_file f(hook, 0700);
			f.line("#!/bin/sh\n");
		}
		chmod(hook, 0700);
	}
}

void write_hooks_lines(conf_file &f)
{
	f.line("conup /jffs/etc/chilli/con-up.sh\ncondown /jffs/etc/chilli/con-down.sh\n");
}

void write_link_lines(conf_file &f)
{
	f.line("ipup %s\nipdown %s\n", ipup_path, ipdown_path);
}

// The first two DNS servers of a list setting, "dns1" and "dns2".
void dns_list(conf_file &f, const char *key)
{
	int n = 0;
	for (const std::string &dns : list_items(key, " ", value_kind::ipv4, tag))
		if (++n <= 2)
			f.line("dns%d %s\n", n, dns.c_str());
}

// DNS servers after the gateway's own: the WAN's, else the user's WAN
// servers, else the local one and the alternative.
void write_dns(conf_file &f, bool alternative_alone)
{
	if (counts(nvram_safe_get("wan_get_dns"))) {
		dns_list(f, "wan_get_dns");
	} else if (counts(nvram_safe_get("wan_dns"))) {
		dns_list(f, "wan_dns");
	} else {
		std::string local = dns_setting("sv_localdns");
		option(f, "dns1", local);
		if (alternative_alone || !local.empty())
			option(f, "dns2", dns_setting("altdns1"));
	}
}

void write_uamdomains(conf_file &f, const char *key)
{
	for (const std::string &d : list_items(key, " ", value_kind::domain, tag))
		f.line("uamdomain %s\n", d.c_str());
}

// "user=password" words of "fon_userlist" as "user:password" lines.
bool write_local_users()
{
	conf_file f(users_path, 0600);
	if (!f)
		return false;
	int n = 0;
	for (const std::string &word : word_list(nvram_safe_get("fon_userlist"), 128)) {
		n++;
		size_t eq = word.find('=');
		if (eq == std::string::npos)
			continue;
		std::string user = word.substr(0, eq), pass = word.substr(eq + 1);
		if (!valid_word(user) || user.find(':') != std::string::npos || !valid_word(pass)) {
			qv_loginfo(tag, "fon_userlist: entry %d is no user=password pair of words, left out", n);
			continue;
		}
		f.line("%s:%s\n", user.c_str(), pass.c_str());
	}
	return true;
}

// The user's own options, as given but for carriage returns, which are
// also taken out of the setting.
void write_additional(conf_file &f)
{
	std::string text = nvram_safe_get("chilli_additional");
	std::string clean;
	for (char c : text)
		if (c != '\r')
			clean += c;
	f.raw(clean);
	if (clean != text) {
		nvram_set("chilli_additional", clean);
		nvram_async_commit();
	}
}

bool write_chilli_conf(bool flash)
{
	conf_file f(chilli_conf, 0600);
	if (!f)
		return false;
	write_link_lines(f);
	option(f, "radiusserver1", host_setting("chilli_radius", tag));
	option(f, "radiusserver2", host_setting("chilli_backup", tag));
	option(f, "radiussecret", secret_setting("chilli_pass", tag));
	option(f, "dhcpif", nvram_typed_get("chilli_interface", value_kind::ifname, tag));
	option(f, "uamserver", nvram_typed_get("chilli_url", value_kind::url, tag));
	if (flash)
		write_hooks_lines(f);
	if (!nvram_safe_get("fon_userlist").empty())
		f.line("localusers %s\n", users_path);
	std::string dns1 = dns_setting("chilli_dns1");
	if (!dns1.empty()) {
		option(f, "dns1", dns1);
		option(f, "dns2", dns_setting("sv_localdns"));
	} else {
		write_dns(f, true);
	}
	option(f, "uamsecret", secret_setting("chilli_uamsecret", tag));
	if (nvram_invmatchi("chilli_uamanydns", 0))
		f.line("uamanydns\n");
	option(f, "uamallowed", join(host_items("chilli_uamallowed", tag), ','));
	write_uamdomains(f, "chilli_uamdomain");
	option(f, "net", nvram_typed_get("chilli_net", value_kind::ipv4_net, tag));
	if (nvram_matchi("chilli_macauth", 1)) {
		std::string pass = secret_setting("chilli_macpasswd", tag);
		f.line("macauth\nmacpasswd %s\n", pass.empty() ? default_macpasswd : pass.c_str());
	}
	if (nvram_matchi("chilli_802.1Xauth", 1))
		f.line("eapolenable\n");
	option(f, "radiusnasid", nvram_typed_get("chilli_radiusnasid", value_kind::word, tag));
	write_additional(f);
	return true;
}

// The operator and location, which go into names and addresses as they
// stand; "" with a log line when either is not set or not such a word.
std::string operator_location(const char *sep)
{
	std::string op = nvram_safe_get("hotss_operatorid"), loc = nvram_safe_get("hotss_locationid");
	if (valid_token(op) && valid_token(loc))
		return op + sep + loc;
	qv_loginfo(tag, "hotss_operatorid \"%s\" and hotss_locationid \"%s\" must be words of letters, digits, '.', '_' "
			"and '-': the operator's identity is left out",
		   log_safe(op).c_str(), log_safe(loc).c_str());
	return "";
}

// The portal's protocol: "http" or "https" ("https" when unset).
std::string portal_protocol()
{
	std::string proto = nvram_default_get("hotss_customuamproto", "https");
	if (proto == "http" || proto == "https")
		return proto;
	qv_loginfo(tag, "hotss_customuamproto \"%s\" is not http or https, https used", log_safe(proto).c_str());
	return "https";
}

void write_hotss_conf(bool flash)
{
	conf_file f(hotss_conf, 0600);
	if (!f)
		return;
	if (flash)
		write_hooks_lines(f);
	write_link_lines(f);
	f.line("radiusserver1 %s\nradiusserver2 %s\n", hosted::radius1, hosted::radius2);
	std::string secret = secret_setting("hotss_sharedsecret", tag);
	if (secret.empty())
		qv_loginfo(tag, "hotss_sharedsecret is not set: the operator's servers will not take this hotspot");
	option(f, "radiussecret", secret);
	option(f, "dhcpif", nvram_typed_get("hotss_interface", value_kind::ifname, tag));
	option(f, "net", nvram_typed_get("hotss_net", value_kind::ipv4_net, tag));

	std::string host = host_setting("hotss_customuam", tag);
	if (host.empty())
		host = hosted::portal;
	std::string proto = portal_protocol();
	f.line("uamserver %s://%s/customer/hotspotlogin.php\n", proto.c_str(), host.c_str());
	write_dns(f, false);
	option(f, "uamsecret", secret);
	f.line("uamanydns\n");
	std::string id = operator_location("_");
	option(f, "radiusnasid", id);
	if (!nvram_matchi("hotss_loginonsplash", 1) && !id.empty())
		f.line("uamhomepage %s://%s/customer/index.php?operator=%s&location=%s%s\n", proto.c_str(), host.c_str(),
		       nvram_safe_get("hotss_operatorid").c_str(), nvram_safe_get("hotss_locationid").c_str(),
		       nvram_matchi("hotss_customsplash", 1) ? "&forward=1" : "");
	f.line("coaport 3799\ncoanoipcheck\ndomain %s\n", hosted::client_domain);
	if (nvram_matchi("hotss_uamenable", 1)) {
		option(f, "uamallowed", join(host_items("hotss_uamallowed", tag), ','));
		write_uamdomains(f, "hotss_uamdomain");
	}
	f.line("uamallowed %s,%s\n", hosted::payment_host, host.c_str());
	for (const char *nets : hosted::payment_networks)
		f.line("uamallowed %s\n", nets);
	for (const char *domains : hosted::payment_domains)
		f.line("uamdomain %s\n", domains);
	f.line("interval 300\n");
}

// Twelve digits from the MD5 digest of the LAN's hardware address text.
std::string remote_key()
{
	std::string mac = get_lan_macaddr();
	if (mac.empty())
		mac = nvram_safe_get("et0macaddr_safe");
	qv_md5_ctx ctx;
	unsigned char d[16];
	qv_md5_begin(ctx);
	qv_md5_hash(ctx, mac);
	qv_md5_end(ctx, d);
	std::string key;
	for (int k = 0; k < 6; k++)
		key += qv_sprintf("%02d", (d[k] + d[k + 1]) % 100);
	return key;
}

// The device key and the one registration with the operator, whose
// outcome does not matter: wget runs on its own, bounded in time.
void register_hotspot()
{
	std::string key = remote_key();
	nvram_set("hotss_remotekey", key);
	nvram_async_commit();
	std::string host = nvram_safe_get("hotss_checkin_host"), mac = nvram_safe_get("wl0_hwaddr");
	std::string id = operator_location("_");
	if (!valid_domain(host) || !valid_mac(mac) || id.empty()) {
		qv_loginfo(tag, "hotss_checkin_host \"%s\" or wl0_hwaddr \"%s\" cannot go into the registration address, "
				"not registered",
			   log_safe(host).c_str(), log_safe(mac).c_str());
		return;
	}
	for (char &c : mac)
		if (c == ':')
			c = '-';
	std::string url = qv_sprintf("http://%s/up.php?mac=%s&operator=%s&location=%s&remotekey=%s", host.c_str(),
				     mac.c_str(), nvram_safe_get("hotss_operatorid").c_str(),
				     nvram_safe_get("hotss_locationid").c_str(), key.c_str());
	const char *argv[] = { "/usr/bin/wget", "-q", "-T", "10", "-t", "1", "-O", "-", url.c_str(), nullptr };
	pid_t pid;
	_evalpid(argv, "/dev/null", 0, &pid);
}

void start_hosted(bool flash)
{
	stop_cron();
	if (!nvram_matchi("chilli_enable", 1)) {
		nvram_seti("chilli_enable", 1);
		nvram_seti("chilli_def_enable", 0);
	}
	if (!nvram_matchi("hotss_preconfig", 1)) {
		std::string id = operator_location("_");
		if (!id.empty()) {
			// An SSID holds 32 bytes at most.
			nvram_set("wl0_ssid", (std::string(hosted::ssid_prefix) + "-" + id).substr(0, 32));
			nvram_seti("hotss_preconfig", 1);
		}
	}
	if (nvram_safe_get("hotss_remotekey").size() != 12)
		register_hotspot();
	write_hotss_conf(flash);
	start_cron();
}

void start_gateway(bool flash)
{
	nvram_unset("chilli_def_enable");
	// A file of the hosted mode would be taken before this one.
	unlink(hotss_conf);
	if (write_local_users())
		write_chilli_conf(flash);
}

void launch_chilli(bool hosted)
{
	if (reload_process("chilli") == 0)
		return;
	setenv("CHILLISTATEDIR", state_dir, 1);
	mkdir(state_dir, 0700);
	const char *conf = hosted && f_exists(hotss_conf) ? hotss_conf : chilli_conf;
	int status = eval_va("chilli", qv_sprintf("--statedir=%s", state_dir), qv_sprintf("--pidfile=%s/chilli.pid", state_dir),
			     "-c", conf);
	qv_logstart("chillispot", status);
	if (conf == hotss_conf)
		qv_logstart("hotspotsystem", status);
}

// chilli's state directory and what it keeps there.
void remove_state_dir()
{
	if (unique_dir d{ opendir(state_dir) }) {
		while (dirent *e = readdir(d.get()))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				unlink((std::string(state_dir) + "/" + e->d_name).c_str());
	}
	rmdir(state_dir);
}

} // namespace

int start_chilli()
{
	bool hosted = hosted_mode();
	if (nvram_matchi("chilli_enable", 1) && nvram_matchi("chilli_def_enable", 0) && !hosted) {
		// The hosted mode switched the gateway on and is off now.
		nvram_unset("chilli_def_enable");
		nvram_seti("chilli_enable", 0);
		stop_chilli();
		return 0;
	}
	if (!nvram_matchi("chilli_enable", 1) && !hosted) {
		nvram_unset("chilli_def_enable");
		stop_chilli();
		return 0;
	}
	insmod("tun");
	bool flash = flash_condition();
	if (nvram_safe_get("chilli_interface").empty() || nvram_safe_get("hotss_interface").empty()) {
		std::string wdev = get_wdev();
		for (const char *key : { "chilli_interface", "hotss_interface" })
			if (nvram_safe_get(key).empty())
				nvram_set(key, wdev);
	}
	set_log_targets();
	mkdir(dir, 0700);
	chmod(dir, 0700);
	if (write_link_scripts() && flash)
		write_user_hooks();
	if (hosted)
		start_hosted(flash);
	else
		start_gateway(flash);
	launch_chilli(hosted);
	return 0;
}

int stop_chilli()
{
	if (stop_process("chilli", "daemon")) {
		for (const char *f : { chilli_conf, hotss_conf, ipup_path, ipdown_path })
			unlink(f);
		remove_state_dir();
	}
	return 0;
}
