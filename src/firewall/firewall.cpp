// start_firewall and stop_firewall: the whole IPv4 rule set in one
// iptables-restore, the IPv6 rules, and what has to follow a reload.
#include "firewall/firewall.h"
#include "platform/fd.h"
#include "service/hooks.h"
#include "service/stop.h"
#include "platform/nvram.h"
#include "platform/utils.h"
#include "service/ops.h"
#include "qos/qos_services.h"
#include "wan/wan.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Builds the IPv4 rule set in one buffer, table by table, and loads it with a single
// iptables-restore; if that is refused, a small closed rule set takes its place. start_firewall
// runs the whole sequence under the firewall lock: kernel settings and modules first, then the
// mangle, nat and filter tables, then IPv6, the user's scripts and the services that add rules of
// their own. The table writers share one fw_run and the global log_target, so both must be filled
// in before the first of them. stop_firewall flushes the rules and unloads match modules under the
// same lock.
struct sysnet_default {
	const char *path;
	const char *value;
};

// Fallbacks, used where no setting of the same name exists. "conf/default" is what interfaces
// created later start with, "conf/all" also counts for those already there.
const sysnet_default sysnet_defaults[] = {
	{ "core/netdev_max_backlog", "2048" },
	{ "ipv4/tcp_fin_timeout", "40" },
	{ "ipv4/tcp_keepalive_intvl", "30" },
	{ "ipv4/tcp_keepalive_probes", "5" },
	{ "ipv4/tcp_keepalive_time", "120" },
	{ "ipv4/tcp_retries2", "5" },
	{ "ipv4/tcp_syn_retries", "3" },
	{ "ipv4/tcp_synack_retries", "3" },
	{ "ipv4/tcp_tw_recycle", "0" },
	{ "ipv4/tcp_tw_reuse", "1" },
	{ "ipv4/icmp_ignore_bogus_error_responses", "1" },
	{ "ipv4/icmp_echo_ignore_broadcasts", "1" },
	{ "ipv4/tcp_rfc1337", "1" },
	{ "ipv4/tcp_syncookies", "1" },
	{ "netfilter/nf_conntrack_checksum", "0" },
	{ "ipv4/conf/default/arp_ignore", "1" },
	{ "ipv4/conf/all/arp_ignore", "1" },
};

// A path below /proc/sys/net/ from the setting "net." + path with dots.
void sysnet_from_setting(const char *path, const char *def)
{
	// "ipv4/tcp_syncookies" is looked up as net.ipv4.tcp_syncookies; if that is unset, def is
	// written. The path itself keeps its slashes.
	std::string key = std::string("net.") + path;
	for (char &c : key)
		if (c == '/')
			c = '.';
	writeprocsysnet(path, nvram_default_get(key, def));
}

bool mobile_wan()
{
	return nvram_match("wan_proto", "iphone") || nvram_match("wan_proto", "android") ||
	       nvram_match("wan_proto", "3g");
}

void write_mangle_table(const fw_run &run)
{
	const char *wan = run.wanface.c_str();
	bool ipv6 = nvram_match("ipv6_enable", "1");
	bool vlan_priority = nvram_matchi("wan_priority", 1) && isvlan(wan);

	fw_line("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");
	if (vlan_priority) {
		// Maps packet priority 0 to VLAN priority 6, and 1 to 0. The CLASSIFY rules below choose
		// between them: class 0:1 puts outgoing traffic at VLAN priority 0, and 0:0 lifts DHCP
		// requests to 6. CLASSIFY does not end the chain, so the DHCP rule must come after the
		// general one to have the last word.
		eval_va("vconfig", "set_egress_map", wan, "0", "6");
		eval_va("vconfig", "set_egress_map", wan, "1", "0");
		insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP xt_CLASSIFY");
		fw_prerouting("-i %s -j MARK --set-mark 0x100000", wan);
		fw_postrouting("-o %s -j MARK --set-mark 0x100000", wan);
		fw_postrouting("-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
		fw_postrouting("-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", wan);
		// These rules go straight into the kernel, not into the buffer, so a reload does not clear
		// them. Deleting before adding keeps a single copy and puts it back at the end, which
		// preserves the order. The delete fails on the first run, hence the silent call.
		if (ipv6) {
			for (const char *op : { "-D", "-A" })
				eval_va_silence("ip6tables", "-t", "mangle", op, "PREROUTING", "-i", wan, "-j", "MARK", "--set-mark", "0x100000");
			for (const char *op : { "-D", "-A" })
				eval_va_silence("ip6tables", "-t", "mangle", op, "POSTROUTING", "-o", wan, "-j", "MARK", "--set-mark", "0x100000");
			for (const char *op : { "-D", "-A" })
				eval_va_silence("ip6tables", "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1");
			for (const char *op : { "-D", "-A" })
				eval_va_silence("ip6tables", "-t", "mangle", op, "POSTROUTING", "-o", wan, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class", "0:0");
		}
	}
	if (nvram_matchi("filter_tos", 1)) {
		insmod("xt_DSCP");
		// With VLAN priority on, the same two mark rules are already in the table.
		if (!vlan_priority) {
			fw_prerouting("-i %s -j MARK --set-mark 0x100000", wan);
			fw_postrouting("-o %s -j MARK --set-mark 0x100000", wan);
		}
		fw_postrouting("-m mark --mark 0x100000 -j TOS --set-tos 0x00");
		if (ipv6)
			for (const char *op : { "-D", "-A" })
				eval_va_silence("ip6tables", "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "TOS", "--set-tos", "0x00");
	}
	// Lowers the segment size announced in forwarded SYN packets to what the path carries, so
	// connections do not stall where oversized packets get lost. For an MTU of 1492 that is 1452,
	// 40 bytes less for the IP and TCP headers.
	fw_forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
	if (mobile_wan()) {
		insmod("xt_HL");
		fw_insert_postrouting(run.wanface);
	}
	fw_line("COMMIT");
}

void write_nat_table(const fw_run &run)
{
	fw_line("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n:upnp - [0:0]");
	// Without an active WAN there is no address to translate to, so just the DNS redirect, with no
	// WAN face, and the notrack rule are written.
	if (wanactive(run.wanaddr)) {
		write_dnat_rules(run);
		write_snat_rules(run.wanface, run.wanaddr, run.iflist);
	} else {
		write_dns_redirect(nullptr, run.iflist);
		put_notrack_rule();
	}
	fw_line("COMMIT");
}

// Decides both whether the log chains are declared and whether they are filled. The two must
// agree, because iptables-restore refuses a rule for a chain that does not exist.
bool logging()
{
	return nvram_matchi("log_enable", 1) && nvram_geti("log_level") > 0;
}

void write_brute_force_chain()
{
	// The jumps to logbrute are written under limit_ssh, limit_telnet or limit_pptp, so whenever
	// one is written the chain exists.
	if (!nvram_matchi("limit_telnet", 1) && !nvram_matchi("limit_pptp", 1) && !nvram_matchi("limit_ssh", 1) &&
	    !nvram_matchi("limit_ftp", 1))
		return;
	fw_line(":logbrute - [0:0]");
	fw_append("logbrute -m recent --set --name BRUTEFORCE --rsource");
	// A source with fewer than 4 recorded hits in the last 60 seconds goes back to the calling
	// chain, where the accept follows.
	fw_append("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j RETURN");
	// Lets one packet a minute through even above the limit. This allowance is shared by all
	// sources, not kept per address.
	fw_append("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
	if (nvram_matchi("log_enable", 1) && nvram_matchi("log_dropped", 1))
		fw_append("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options --log-ip-options");
	fw_append("logbrute -j DROP");
}

// The management ports, closed on the WAN face when the INPUT chain is not
// built.
void close_management_ports(const fw_run &run)
{
	// INPUT keeps its ACCEPT policy in this case, so the drops below close single ports, and they
	// need a face to name after "-i".
	if (run.wanface.empty())
		return;
	const char *wan = run.wanface.c_str();
	const char *drop = log_target.drop;
	if (!run.remote_web) {
		std::string port = port_setting("http_wanport");
		if (!port.empty())
			fw_input("-p tcp -i %s --dport %s -j %s", wan, port.c_str(), drop);
		fw_input("-p tcp -i %s --dport 80 -j %s", wan, drop);
		fw_input("-p tcp -i %s --dport 443 -j %s", wan, drop);
		fw_input("-p tcp -i %s --dport 69 -j %s", wan, drop);
	}
	std::string ssh = port_setting("sshd_port");
	if (!run.remote_ssh && !ssh.empty())
		fw_input("-i %s -p tcp --dport %s -j %s", wan, ssh.c_str(), drop);
	if (!run.remote_telnet)
		fw_input("-p tcp -i %s --dport 23 -j %s", wan, drop);
}

void write_side_network_input(const fw_run &run)
{
	std::string lan = nvram_typed_get("lan_ifname", value_kind::ifname, "firewall");
	char word[80];
	for (const char *p = foreach_first(run.iflist.c_str(), word, " ", sizeof(word)); p;
	     p = foreach_last(p, word, " ", sizeof(word))) {
		if (run.wanface == word || lan == word)
			continue;
		// The same rules as for an active WAN, DHCP and DNS before the drop. No closing drop
		// follows here, so for a network that is not isolated the ACCEPT policy decides.
		if (nvram_nmatch("1", "%s_isolation", word)) {
			fw_input("-i %s -p udp --dport 67 -j %s", word, log_target.accept);
			fw_input("-i %s -p udp --dport 53 -j %s", word, log_target.accept);
			fw_input("-i %s -p tcp --dport 53 -j %s", word, log_target.accept);
			fw_input("-i %s -m state --state NEW -j %s", word, log_target.drop);
		}
		if (is_routed_iface(word))
			fw_input("-i %s -j %s", word, log_target.accept);
	}
}

void write_second_bridge_output()
{
	for (const char *radio : { "wl0", "wl1" })
		if (nvram_nmatch("1", "%s_br1_enable", radio) && !nvram_nmatch("1", "%s_br1_nat", radio) &&
		    !nvram_matchi("wl_br1_nat", 2))
			fw_append("OUTPUT -o br1 -j %s", log_target.accept);
}

void write_log_chains()
{
	// LOG does not end a chain, so each log line stands before its verdict. Matching NEW gives one
	// entry for a connection instead of one for each packet.
	if (nvram_matchi("log_accepted", 1))
		fw_append("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" --log-tcp-sequence --log-tcp-options --log-ip-options");
	fw_append("logaccept -j ACCEPT");
	if (nvram_matchi("log_dropped", 1)) {
		fw_append("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
		if (has_gateway() && nvram_matchi("filter_invalid", 1))
			fw_append("logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
	}
	fw_append("logdrop -j DROP");
	if (nvram_matchi("log_rejected", 1))
		fw_append("logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options --log-ip-options");
	// A TCP reset can answer only TCP, so iptables demands "-p tcp" here.
	fw_append("logreject -p tcp -j REJECT --reject-with tcp-reset");
}

void write_filter_table(const fw_run &run)
{
	fw_line("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n");
	if (logging())
		fw_line(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n");
	fw_line(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
	// Both chains of all 20 groups are declared, used or not, so later rules can name any number
	// from 1 to 20.
	for (int n = 1; n <= 20; n++) {
		fw_line(":grp_%d - [0:0]", n);
		fw_line(":advgrp_%d - [0:0]", n);
	}
	write_brute_force_chain();
	if (wanactive(run.wanaddr)) {
		// The full INPUT chain is built only for a gateway with the filter on; otherwise just the
		// management ports are closed. The FORWARD rules are written in both cases.
		if (!nvram_match("filter", "off") && has_gateway()) {
			write_input_rules(run);
			write_second_bridge_output();
			write_bridge_rules(run.wanface, "OUTPUT", 0);
		} else {
			close_management_ports(run);
		}
		write_filter_rules(run);
	} else {
		write_side_network_input(run);
	}
	if (logging())
		write_log_chains();
	fw_line("COMMIT");
}

void enable_ip_forward()
{
	// The e in the mode closes the descriptor in programs started later. start_firewall calls this
	// once the rules are loaded, so it does not switch routing on ahead of them.
	unique_file f(fopen("/proc/sys/net/ipv4/ip_forward", "r+e"));
	if (!f) {
		perror("/proc/sys/net/ipv4/ip_forward");
		return;
	}
	fputc('1', f.get());
}

// Services whose own rules the reload has just wiped.
void restart_rule_owners()
{
	if (nvram_matchi("wd_enable", 1)) {
		stop_wifidog();
		start_wifidog();
	}
	if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
		stop_chilli();
		start_chilli();
	}
	if (nvram_matchi("openvpncl_enable", 1))
		eval_va("/tmp/openvpncl_fw.sh");
	if (nvram_matchi("openvpn_enable", 1))
		eval_va("/tmp/openvpnsrv_fw.sh");
	if (nvram_matchi("pppoeserver_enabled", 1)) {
		stop_pppoeserver();
		start_pppoeserver();
	}
	// Counterpart of the stop_sfe at the top of start_firewall.
	start_sfe();
	stop_splashd();
	start_splashd();
	start_sysctl_config();
	eval_va("wrtbwmon", "setup", "/tmp/bw.db");
	start_qos();
}

// The rule set of a refused buffer: nothing from outside in or through,
// the router's own traffic, its answers and the LAN's access to it kept.
void load_closed_rules(const fw_run &run)
{
	// Clears the refused lines out of the buffer. The caller must have renamed the file by now if
	// it is to be kept.
	fw_reset();
	// iptables-restore empties a table it is given, so naming nat and mangle with no rules removes
	// what an earlier build or a half-loaded set left there.
	fw_line("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT");
	fw_line("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT");
	fw_line("*filter\n:INPUT DROP [0:0]\n:FORWARD DROP [0:0]\n:OUTPUT ACCEPT [0:0]");
	// ACCEPT is written out instead of taken from log_target, whose logging chains are not
	// declared in this set.
	fw_input("-i lo -j ACCEPT");
	fw_input("-m state --state RELATED,ESTABLISHED -j ACCEPT");
	if (!run.lanface.empty())
		fw_input("-i %s -j ACCEPT", run.lanface.c_str());
	fw_line("COMMIT");
	fw_flush();
	if (eval_va("iptables-restore", RULE_BUFFER) != 0)
		qv_loginfo("firewall", "the closed rule set was refused too");
}

} // namespace

int start_firewall()
{
	// Held until the services at the end have put their rules back, so that another start or stop
	// cannot mix its steps with these.
	firewall_lock();
	if (!nvram_match("sfe", "0"))
		stop_sfe();
	run_config_scripts(".prewall");
	// Before the tables are built, because iptables-restore needs the matches and targets they
	// use.
	start_loadfwmodules();
	// Reading these files is what flushes the connection tracking table.
	readproc("/proc/net/ip_conntrack_flush");
	readproc("/proc/sys/net/netfilter/nf_conntrack_flush");
	writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
	writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
	for (const sysnet_default &d : sysnet_defaults)
		sysnet_from_setting(d.path, d.value);

	// Computed once, so the three tables agree on the interfaces and addresses even if a setting
	// changes meanwhile.
	fw_run run = get_fw_run();
	set_log_targets();
	fw_reset();
	write_mangle_table(run);
	// Must run before the filter table, which writes out the filter rules that the nat generators
	// set aside.
	write_nat_table(run);
	write_filter_table(run);
	fw_flush();
	// Tables are committed one at a time, so a refusal in a later one can leave earlier ones
	// already loaded. The closed set therefore covers all three.
	if (eval_va("iptables-restore", RULE_BUFFER) != 0) {
		// Has to happen before load_closed_rules, which starts by deleting the buffer.
		rename(RULE_BUFFER, RULE_BUFFER_REFUSED);
		qv_loginfo("firewall", "iptables-restore refused the rule set (kept in %s): loading a closed one, "
			   "nothing from the WAN gets in", RULE_BUFFER_REFUSED);
		fprintf(stderr, "firewall: iptables-restore refused the rule set (kept in %s): only the LAN reaches "
				"the router\n", RULE_BUFFER_REFUSED);
		load_closed_rules(run);
	}

	if (!nvram_match("ipv6_enable", "0"))
		write_ipv6_rules();
	// The user's scripts run after the load, as iptables-restore would wipe any rule they added
	// before it.
	run_config_scripts(".firewall");
	write_custom_script("rc_firewall");
	if (f_exists("/tmp/.rc_firewall")) {
		setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
		qv_system("/tmp/.rc_firewall");
	}
	start_wanup();
	enable_ip_forward();
	if (nvram_matchi("ipv6_enable", 1))
		sysnet_from_setting("ipv6/conf/all/forwarding", "1");
	restart_rule_owners();
	firewall_unlock();
	return 0;
}

int stop_firewall()
{
	firewall_lock();
	stop_qos();
	eval_va("iptables", "-t", "raw", "-F");
	if (!nvram_match("sfe", "0"))
		stop_sfe();
	// Flushing removes the rules but leaves the chain policies and the empty user chains in place.
	eval_va("iptables", "-F");
	eval_va("iptables", "-t", "nat", "-F");
	eval_va("iptables", "-t", "mangle", "-F");
	// After the flush, since the kernel does not unload a match module while a rule still uses it.
	for (const char *m : { "ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p" })
		rmmod(m);
	if (nvram_invmatchi("apd_enable", 0)) {
		rmmod("ipt_mark");
		rmmod("xt_mark");
	}
	if (nvram_invmatchi("apd_enable", 0)) {
		rmmod("ipt_mac");
		rmmod("xt_mac");
	}
	remove_nat_aliases(safe_get_wan_face());
	start_sfe();
	firewall_unlock();
	eval_va("wrtbwmon", "setup", "/tmp/bw.db");
	return 0;
}

int start_loadfwmodules()
{
	insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
	       "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange "
	       "xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT "
	       "nf_nat_h323 ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah");
	return 0;
}

int start_iptqueue()
{
	if (nvram_invmatchi("iptqueue_enable", 0))
		log_eval_va("iptqueue");
	return 0;
}

int stop_iptqueue()
{
	stop_process("iptqueue", "daemon");
	return 0;
}

// Which deep-inspection protocol names the running kernel accepts.
int start_test_ndpi()
{
	// No built-in chain jumps to this one, so the DROP rules tried in it touch no traffic.
	eval_va("iptables", "-N", "testchain");
	for (const qos_filter *f = get_raw_filters(); f->name; f++) {
		if (qos_filter_kind(f->proto) != QOS_KIND_DPI)
			continue;
		if (eval_va("iptables", "-A", "testchain", "-m", "ndpi", "--proto", f->name, "-j", "DROP") != 0)
			fprintf(stderr, "error in %s\n", f->name);
		// Takes the rule out again at once, because "-X" below removes only an empty chain. For a
		// refused name there is nothing to delete and the command just fails.
		eval_va("iptables", "-D", "testchain", "-m", "ndpi", "--proto", f->name, "-j", "DROP");
	}
	eval_va("iptables", "-X", "testchain");
	return 0;
}
