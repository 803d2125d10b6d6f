// The known services: well-known ports (IANA), peer-to-peer protocols,
// nDPI protocol names and nDPI flow risks.
#include "qos/qos_services.h"
#include "platform/nvram.h"
#include "platform/text.h"

#include <cstring>

namespace {

// Each word has the kind from bit 29 up and the protocol bits at the bottom: TCP is 1, BOTH is 3,
// P2P is 0x20000000. ICMP and LIST reach bit 31, hence unsigned.
constexpr unsigned TCP = qos_filter_word(QOS_KIND_PORTS, QOS_TCP);
constexpr unsigned UDP = qos_filter_word(QOS_KIND_PORTS, QOS_UDP);
constexpr unsigned BOTH = qos_filter_word(QOS_KIND_PORTS, QOS_TCP | QOS_UDP);
constexpr unsigned ICMP = qos_filter_word(QOS_KIND_ICMP);
constexpr unsigned P2P = qos_filter_word(QOS_KIND_P2P);
constexpr unsigned DPI = qos_filter_word(QOS_KIND_DPI);
constexpr unsigned RISK = qos_filter_word(QOS_KIND_RISK);
// Address lists of their own (the telemetry services of the firewall).
constexpr unsigned LIST = qos_filter_word(QOS_KIND_LIST);

// Loops run until the null name, so new rows go before it. Port bounds are inclusive, and kinds
// without ports carry 0. The order here is the order in which get_filter_services and
// get_filters_list return the services. A RISK row also needs its row in risks, or
// qos_service_matches makes no rule for it.
const qos_filter filters[] = {
	{ "ftp", TCP, 20, 21 },
	{ "ssh", TCP, 22, 22 },
	{ "telnet", TCP, 23, 23 },
	{ "smtp", TCP, 25, 25 },
	{ "dns", BOTH, 53, 53 },
	{ "dhcp", UDP, 67, 68 },
	{ "tftp", UDP, 69, 69 },
	{ "http", TCP, 80, 80 },
	{ "kerberos", BOTH, 88, 88 },
	{ "pop3", TCP, 110, 110 },
	{ "nntp", TCP, 119, 119 },
	{ "ntp", UDP, 123, 123 },
	{ "netbios", BOTH, 137, 139 },
	{ "imap", TCP, 143, 143 },
	{ "snmp", UDP, 161, 162 },
	{ "ldap", BOTH, 389, 389 },
	{ "https", TCP, 443, 443 },
	{ "smb", TCP, 445, 445 },
	{ "smtps", TCP, 465, 465 },
	{ "isakmp", UDP, 500, 500 },
	{ "syslog", UDP, 514, 514 },
	{ "submission", TCP, 587, 587 },
	{ "ldaps", TCP, 636, 636 },
	{ "imaps", TCP, 993, 993 },
	{ "pop3s", TCP, 995, 995 },
	{ "socks", TCP, 1080, 1080 },
	{ "openvpn", BOTH, 1194, 1194 },
	{ "mssql", TCP, 1433, 1433 },
	{ "l2tp", UDP, 1701, 1701 },
	{ "pptp", TCP, 1723, 1723 },
	{ "msn", TCP, 1863, 1863 },
	{ "mysql", TCP, 3306, 3306 },
	{ "rdp", TCP, 3389, 3389 },
	{ "stun", UDP, 3478, 3479 },
	{ "svn", TCP, 3690, 3690 },
	{ "ipsec-nat-t", UDP, 4500, 4500 },
	{ "sip", BOTH, 5060, 5061 },
	{ "aim", TCP, 5190, 5190 },
	{ "xmpp", TCP, 5222, 5223 },
	{ "postgresql", TCP, 5432, 5432 },
	{ "vnc", TCP, 5900, 5900 },
	{ "irc", TCP, 6667, 6667 },
	{ "http-alt", TCP, 8080, 8080 },
	{ "xboxlive", BOTH, 3074, 3074 },
	{ "steam", UDP, 27000, 27030 },
	{ "ping", ICMP, 0, 0 },
	{ "applejuice", P2P, 0, 0 },
	{ "ares", P2P, 0, 0 },
	{ "bearshare", P2P, 0, 0 },
	{ "bittorrent", P2P, 0, 0 },
	{ "directconnect", P2P, 0, 0 },
	{ "edonkey", P2P, 0, 0 },
	{ "gnutella", P2P, 0, 0 },
	{ "kazaa", P2P, 0, 0 },
	{ "mute", P2P, 0, 0 },
	{ "soulseek", P2P, 0, 0 },
	{ "waste", P2P, 0, 0 },
	{ "winmx", P2P, 0, 0 },
	{ "xdcc", P2P, 0, 0 },
	{ "facebook", DPI, 0, 0 },
	{ "instagram", DPI, 0, 0 },
	{ "whatsapp", DPI, 0, 0 },
	{ "messenger", DPI, 0, 0 },
	{ "twitter", DPI, 0, 0 },
	{ "tiktok", DPI, 0, 0 },
	{ "snapchat", DPI, 0, 0 },
	{ "telegram", DPI, 0, 0 },
	{ "signal", DPI, 0, 0 },
	{ "skype_teams", DPI, 0, 0 },
	{ "zoom", DPI, 0, 0 },
	{ "youtube", DPI, 0, 0 },
	{ "netflix", DPI, 0, 0 },
	{ "amazonvideo", DPI, 0, 0 },
	{ "disneyplus", DPI, 0, 0 },
	{ "spotify", DPI, 0, 0 },
	{ "twitch", DPI, 0, 0 },
	{ "discord", DPI, 0, 0 },
	{ "tor", DPI, 0, 0 },
	{ "dropbox", DPI, 0, 0 },
	{ "risk-url-xss", RISK, 0, 0 },
	{ "risk-url-sql-injection", RISK, 0, 0 },
	{ "risk-url-rce-injection", RISK, 0, 0 },
	{ "risk-binary-transfer", RISK, 0, 0 },
	{ "risk-tls-self-signed", RISK, 0, 0 },
	{ "risk-tls-obsolete", RISK, 0, 0 },
	{ "risk-tls-weak-cipher", RISK, 0, 0 },
	{ "risk-tls-expired", RISK, 0, 0 },
	{ "risk-dga-domain", RISK, 0, 0 },
	{ "risk-ssh-obsolete", RISK, 0, 0 },
	{ "risk-smb-insecure", RISK, 0, 0 },
	{ "risk-dns-suspicious", RISK, 0, 0 },
	{ "windows-telemetry", LIST, 0, 0 },
	{ "ad-telemetry", LIST, 0, 0 },
	{ "ubnt-telemetry", LIST, 0, 0 },
	{ nullptr, 0, 0, 0 },
};

// nDPI's flow risk numbers (ndpi_risk_enum) and the protocols they concern.
const struct {
	// Compared by strcmp, so it must be spelled exactly as in filters.
	const char *name;
	int risk;
	// Passed on as the --proto argument of the ndpi match, next to --risk.
	const char *protos;
} risks[] = {
	{ "risk-url-xss", 1, "http" },
	{ "risk-url-sql-injection", 2, "http" },
	{ "risk-url-rce-injection", 3, "http" },
	{ "risk-binary-transfer", 4, "http" },
	{ "risk-tls-self-signed", 6, "tls" },
	{ "risk-tls-obsolete", 7, "tls" },
	{ "risk-tls-weak-cipher", 8, "tls" },
	{ "risk-tls-expired", 9, "tls" },
	{ "risk-dga-domain", 16, "dns" },
	{ "risk-ssh-obsolete", 18, "ssh" },
	{ "risk-smb-insecure", 20, "smb" },
	{ "risk-dns-suspicious", 23, "dns" },
};

// The texts are the ones qos_service_matches searches for, so a changed spelling here must be
// changed there too.
const char *proto_text(unsigned word)
{
	switch (qos_filter_kind(word)) {
	case QOS_KIND_PORTS:
		// The test for both bits comes first; a ports record without the TCP bit counts as udp.
		return (word & (QOS_TCP | QOS_UDP)) == (QOS_TCP | QOS_UDP) ? "both" : word & QOS_TCP ? "tcp" : "udp";
	case QOS_KIND_ICMP:
		return "icmp";
	case QOS_KIND_P2P:
		return "p2p";
	case QOS_KIND_RISK:
		return "risk";
	default:
		// Covers the address lists as well as the DPI services. qos_service_matches therefore
		// singles out the telemetry lists by name.
		return "dpi";
	}
}

void append_field(std::string &out, const char *marker, const std::string &value)
{
	// The length is counted in bytes and padded to at least three digits, so "ssh" after "$NAME:"
	// becomes "$NAME:003:ssh". A reader can take the value by its length, even when it contains
	// ':' or '$'.
	out += qv_sprintf("%s%03zu:", marker, value.size());
	out += value;
}

} // namespace

const qos_filter *get_raw_filters()
{
	// Points to the static table, so callers free nothing and stop at the null name.
	return filters;
}

std::string get_filter_services(int group)
{
	std::string out;
	for (const qos_filter *f = filters; f->name; f++) {
		// Equal bounds give a single port such as "22", others a range such as "20:21", the two
		// forms valid_ports accepts. Services without ports come out as "0".
		std::string ports = f->portfrom == f->portto ? qv_sprintf("%u", f->portfrom)
							     : qv_sprintf("%u:%u", f->portfrom, f->portto);
		// The ftp row becomes "$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21" and then the separator.
		// The separator follows the last built-in service too, so the user's definitions can be
		// appended directly.
		append_field(out, "$NAME:", f->name);
		append_field(out, "$PROT:", proto_text(f->proto));
		append_field(out, "$PORT:", ports);
		out += "<&nbsp;>";
	}
	// The eight settings are joined as stored, with nothing put between them, so a definition may
	// run on from one into the next.
	for (int i = 0; i < 8; i++)
		out += nvram_nget("filter_services%d", i);
	return out;
}

int get_risk_by_name(const char *name)
{
	// Searches the same table as get_dep_by_name, so a name known to one is known to the other.
	for (const auto &r : risks)
		if (!strcmp(r.name, name))
			return r.risk;
	return -1;
}

std::string get_dep_by_name(const char *name)
{
	for (const auto &r : risks)
		if (!strcmp(r.name, name))
			return r.protos;
	// The empty text is the sign by which qos_service_matches leaves the risk rule out.
	return "";
}
