// Default routes, the user's static routes and the policy-routing rules.
//
// Every command is an argument vector: a field of a route or rule is one
// argument whatever it holds, and an entry with a field that is not what
// its position needs (address, mask, number, interface) is skipped with a
// log line while the other entries are still applied.
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lan/lan.h"
#include "platform/eval.h"
#include "platform/files.h"
#include "platform/ifinfo.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"

namespace {

constexpr const char *field_delims = "><:,";

std::string joined(const std::vector<std::string> &argv)
{
	std::string line;
	for (const std::string &a : argv)
		line += (line.empty() ? "" : " ") + a;
	return line;
}

void run_logged(const std::vector<std::string> &argv)
{
	// The joined line is for the log only; the command runs from the vector, so a blank inside an
	// argument does not split it.
	qv_debug(0, "%s", joined(argv).c_str());
	eval_argv(argv, false, false);
}

std::optional<std::string> field(std::string_view entry, int index)
{
	std::optional<std::string> f = getentrybyidx_d(entry, index, field_delims);
	if (f && f->empty())
		return std::nullopt;	// an empty field is no field
	return f;
}

void skip(const char *what, std::string_view entry, const char *why)
{
	qv_loginfo("set_routes", "%s \"%.*s\" skipped: %s", what, (int)entry.size(), entry.data(), why);
}

// Replaces the default route through the gateway.  An unset gateway, or
// "0.0.0.0", means none.
void default_route(const char *key, const std::string &gw)
{
	if (gw.empty() || gw == "0.0.0.0")
		return;
	// Checked before the delete below, so a mistyped gateway leaves the present default route in
	// place.
	if (!valid_ipv4(gw)) {
		qv_loginfo("set_routes", "%s \"%s\" is not an address", key, gw.c_str());
		return;
	}
	eval_va_silence("route", "del", "default");	// there may be none
	eval_va("route", "add", "default", "gw", gw);
}

// A contiguous dotted netmask: its prefix length, else -1.
int prefix_of(std::string_view mask)
{
	int len = getmask(mask);
	if (len < 0)
		return -1;
	std::string canonical;
	for (int i = 0; i < 4; i++) {
		int bits = len - 8 * i < 0 ? 0 : len - 8 * i > 8 ? 8 : len - 8 * i;
		canonical += (i ? "." : "") + std::to_string(0xff00 >> bits & 0xff);
	}
	return canonical == mask ? len : -1;
}

bool is_word(std::string_view s)
{
	for (char c : s)
		if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.')
			return false;
	// A leading '-' is refused although the character is allowed further on, because ip could take
	// such a word for an option.
	return !s.empty() && s[0] != '-';
}

bool is_decimal(std::string_view s)
{
	return parse_number(s).has_value();
}

// Fields 0 to 4 are destination, mask, gateway, metric and device; field 6 holds option bits in
// hexadecimal and fields 7 to 11 the option values. All checks come before the first command, so a
// skipped entry changes no route.
void static_route(std::string_view entry)
{
	std::optional<std::string> f[12];
	for (int i = 0; i < 12; i++)	// the first five may be empty, not absent
		f[i] = i < 5 ? getentrybyidx_d(entry, i, field_delims) : field(entry, i);
	const std::optional<std::string> &dst = f[0], &mask = f[1], &gw = f[2], &metric = f[3], &dev = f[4];
	if (!dst || !mask || !gw || !metric || !dev)
		return;
	int len = prefix_of(*mask);
	// No option field means no options, while a text that is not hexadecimal leaves bits empty and
	// gets the entry skipped.
	std::optional<long long> bits = f[6] ? parse_number(*f[6], 16) : 0;
	if (!valid_ipv4(*dst) || !valid_ipv4(*gw))
		return skip("static route", entry, "bad address");
	if (len < 0)
		return skip("static route", entry, "bad netmask");
	if (!is_decimal(*metric) || !bits)
		return skip("static route", entry, "bad number");
	if (*dev != "any" && !valid_ifname(*dev))
		return skip("static route", entry, "bad interface");

	struct option {
		int bit;
		const char *keyword;
		bool (*valid)(std::string_view);
	};
	static const option options[] = {
		{ 0x1, "src", valid_ipv4 },
		{ 0x2, "scope", is_word },
		{ 0x4, "table", is_word },
		{ 0x8, "mtu", is_decimal },
		{ 0x10, "advmss", is_decimal },
	};
	// Option i has its value in field 7 + i. Bits "5" are 0x1 and 0x4, so fields 7 (src) and 9
	// (table) count and the other values are neither checked nor used. A set bit without a value
	// is ignored.
	for (int i = 0; i < 5; i++)
		if ((*bits & options[i].bit) && f[7 + i] && !options[i].valid(*f[7 + i]))
			return skip("static route", entry, "bad option field");

	if (*dst == "0.0.0.0") {
		if (*gw == "0.0.0.0")
			return;
		if (!(*bits & 0x4))	// a table route leaves the main default alone
			default_route("static_route", *gw);
	}
	std::vector<std::string> argv = { "ip", "route", "add", "to", *dst + "/" + std::to_string(len) };
	if (*gw != "0.0.0.0")
		argv.insert(argv.end(), { "via", *gw });
	if (*dev != "any")
		argv.insert(argv.end(), { "dev", *dev });
	if (*metric != "0")
		argv.insert(argv.end(), { "metric", *metric });
	for (int i = 0; i < 5; i++)
		if ((*bits & options[i].bit) && f[7 + i])
			argv.insert(argv.end(), { options[i].keyword, *f[7 + i] });
	run_logged(argv);
}

// "a.b.c.d", "a.b.c.d/len" or "all".
bool is_prefix(std::string_view s)
{
	if (s == "all")
		return true;
	size_t slash = s.find('/');
	if (slash == std::string_view::npos)
		return valid_ipv4(s);
	std::optional<long long> len = parse_number(s.substr(slash + 1));
	// A length above 32 is refused, as is a slash with no number after it.
	return valid_ipv4(s.substr(0, slash)) && len && *len <= 32;
}

bool is_num(std::string_view s)
{
	// The prefix picks the base, so "10" is ten and "0x10" is sixteen.
	return parse_number(s, s.starts_with("0x") ? 16 : 10).has_value();
}

// "n" or "n/mask", each decimal or hexadecimal.
bool is_mark(std::string_view s)
{
	size_t slash = s.find('/');
	// Without a slash, find gives npos and substr returns the whole text, so the first test serves
	// both forms. is_ports relies on the same.
	return is_num(s.substr(0, slash)) && (slash == std::string_view::npos || is_num(s.substr(slash + 1)));
}

// "port" or "first-last".
bool is_ports(std::string_view s)
{
	size_t dash = s.find('-');
	return parse_number(s.substr(0, dash)) && (dash == std::string_view::npos || parse_number(s.substr(dash + 1)));
}

bool is_ifname(std::string_view s)
{
	return valid_ifname(s);
}

// Ties one bit of a rule's option field to its ip keyword, the field with the value and the check
// that value must pass.
struct selector {
	int bit;
	const char *keyword;
	int field;	// 0: a keyword without a field
	bool (*valid)(std::string_view);
};

// In the order "ip rule" gets them: "oif" goes with "iif".
const selector selectors[] = {
	{ 0x1, "not", 0, nullptr },
	{ 0x2, "from", 1, is_prefix },
	{ 0x4, "to", 2, is_prefix },
	{ 0x8, "priority", 3, is_num },
	{ 0x10, "tos", 4, is_num },
	{ 0x20, "fwmark", 5, is_mark },
	{ 0x40, "realms", 6, is_word },
	{ 0x80, "table", 7, is_word },
	{ 0x100, "suppress_prefixlength", 8, is_num },
	{ 0x200, "iif", 9, is_ifname },
	{ 0x8000, "oif", 15, is_ifname },
	{ 0x400, "nat", 10, valid_ipv4 },
	{ 0x800, "type", 11, is_word },
	{ 0x1000, "ipproto", 12, is_word },
	{ 0x2000, "sport", 13, is_ports },
	{ 0x4000, "dport", 14, is_ports },
};

// Field 0 holds the option bits in hexadecimal. Bits "82" are 0x80 and 0x2, so the rule is built
// from field 1 (from) and field 7 (table). The selectors are collected completely before a command
// runs, so a bad field leaves the existing rules alone.
void pbr_rule(std::string_view action, std::string_view rule)
{
	std::optional<std::string> opt = field(rule, 0);
	if (!opt)
		return;
	std::optional<long long> bits = parse_number(*opt, 16);
	if (!bits)
		return skip("policy rule", rule, "bad option bits");
	std::vector<std::string> sel;
	for (const selector &s : selectors) {
		if (!(*bits & s.bit))
			continue;
		if (!s.field) {
			sel.emplace_back(s.keyword);
			continue;
		}
		std::optional<std::string> value = field(rule, s.field);
		// A selector whose field is empty is left out and the rest of the rule still counts; a bad
		// value drops the whole rule.
		if (!value)
			continue;
		if (!s.valid(*value))
			return skip("policy rule", rule, "bad field");
		sel.insert(sel.end(), { s.keyword, *value });
	}
	if (sel.empty())
		return;
	// The delete runs for "add" too, so applying the same rules again does not pile up copies.
	std::vector<std::string> del = { "ip", "rule", "del" };
	del.insert(del.end(), sel.begin(), sel.end());
	run_logged(del);
	if (action == "add") {
		std::vector<std::string> add = { "ip", "rule", "add" };
		add.insert(add.end(), sel.begin(), sel.end());
		run_logged(add);
	}
}

}

void apply_pbr_rules(std::string_view action, std::string_view rules)
{
	if (action != "add" && action != "del")
		return;
	std::string list(rules);
	char rule[512];
	for (const char *p = list.c_str(); (p = foreach_last(p, rule, " \t\r\n", sizeof rule));)
		pbr_rule(action, rule);
}

int start_set_routes()
{
	// Each valid gateway replaces the default route set before it, so the order is a ranking: the
	// WAN gateway wins over the LAN one, and a static default route outside a separate table wins
	// over both.
	default_route("lan_gateway", nvram_safe_get("lan_gateway"));
	std::string proto = nvram_safe_get("wan_proto");
	const char *key = proto == "pptp" ? "pptp_get_ip" : proto == "l2tp" ? "l2tp_get_ip" : "wan_gateway";
	if (proto != "disabled")
		default_route(key, nvram_safe_get(key));

	std::string routes = nvram_safe_get("static_route");
	char entry[512];
	for (const char *p = routes.c_str(); (p = foreach_last(p, entry, " ", sizeof entry));)
		static_route(entry);

	// Rules listed in this file are deleted before the current ones are added, so a rule present
	// in both texts ends up in place. The file is then removed, and the next call does not delete
	// them again.
	if (std::optional<std::string> old = file_text("/tmp/pbr_old")) {
		if (!old->empty())
			apply_pbr_rules("del", *old);
		unlink("/tmp/pbr_old");
	}
	apply_pbr_rules("add", nvram_safe_get("pbr_rule"));

	// The two scripts run last, on top of the routes and rules set above.
	if (f_exists("/tmp/tvrouting"))
		eval_va("sh", "/tmp/tvrouting");
	if (f_exists("/tmp/udhcpstaticroutes"))
		eval_va("sh", "/tmp/udhcpstaticroutes");
	return 0;
}
