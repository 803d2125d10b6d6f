/*
 * Decides whether a piece of text has exactly the form its consumer expects, and turns numbers
 * into values with bounds checked. The checks build on each other: prefixes and ports go through
 * number_value, domains split into host labels, and URLs reuse the domain, address and port
 * checks. valid_value picks a check by kind, and the two nvram getters run one on a setting and
 * return either the stored text unchanged or "" after a log line. valid_pem stands apart as a
 * line-by-line scan. The functions keep no state between calls.
 */
#include "platform/valid.h"

#include <arpa/inet.h>
#include <cstdint>
#include <net/if.h>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/text.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// On success out holds the address in host byte order, so the caller can do arithmetic on it; on
// failure it is left untouched.
bool parse_ipv4(std::string_view addr, uint32_t &out)
{
	in_addr a;
	// INET_ADDRSTRLEN is 16 with the terminating NUL, so 15 characters is the longest address. The
	// copy into a string is needed because inet_pton wants a terminated string and a view has
	// none.
	if (addr.size() >= INET_ADDRSTRLEN || inet_pton(AF_INET, std::string(addr).c_str(), &a) != 1)
		return false;
	out = ntohl(a.s_addr);
	return true;
}

// "/N" with N in [0, max], digits only, no leading zeros.
bool valid_length(std::string_view text, int max)
{
	// A lone "0" is a valid length, while "08" or "00" is refused here because number_value would
	// accept them.
	if (text.size() > 1 && text[0] == '0')
		return false;
	return number_value(text, 0, max).has_value();
}

} // namespace

bool valid_ipv4(std::string_view addr)
{
	uint32_t a;
	return parse_ipv4(addr, a);
}

bool valid_netmask(std::string_view mask)
{
	uint32_t m;
	if (!parse_ipv4(mask, m))
		return false;
	return m == 0 || m == ~uint32_t(0) << (32 - __builtin_popcount(m));
}

bool valid_ipv4_net(std::string_view net)
{
	size_t slash = net.find('/');
	if (slash == std::string_view::npos)
		return valid_ipv4(net);
	std::string_view mask = net.substr(slash + 1);
	return valid_ipv4(net.substr(0, slash)) && (valid_netmask(mask) || valid_length(mask, 32));
}

bool valid_ipv6(std::string_view addr)
{
	in6_addr a;
	return !addr.empty() && addr.size() < INET6_ADDRSTRLEN &&
	       inet_pton(AF_INET6, std::string(addr).c_str(), &a) == 1;
}

bool valid_ipv6_prefix(std::string_view prefix)
{
	size_t slash = prefix.find('/');
	// The slash is mandatory here, unlike in valid_ipv4_net: a bare address is not a prefix.
	return slash != std::string_view::npos && valid_ipv6(prefix.substr(0, slash)) &&
	       valid_length(prefix.substr(slash + 1), 128);
}

bool valid_mac(std::string_view mac)
{
	if (mac.size() != 17)
		return false;
	for (size_t i = 0; i < mac.size(); i++) {
		char c = mac[i];
		bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
		// Positions 2, 5, 8, 11 and 14 must be colons and the rest hex digits of either case.
		if (i % 3 == 2 ? c != ':' : !hex)
			return false;
	}
	return true;
}

bool valid_port(std::string_view port)
{
	// The minimum of 1 refuses "0" and also makes number_value refuse a sign.
	return port.size() <= 5 && number_value(port, 1, 65535).has_value();
}

bool valid_ifname(std::string_view name)
{
	// IFNAMSIZ counts the terminating NUL, so 15 characters is the limit. The empty test must come
	// before name[0] is read.
	if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == ".." || name[0] == '-')
		return false;
	for (char c : name)
		if (!is_alnum(c) && c != '.' && c != '_' && c != '-')
			return false;
	return true;
}

bool valid_hostname(std::string_view name)
{
	if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-')
		return false;
	for (char c : name)
		if (!is_alnum(c) && c != '-')
			return false;
	return true;
}

bool valid_domain(std::string_view name)
{
	if (name.empty() || name.size() > 253)
		return false;
	for (size_t start = 0;;) {
		size_t dot = name.find('.', start);
		// An empty label fails valid_hostname, which is what refuses "a..b", a leading dot and a
		// trailing one. For "a.b." the last start equals the size, and substr then gives an empty
		// view.
		if (!valid_hostname(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
			return false;
		if (dot == std::string_view::npos)
			return true;
		start = dot + 1;
	}
}

bool valid_url(std::string_view url)
{
	std::string_view rest;
	if (url.starts_with("http://"))
		rest = url.substr(7);
	else if (url.starts_with("https://"))
		rest = url.substr(8);
	else
		return false;
	if (url.size() > 2048)
		return false;
	// The authority ends at the first '/', '?' or '#', or at the end of the text. A user name
	// before '@' is not split off, so it ends up in the host or port and fails there.
	size_t end = rest.find_first_of("/?#");
	std::string_view authority = rest.substr(0, end), tail = end == std::string_view::npos ? "" : rest.substr(end);
	size_t colon = authority.find(':');
	std::string_view host = authority.substr(0, colon);
	if (!valid_domain(host) && !valid_ipv4(host))
		return false;
	if (colon != std::string_view::npos && !valid_port(authority.substr(colon + 1)))
		return false;
	for (size_t i = 0; i < tail.size(); i++) {
		char c = tail[i];
		if (c == '%') {
			auto hex = [](char h) { return is_digit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
			// Both hex digits must lie inside the text, so "%2" at the end is refused. After a
			// whole escape such as "%20" the index skips the two digits, and the loop steps past
			// the last one.
			if (i + 2 >= tail.size() || !hex(tail[i + 1]) || !hex(tail[i + 2]))
				return false;
			i += 2;
		} else if (!is_alnum(c) && std::string_view("-._~:/?#[]@!$&()*+,;=").find(c) == std::string_view::npos) {
			return false;
		}
	}
	return true;
}

bool valid_word(std::string_view word)
{
	if (word.empty() || word.size() > 255)
		return false;
	// The two range tests together refuse bytes past ASCII whether char is signed (they are
	// negative, below ' ') or unsigned (they are above 0x7f).
	for (char c : word)
		if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\')
			return false;
	return true;
}

bool valid_token(std::string_view token)
{
	if (token.empty() || token.size() > 255 || token[0] == '-' || token[0] == '.')
		return false;
	for (char c : token)
		if (!is_alnum(c) && c != '.' && c != '_' && c != '-')
			return false;
	return true;
}

bool valid_path(std::string_view path)
{
	if (path.size() > 255 || !path.starts_with('/'))
		return false;
	// Each component is checked by itself, so "/a/../b" fails while "/..a" passes. An empty
	// component is accepted, which lets "/", "//" and a trailing slash through.
	for (size_t start = 1; start <= path.size();) {
		size_t slash = path.find('/', start);
		std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
		if (part == "." || part == "..")
			return false;
		for (char c : part)
			if (!is_alnum(c) && c != '.' && c != '_' && c != '-')
				return false;
		if (slash == std::string_view::npos)
			break;
		start = slash + 1;
	}
	return true;
}

std::optional<long long> number_value(std::string_view text, long long min, long long max)
{
	bool negative = !text.empty() && text[0] == '-';
	std::string_view digits = negative ? text.substr(1) : text;
	// Eighteen digits stay below 10^18, which fits a long long, so the loop cannot overflow. A
	// lone "-" leaves no digits and fails, and with a minimum of 0 or more even "-0" is refused.
	if (digits.empty() || digits.size() > 18 || (negative && min >= 0))
		return std::nullopt;
	long long n = 0;
	for (char c : digits) {
		if (!is_digit(c))
			return std::nullopt;
		n = n * 10 + (c - '0');
	}
	if (negative)
		n = -n;
	// The range is tested after the sign is applied: "-12" is read as 12, becomes -12 and is then
	// held against min. Leading zeros are accepted, so "007" gives 7.
	if (n < min || n > max)
		return std::nullopt;
	return n;
}

bool valid_value(value_kind kind, std::string_view value)
{
	switch (kind) {
	case value_kind::ipv4: return valid_ipv4(value);
	case value_kind::netmask: return valid_netmask(value);
	case value_kind::ipv4_net: return valid_ipv4_net(value);
	case value_kind::ipv6: return valid_ipv6(value);
	case value_kind::ipv6_prefix: return valid_ipv6_prefix(value);
	case value_kind::mac: return valid_mac(value);
	case value_kind::port: return valid_port(value);
	case value_kind::ifname: return valid_ifname(value);
	case value_kind::hostname: return valid_hostname(value);
	case value_kind::domain: return valid_domain(value);
	case value_kind::url: return valid_url(value);
	case value_kind::word: return valid_word(value);
	case value_kind::token: return valid_token(value);
	case value_kind::path: return valid_path(value);
	}
	// A number outside the enum matches no case and fails. A new kind needs a case here and in
	// value_kind_name.
	return false;
}

// The article is part of each text because the log line reads "is not %s".
const char *value_kind_name(value_kind kind)
{
	switch (kind) {
	case value_kind::ipv4: return "an IPv4 address";
	case value_kind::netmask: return "a netmask";
	case value_kind::ipv4_net: return "an IPv4 address or network";
	case value_kind::ipv6: return "an IPv6 address";
	case value_kind::ipv6_prefix: return "an IPv6 prefix";
	case value_kind::mac: return "a MAC address";
	case value_kind::port: return "a port";
	case value_kind::ifname: return "an interface name";
	case value_kind::hostname: return "a host name";
	case value_kind::domain: return "a domain name";
	case value_kind::url: return "an http or https URL";
	case value_kind::word: return "one word";
	case value_kind::token: return "a word of letters, digits, '.', '_' and '-'";
	case value_kind::path: return "an absolute path";
	}
	return "a value";
}

std::string nvram_typed_get(std::string_view key, value_kind kind, const char *tag)
{
	std::string value = nvram_safe_get(key);
	// An unset setting passes without a log line. The caller gets "" for both unset and refused,
	// so only the log tells them apart.
	if (value.empty() || valid_value(kind, value))
		return value;
	qv_loginfo(tag, "%.*s \"%s\" is not %s, left out", int(key.size()), key.data(), log_safe(value).c_str(),
		   value_kind_name(kind));
	return "";
}

// Returns the stored text and not the parsed number, so the spelling, leading zeros included,
// stays as the setting has it.
std::string nvram_number_get(std::string_view key, long long min, long long max, const char *tag)
{
	std::string value = nvram_safe_get(key);
	if (value.empty() || number_value(value, min, max))
		return value;
	qv_loginfo(tag, "%.*s \"%s\" is not a number from %lld to %lld, left out", int(key.size()), key.data(),
		   log_safe(value).c_str(), min, max);
	return "";
}

namespace {

// Looks at the characters only, not at padding or line length; an empty line passes.
bool base64_line(std::string_view line)
{
	for (char c : line)
		if (!is_alnum(c) && c != '+' && c != '/' && c != '=')
			return false;
	return true;
}

// The label of a "-----BEGIN L-----" (or END) line, nullopt for another line.
std::optional<std::string_view> pem_label(std::string_view line, std::string_view word)
{
	std::string_view head = "-----", tail = "-----";
	// The extra 2 demands a space and at least one label character. It also keeps the opening and
	// closing dashes from overlapping, so the subtraction below cannot wrap. "-----BEGIN
	// CERTIFICATE-----" has 27 characters, of which " CERTIFICATE" takes 12.
	if (!line.starts_with(head) || !line.substr(head.size()).starts_with(word) || !line.ends_with(tail) ||
	    line.size() < head.size() + word.size() + tail.size() + 2)
		return std::nullopt;
	std::string_view label = line.substr(head.size() + word.size(), line.size() - head.size() - word.size() - tail.size());
	if (label.empty() || label[0] != ' ')
		return std::nullopt;
	return label.substr(1);
}

} // namespace

bool valid_pem(std::string_view text, std::initializer_list<std::string_view> labels)
{
	int blocks = 0;
	// Views into the caller's text; they stay valid while text is shortened, since only the view
	// moves.
	std::optional<std::string_view> open;	// the label of the block we are in
	while (!text.empty()) {
		size_t end = text.find('\n');
		std::string_view line = text.substr(0, end);
		text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
		if (line.ends_with('\r'))
			line.remove_suffix(1);
		// Outside a block, any line that is not a BEGIN is skipped, a stray END included.
		if (!open) {
			open = pem_label(line, "BEGIN");
			if (!open)
				continue;
			bool wanted = false;
			// Matching the end of the label lets "RSA PRIVATE KEY" satisfy "PRIVATE KEY". One
			// block of an unwanted kind refuses the whole text, even beside good ones.
			for (std::string_view l : labels)
				wanted |= open->ends_with(l);
			if (!wanted)
				return false;
		} else if (std::optional<std::string_view> closing = pem_label(line, "END")) {
			if (*closing != *open)
				return false;
			open.reset();
			blocks++;
		} else if (!base64_line(line) && line.find(": ") == std::string_view::npos) {
			return false;
		}
	}
	// A block still open at the end means the text was cut off, so earlier whole blocks do not
	// save it.
	return blocks > 0 && !open;
}

std::string log_safe(std::string_view value)
{
	std::string out;
	// The unsigned type keeps a byte such as 0xe9 from being sign-extended when printed as hex.
	// The backslash is escaped too, so a literal "\x0a" in the value cannot be mistaken for an
	// escaped newline. With 64 bytes read, the result is at most 259 characters.
	for (unsigned char c : value.substr(0, 64)) {
		if (c < 0x20 || c >= 0x7f || c == '\\')
			out += qv_sprintf("\\x%02x", c);
		else
			out += char(c);
	}
	if (value.size() > 64)
		out += "...";
	return out;
}
