// The option grammar of the three daemons, as their documentation gives
// it: for each daemon the options we write, the kind of value each takes,
// and how a line is read.  None of the daemons is in Debian, so every line
// we write is held against these tables instead of a parser of their own.
//
// chilli (CoovaChilli, chilli.conf(5)): one option a line, its name and,
// unless it is a flag, one blank and its value; a value is one word (the
// reader takes a bare value up to a blank and refuses what follows).
// wifidog (wifidog.conf): "Keyword value", the value the first word after
// the keyword; AuthServer and FirewallRuleSet blocks, each option in its
// own place; an unknown keyword, also one out of its block, stops it.
// nodogsplash (nodogsplash.conf): "Keyword<blank or tab>value", the
// keyword ending at the first blank or tab of the line; FirewallRuleSet
// blocks of "FirewallRule" lines; an unknown keyword stops it.
#pragma once
#include <arpa/inet.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace grammar {

enum class kind { flag, word, host, ipv4, net, ifname, port, number, path, url, domain, hosts, domains, macs, yesno };

using table = std::map<std::string, kind>;

inline const table &chilli()
{
	static const table t = {
		{ "ipup", kind::path },		 { "ipdown", kind::path },	   { "conup", kind::path },
		{ "condown", kind::path },	 { "radiusserver1", kind::host },  { "radiusserver2", kind::host },
		{ "radiussecret", kind::word },	 { "dhcpif", kind::ifname },	   { "uamserver", kind::url },
		{ "localusers", kind::path },	 { "dns1", kind::ipv4 },	   { "dns2", kind::ipv4 },
		{ "uamsecret", kind::word },	 { "uamanydns", kind::flag },	   { "uamallowed", kind::hosts },
		{ "uamdomain", kind::domains },	 { "net", kind::net },		   { "macauth", kind::flag },
		{ "macpasswd", kind::word },	 { "eapolenable", kind::flag },	   { "radiusnasid", kind::word },
		{ "uamhomepage", kind::url },	 { "coaport", kind::port },	   { "coanoipcheck", kind::flag },
		{ "domain", kind::domain },	 { "interval", kind::number },
	};
	return t;
}

inline const table &wifidog()
{
	static const table t = {
		{ "GatewayID", kind::word },	     { "ExternalInterface", kind::ifname }, { "GatewayInterface", kind::ifname },
		{ "GatewayPort", kind::port },	     { "HTTPDMaxConn", kind::number },	    { "HTTPDName", kind::word },
		{ "CheckInterval", kind::number },   { "ClientTimeout", kind::number },	    { "TrustedMACList", kind::macs },
		{ "HtmlMessageFile", kind::path },   { "HTTPDRealm", kind::word },	    { "HTTPDUserName", kind::word },
		{ "HTTPDPassword", kind::word },
	};
	return t;
}

inline const table &wifidog_auth_server()
{
	static const table t = { { "Hostname", kind::host }, { "SSLAvailable", kind::yesno }, { "SSLPort", kind::port },
				 { "HTTPPort", kind::port }, { "Path", kind::path } };
	return t;
}

inline const table &nodogsplash()
{
	static const table t = {
		{ "GatewayInterface", kind::ifname }, { "GatewayName", kind::word },	   { "GatewayAddress", kind::ipv4 },
		{ "GatewayIPRange", kind::net },      { "WebRoot", kind::path },	   { "StatusPage", kind::word },
		{ "SplashPage", kind::word },	      { "RedirectURL", kind::url },	   { "GatewayPort", kind::port },
		{ "MaxClients", kind::number },	      { "PreAuthIdleTimeout", kind::number }, { "AuthIdleTimeout", kind::number },
		{ "CheckInterval", kind::number },    { "TrafficControl", kind::yesno },   { "DownloadLimit", kind::number },
		{ "UploadLimit", kind::number },      { "AllowedMACList", kind::macs },
	};
	return t;
}

inline bool ipv4(const std::string &v)
{
	in_addr a;
	return inet_pton(AF_INET, v.c_str(), &a) == 1;
}

inline bool domain(const std::string &v)
{
	static const std::regex re("([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?\\.)*[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?");
	return v.size() <= 253 && std::regex_match(v, re);
}

inline bool net(const std::string &v)
{
	size_t slash = v.find('/');
	if (slash == std::string::npos)
		return ipv4(v);
	std::string len = v.substr(slash + 1);
	return ipv4(v.substr(0, slash)) &&
	       (ipv4(len) || (std::regex_match(len, std::regex("[0-9]{1,2}")) && std::stoi(len) <= 32));
}

// Each comma-separated item passes.
template <class F> bool each(const std::string &v, F ok)
{
	std::stringstream in(v);
	int n = 0;
	for (std::string item; std::getline(in, item, ',');)
		if (n++, !ok(item))
			return false;
	return n > 0 && v.back() != ',';
}

inline bool value_of(kind k, const std::string &v)
{
	static const std::regex word("[!#-&(-\\[\\]-~]+");	// printable, no blank, quote or backslash
	switch (k) {
	case kind::flag: return v.empty();
	case kind::word: return std::regex_match(v, word);
	case kind::host: return domain(v) || ipv4(v);
	case kind::ipv4: return ipv4(v);
	case kind::net: return net(v);
	case kind::ifname: return std::regex_match(v, std::regex("[A-Za-z0-9_][A-Za-z0-9._-]{0,14}"));
	case kind::port: return std::regex_match(v, std::regex("[1-9][0-9]{0,4}")) && std::stoi(v) <= 65535;
	case kind::number: return std::regex_match(v, std::regex("0|[1-9][0-9]{0,9}"));
	case kind::path: return std::regex_match(v, std::regex("(/[A-Za-z0-9._-]*)+"));
	case kind::url: return std::regex_match(v, std::regex("https?://[A-Za-z0-9.-]+(:[0-9]+)?([/?#][!#-&(-;=?-\\[\\]_a-z~]*)?"));
	case kind::domain: return domain(v);
	case kind::hosts: return each(v, [](const std::string &i) { return domain(i) || net(i); });
	case kind::domains: return each(v, domain);
	case kind::macs:
		return each(v, [](const std::string &i) { return std::regex_match(i, std::regex("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}")); });
	case kind::yesno: return v == "yes" || v == "no";
	}
	return false;
}

// "name<sep>value" or a flag's bare name, checked against the table; the
// reason when it fails, "" when it holds.
inline std::string check_option(const table &t, const std::string &line, const char *seps)
{
	size_t cut = line.find_first_of(seps);
	std::string name = line.substr(0, cut), value = cut == std::string::npos ? "" : line.substr(cut + 1);
	auto o = t.find(name);
	if (o == t.end())
		return "unknown option \"" + name + "\"";
	if (o->second != kind::flag && value.empty())
		return "no value";
	if (!value_of(o->second, value))
		return "value \"" + value + "\" not of its kind";
	return "";
}

inline bool firewall_rule(const std::string &rule)
{
	static const std::regex re("(allow|block|drop|log|ulog)( (tcp|udp|icmp|all))?( port [1-9][0-9]{0,4})?( to \\S+)?");
	std::smatch m;
	return std::regex_match(rule, m, re) && (!m[5].matched || net(m[5].str().substr(4)));
}

// The lines of a file that do not hold to the grammar, each with its
// number and why.
inline std::vector<std::string> chilli_errors(const std::string &text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	int n = 0;
	for (std::string line; std::getline(in, line);) {
		n++;
		std::string why = check_option(chilli(), line, " ");
		if (!why.empty())
			out.push_back("line " + std::to_string(n) + " \"" + line + "\": " + why);
	}
	return out;
}

// wifidog and nodogsplash: top-level options, the blocks, and the rules.
inline std::vector<std::string> portal_errors(const std::string &text, bool wifidog)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	std::string block;	// "", "AuthServer", "FirewallRuleSet"
	int n = 0;
	static const std::regex ruleset("FirewallRuleSet [a-z-]+ \\{");
	for (std::string line; std::getline(in, line);) {
		n++;
		std::string why;
		if (line == "}") {
			why = block.empty() ? "a } outside a block" : "";
			block.clear();
		} else if (!block.empty() && block == "AuthServer") {
			why = check_option(wifidog_auth_server(), line, " ");
		} else if (!block.empty()) {
			std::string rule = line.substr(line.find_first_not_of(" \t") == std::string::npos ? 0 : line.find_first_not_of(" \t"));
			why = rule.rfind("FirewallRule ", 0) == 0 && firewall_rule(rule.substr(13)) ? "" : "not a firewall rule";
		} else if (std::regex_match(line, ruleset)) {
			block = "FirewallRuleSet";
		} else if (wifidog && line == "AuthServer {") {
			block = "AuthServer";
		} else if (!wifidog && line == "#") {
		} else {
			why = check_option(wifidog ? grammar::wifidog() : nodogsplash(), line, wifidog ? " " : " \t");
		}
		if (!why.empty())
			out.push_back("line " + std::to_string(n) + " \"" + line + "\": " + why);
	}
	if (!block.empty())
		out.push_back("the " + block + " block is not closed");
	return out;
}

} // namespace grammar
