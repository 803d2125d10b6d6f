// Typed values: one check per kind of value that a setting (or a peer such
// as the ISP's DHCP server) hands to a rule, a command word or a daemon's
// file.  A value that passes is written as it stands (each check accepts
// only the one spelling its consumers read the same way); one that fails
// is left out with a log line, and the rest of the job goes on.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

bool valid_ipv4(std::string_view addr);		// dotted quad, no leading zeros
bool valid_netmask(std::string_view mask);	// dotted quad of contiguous one bits
bool valid_ipv4_net(std::string_view net);	// address, address/length or address/netmask
bool valid_ipv6(std::string_view addr);		// an IPv6 address, no zone, no prefix
bool valid_ipv6_prefix(std::string_view prefix); // address/length, length 0 to 128
bool valid_mac(std::string_view mac);		// aa:bb:cc:dd:ee:ff
bool valid_port(std::string_view port);		// 1 to 65535, digits only
// A name the kernel could give an interface and that no consumer reads as
// something else: 1 to 15 bytes of letters, digits, '.', '_' and '-', not
// "." or "..", no leading '-' (an option), no '+' or '*' (iptables reads
// those as wildcards), no ':' (an address label).
bool valid_ifname(std::string_view name);
// RFC 1123: a label is 1 to 63 letters, digits and '-', with no '-' at
// either end; a domain is labels joined by '.', 253 bytes at most (a
// trailing '.' is not accepted).
bool valid_hostname(std::string_view name);	// one label
bool valid_domain(std::string_view name);	// one or more labels
// An http:// or https:// URL: the scheme in lower case, a host (a domain or
// an IPv4 address), an optional ":port", then an optional path and query of
// the characters RFC 3986 allows (percent escapes whole), without quotes.
bool valid_url(std::string_view url);
// One word of a daemon's configuration line (a secret, a user name, an
// identifier): 1 to 255 bytes of printable ASCII, no blank, no quote
// (' or "), no backslash.
bool valid_word(std::string_view word);
// A word that goes into a URL, a name or a file name as it stands:
// letters, digits, '.', '_' and '-', not starting with '-' or '.'.
bool valid_token(std::string_view token);
// An absolute path of letters, digits, '.', '_', '-' and '/', with no "."
// or ".." component.
bool valid_path(std::string_view path);

// A decimal number in [min, max]: digits only (a leading '-' for a negative
// min), no blanks, no overflow.
std::optional<long long> number_value(std::string_view text, long long min, long long max);

// PEM text: at least one whole "-----BEGIN L-----" ... "-----END L-----"
// block whose label L ends with one of `labels` ("CERTIFICATE", "PRIVATE
// KEY", ...) and whose body is base64 (or a legacy key's "Name: value"
// headers); text around the blocks (openssl's readable dump) is let through.
bool valid_pem(std::string_view text, std::initializer_list<std::string_view> labels);

// The kinds, for the settings getter and the sweep.
enum class value_kind { ipv4, netmask, ipv4_net, ipv6, ipv6_prefix, mac, port, ifname, hostname, domain, url, word, token,
			path };
bool valid_value(value_kind kind, std::string_view value);
const char *value_kind_name(value_kind kind);	// "an IPv4 address", ...

// The setting `key` when it is empty or of its kind; otherwise "", with the
// line '<key> "<value>" is not <kind>, left out' in the log under `tag`.
std::string nvram_typed_get(std::string_view key, value_kind kind, const char *tag);
// The setting `key` when it is empty or a number in [min, max]; otherwise
// "", with the line '<key> "<value>" is not a number from <min> to <max>,
// left out' in the log under `tag`.
std::string nvram_number_get(std::string_view key, long long min, long long max, const char *tag);
// The value as it may go into a log line: control bytes and bytes past
// ASCII as \xNN, at most 64 bytes of it followed by "...".
std::string log_safe(std::string_view value);
