// The runtime reset of the settings and the migrations of old formats.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/text.h"
#include "service/ops.h"
#include "sysinit/sysinit.h"

namespace {

// Brings the nvram settings into a known state and converts stored values to the current format.
// start_nvram runs its plain resets first, then the QoS record rewrite, then the version steps in
// rising order, chosen by the nvram_ver it read before the first of them. The helpers for words,
// fields and records only turn one string into another; migrate_qos, rebuild_list and the loops
// over keys read a value, pass it through them and store the result. Names are changed in two
// passes, first by migrate_ath_names over the whole store, then by migrate_lists inside the list
// entries.
constexpr int nvram_version = 10;

// "ath<digit>..." becomes "wlan<digit>...".
bool ath_name(std::string_view s, std::string_view prefix)
{
	// The size test comes first so that the index after the prefix is valid: "ath0" and "ath0.1"
	// match, "ath" and "athens" do not.
	return s.size() > prefix.size() && s.starts_with(prefix) && s[prefix.size()] >= '0' && s[prefix.size()] <= '9';
}

// Only the first three characters are replaced, so a suffix survives: "ath0.1" gives "wlan0.1".
// Other names come back unchanged.
std::string wlan_name(std::string_view name)
{
	if (ath_name(name, "ath"))
		return "wlan" + std::string(name.substr(3));
	return std::string(name);
}

// A field of an entry, "" when the entry has fewer.
std::string field(std::string_view entry, int i, const char *delims)
{
	return getentrybyidx_d(entry, i, delims).value_or("");
}

// Rebuilds a list entry by entry with write(entry).
template <class F> void rebuild_list(const char *key, F write)
{
	std::string value = nvram_safe_get(key);
	// An empty list is not written back.
	if (value.empty())
		return;
	std::string out;
	for (const std::string &entry : word_list(value, 256)) {
		if (!out.empty())
			out += ' ';
		out += write(entry);
	}
	nvram_set(key, out);
}

// The result has exactly n fields: missing ones become empty, later ones are left out. With n = 3
// and ">" as separator, "ath0>5" gives "wlan0>5>". The first field is cut to 63 characters before
// the renaming, which can add one.
std::string join_fields(std::string_view entry, int n, const char *sep, const char *delims)
{
	std::string out = wlan_name(field(entry, 0, delims).substr(0, 63));
	for (int i = 1; i < n; i++)
		out += sep + field(entry, i, delims);
	return out;
}

std::string or_default(const std::string &v, const char *def)
{
	return v.empty() ? def : v;
}

// Called on every start, outside the version steps, so the conversion has to accept its own
// output: a record that already has all its words comes out the same.
void migrate_qos(const char *key, int fields, bool drop_daemons)
{
	std::string value = nvram_safe_get(key);
	if (!value.empty())
		nvram_set(key, migrate_qos_records(value, fields, drop_daemons));
}

// The words of QoS records: blank-separated, and each "|" a word of its
// own (a record's end touches the next record's first word).
std::vector<std::string> record_words(std::string_view value)
{
	std::vector<std::string> words;
	std::string w;
	auto flush = [&] {
		// Runs of blanks give no empty words, and a longer word is cut to 31 characters.
		if (!w.empty())
			words.push_back(w.substr(0, 31));
		w.clear();
	};
	for (char c : value) {
		if (c == ' ') {
			flush();
		} else if (c == '|') {
			// Ends the word before the bar, so "0|10" gives "0", "|" and "10".
			flush();
			words.push_back("|");
		} else {
			w += c;
		}
	}
	flush();
	return words;
}

}

// Records of `fields` blank-separated words, each ended by "|".  A record
// short of its last one or two words gets "0" for them; records of the
// daemons that shape themselves are dropped.
std::string migrate_qos_records(std::string_view value, int fields, bool drop_daemons)
{
	std::vector<std::string> words = record_words(value);
	std::string out;
	size_t start = 0;
	while (start < words.size()) {
		// Takes a full record's worth of words, which for a short record reaches into the next
		// one. With 5 fields, "a 10 20 |b 30" yields a, 10, 20, "|" and b; the bar in the fourth
		// place then turns the last two into "0", so b does not leak into this record.
		std::vector<std::string> rec(words.begin() + start, words.begin() + std::min(start + fields, words.size()));
		// The last record may end short of the two words it lacks.
		if ((int)rec.size() == fields - 1 && rec.back() == "|")
			rec.push_back("|");
		// Too few words are left for a record, so the tail is dropped.
		if ((int)rec.size() < fields)
			break;
		if (rec[fields - 2] == "|")
			rec[fields - 2] = rec[fields - 1] = "0";
		else if (rec[fields - 1] == "|")
			rec[fields - 1] = "0";
		if (!drop_daemons || (rec[3] != "hostapd" && rec[3] != "pppd")) {
			for (const std::string &w : rec)
				out += w + " ";
			out += "|";
		}
		// The next record begins after the first "|" of this one.
		size_t bar = start;
		// Searches from the record's start, not from start + fields, because a short record's
		// slice already holds words of the next one, which would be skipped.
		while (bar < words.size() && words[bar] != "|")
			bar++;
		if (bar == words.size())
			break;
		start = bar + 1;
	}
	return out;
}

// The numbers of a port's VLAN list: 16 to 31 are flags that became
// thousands, with 18 to 21 renumbered.
std::string migrate_port_vlans(std::string_view value)
{
	std::string out;
	for (const std::string &w : word_list(value, 32)) {
		int n = atoi(w.c_str());
		std::string nw = w;
		if (n >= 16 && n <= 31) {
			// The four numbers rotate: 18, 19 and 20 move up by one and 21 goes to 18. So "1 18
			// 21" becomes "1 19000 18000". Results lie above 31, so a second pass would leave them
			// alone.
			if (n >= 18 && n <= 21)
				n = n == 21 ? 18 : n + 1;
			nw = std::to_string(n * 1000);
		}
		if (!out.empty())
			out += ' ';
		out += nw;
	}
	return out;
}

void migrate_ath_names()
{
	for (const auto &[key, value] : nvram_getall()) {
		std::string nkey = key;
		if (ath_name(key, "ath"))
			nkey = "wlan" + key.substr(3);
		else if (ath_name(key, "bat_ath"))
			nkey = "bat_wlan" + key.substr(7);
		std::string nvalue;
		bool changed = nkey != key;
		// A value of nothing but blanks has no words to rename; if its key changes, it is stored
		// as empty.
		if (value.find_first_not_of(' ') != std::string::npos) {
			for (const std::string &w : word_list(value, NVRAM_VALUE_MAX + 1)) {
				std::string nw = wlan_name(w);
				// Compared word by word, so odd spacing alone causes no write; a value that is
				// written gets single blanks between its words.
				changed |= nw != w;
				if (!nvalue.empty())
					nvalue += ' ';
				nvalue += nw;
			}
		}
		if (!changed)
			continue;
		// The unset has to come before the set: when only the value changed, both keys are the
		// same, and the other order would delete the new value.
		nvram_unset(key);
		nvram_set(nkey, nvalue);
	}
}

// Reaches the names that stand behind a separator inside an entry, as in "br0>ath0";
// migrate_ath_names tests only the beginning of each word.
void migrate_lists()
{
	// Fills the entry up to six fields, with defaults for the last three when they are missing or
	// empty: "br0>ath1" becomes "br0>wlan1>>0>1>100".
	rebuild_list("bridgesif", [](const std::string &e) {
		return qv_sprintf("%s>%s>%s>%s>%s>%s", field(e, 0, ">").c_str(),
				  wlan_name(field(e, 1, ">").substr(0, 63)).c_str(), field(e, 2, ">").c_str(),
				  or_default(field(e, 3, ">"), "0").c_str(), or_default(field(e, 4, ">"), "1").c_str(),
				  or_default(field(e, 5, ">"), "100").c_str());
	});
	rebuild_list("vlan_tags", [](const std::string &e) { return join_fields(e, 3, ">", ">"); });
	// Here the interface is the fifth field, so join_fields, which renames the first, does not
	// fit. The rebuilt entry ends in ":".
	rebuild_list("static_route", [](const std::string &e) {
		return qv_sprintf("%s:%s:%s:%s:%s:", field(e, 0, ":").c_str(), field(e, 1, ":").c_str(),
				  field(e, 2, ":").c_str(), field(e, 3, ":").c_str(),
				  wlan_name(field(e, 4, ":").substr(0, 63)).c_str());
	});
	rebuild_list("mdhcpd", [](const std::string &e) { return join_fields(e, 5, ">", ">"); });
	rebuild_list("olsrd_interfaces", [](const std::string &e) { return join_fields(e, 10, ">", ">"); });
}

int start_nvram()
{
	nvram_unset("wl0_hwaddr");
	nvram_set("wan_get_dns", "");
	nvram_set("openvpn_get_dns", "");
	nvram_set("filter_id", "1");
	nvram_set("ddns_change", "");
	nvram_unset("action_service");
	nvram_set("wan_get_domain", "");
	nvram_unset("sshd_keyready");
	nvram_set("ping_ip", "");
	nvram_set("ping_times", "");
	nvram_set("filter_port", "");
	nvram_set("upnp_wan_proto", "");

	for (int i = 0; i < 1000; i++)
		nvram_unset(qv_sprintf("forward_port%d", i));
	nvram_set("forward_cur", "0");

	for (int i = 1; i <= 4; i++)
		if (nvram_nmatch("full", "svqos_port%dbw", i))
			nvram_nset("FULL", "svqos_port%dbw", i);

	for (int i = 0; i < 8; i++)
		nvram_unset(qv_sprintf("filter_services%d", i));
	for (int i = 1; i <= 20; i++)
		nvram_unset(qv_sprintf("tod%d_enabled", i));
	for (const char *k : { "3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi" })
		nvram_unset(k);

	// Turns the numeric settings into words. Neither "no" nor "adaptive" matches again, so
	// repeating this on every start changes nothing more.
	for (const char *k : { "openvpn_lzo", "openvpncl_lzo" }) {
		if (nvram_match(k, "0"))
			nvram_set(k, "no");
		else if (nvram_match(k, "1"))
			nvram_set(k, "adaptive");
	}

	nvram_unset("vdsl_state");
	nvram_unset("fromvdsl");
	nvram_unset("do_reboot");
	nvram_set("auth_time", "0");
	nvram_set("dist_type", "std");

	// The two are reset as a pair: if either is empty, the other loses its value too.
	if (nvram_safe_get("hopseq").empty() || nvram_safe_get("hopdwell").empty()) {
		nvram_set("hopdwell", "1000");
		nvram_set("hopseq", "0");
	}
	nvram_unset("lasthour");

	std::string aqd = nvram_safe_get("svqos_aqd");
	if (aqd != "codel" && aqd != "fq_codel" && aqd != "pie")
		nvram_set("svqos_aqd", "sfq");

	migrate_qos("svqos_macs", 6, true);
	migrate_qos("svqos_ips", 5, false);

	// Read once and not refreshed by the steps below, so a store at version 4 passes through all
	// of them in one run, while one at 9 takes only the last.
	int ver = nvram_geti("nvram_ver");
	if (ver <= 4) {
		nvram_seti("nvram_ver", 5);
		nvram_set("block_multicast", "1");
		migrate_ath_names();
		migrate_lists();
		nvram_async_commit();
	}
	if (ver <= 5) {
		nvram_seti("nvram_ver", 6);
		nvram_set("portvlan_count", "16");
		for (int i = 0; i <= 6; i++) {
			std::string key = qv_sprintf("port%dvlans", i);
			if (nvram_exists(key))
				nvram_set(key, migrate_port_vlans(nvram_safe_get(key)));
		}
		nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
	}
	if (ver <= 6) {
		nvram_seti("nvram_ver", 7);
		nvram_set("wifi_display", "wlan0");
	}
	if (ver <= 8)
		nvram_seti("nvram_ver", 9);
	// Holds for every older store as well, so this one commit comes after the changes of all the
	// steps that ran.
	if (ver <= 9) {
		nvram_seti("nvram_ver", nvram_version);
		for (int i = 0; i <= 6; i++)
			nvram_unset(qv_sprintf("port%dvlans", i));
		nvram_set("vlans", "0");
		nvram_commit();
	}
	return 0;
}
