/*
 * Helpers for reading settings and applying addresses: an unset bridged flag counts as bridged,
 * and ifconfig runs only when address and mask both pass valid_ipv4().
 */
#include <arpa/inet.h>
#include <charconv>

#include "lan/lan.h"
#include "platform/eval.h"
#include "platform/log.h"
#include "platform/nvram.h"

bool is_bridged(std::string_view ifname)
{
	std::string v = nvram_nget("%.*s_bridged", (int)ifname.size(), ifname.data());
	return v.empty() || v == "1";
}

std::optional<long long> parse_number(std::string_view text, int base)
{
	// from_chars() does not accept the prefix itself.
	if (base == 16 && (text.starts_with("0x") || text.starts_with("0X")))
		text.remove_prefix(2);
	long long n = 0;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
	// The whole text has to be the number: "12" gives 12, while "12a", "-3" and "" give nullopt.
	if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0)
		return std::nullopt;
	return n;
}

void ifconfig_address(const std::string &dev, const std::string &ip, const std::string &mask)
{
	if (!valid_ipv4(ip) || !valid_ipv4(mask)) {
		qv_loginfo("service", "%s: address \"%s\" netmask \"%s\" not applied", dev.c_str(), ip.c_str(),
			   mask.c_str());
		return;
	}
	eval_va("ifconfig", dev, ip, "netmask", mask, "up");
}

