// Radios as the kernel shows them: phys in /sys/class/ieee80211 (their
// number, their index, their driver) and, for what only nl80211 tells
// (bands, HT/VHT capabilities, antennas), a generic netlink query.
#include "platform/wifi.h"
#include "platform/fd.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/nl80211.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/unl.h"

namespace {

// The phys' indexes, in ascending order: radio N is the N-th.
std::vector<int> phy_indexes()
{
	std::vector<int> idx;
	unique_dir d(opendir("/sys/class/ieee80211"));
	if (!d)
		return idx;
	while (dirent *e = readdir(d.get())) {
		if (strncmp(e->d_name, "phy", 3))
			continue;
		std::string path = std::string("/sys/class/ieee80211/") + e->d_name + "/index";
		unique_file f(fopen(path.c_str(), "r"));
		int n;
		if (f && fscanf(f.get(), "%d", &n) == 1)
			idx.push_back(n);
	}
	std::sort(idx.begin(), idx.end());
	return idx;
}

// The phy's name ("phy0"), "" when there is none with that index.
std::string phy_name(int phy)
{
	unique_dir d(opendir("/sys/class/ieee80211"));
	if (!d)
		return "";
	while (dirent *e = readdir(d.get())) {
		if (strncmp(e->d_name, "phy", 3))
			continue;
		std::string path = std::string("/sys/class/ieee80211/") + e->d_name + "/index";
		unique_file f(fopen(path.c_str(), "r"));
		int n;
		if (f && fscanf(f.get(), "%d", &n) == 1 && n == phy)
			return e->d_name;
	}
	return "";
}

// One nl80211 request for the phy; cb parses each answer.
int nl80211_request(int cmd, int phy, bool dump, void (*fill)(genl_request &, void *), genl_cb cb, void *arg)
{
	nl_socket sock(NETLINK_GENERIC);
	int family = genl_family(sock, "nl80211");
	if (family < 0)
		return -1;
	genl_request msg((uint16_t)family, (uint8_t)cmd, dump);
	msg.put_u32(NL80211_ATTR_WIPHY, phy);
	if (fill)
		fill(msg, arg);
	return genl_talk(sock, msg, cb, arg) < 0 ? -1 : 0;
}

void put_split(genl_request &msg, void *)
{
	msg.put_flag(NL80211_ATTR_SPLIT_WIPHY_DUMP);
}

void parse_band(const nlattr *band, wifi_caps *caps)
{
	const nlattr *tb[NL80211_BAND_ATTR_MAX + 1];
	nl_parse(tb, NL80211_BAND_ATTR_MAX, nl_nested(band));
	int type = nl_type(band);
	if (type == NL80211_BAND_2GHZ)
		caps->band_2ghz = true;
	else if (type == NL80211_BAND_5GHZ)
		caps->band_5ghz = true;
	else if (type == NL80211_BAND_6GHZ)
		caps->band_6ghz = true;
	caps->ht_capa |= nl_get<uint16_t>(tb[NL80211_BAND_ATTR_HT_CAPA]);
	if (tb[NL80211_BAND_ATTR_VHT_CAPA]) {
		if (type == NL80211_BAND_2GHZ) {
			caps->vht_2ghz = true;
		} else {
			caps->vht = true;
			caps->vht_capa = nl_get<uint32_t>(tb[NL80211_BAND_ATTR_VHT_CAPA]);
		}
	}
}

bool ext_feature(const nlattr *attr, int feature)
{
	const unsigned char *bits = (const unsigned char *)nl_data(attr);
	return (size_t)feature / 8 < nl_len(attr) && (bits[feature / 8] & (1 << (feature % 8)));
}

void caps_answer(const genl_msg &msg, void *arg)
{
	wifi_caps *caps = (wifi_caps *)arg;
	const nlattr *tb[NL80211_ATTR_MAX + 1];
	nl_parse(tb, NL80211_ATTR_MAX, msg.attrs());
	for (const nlattr *band : nl_nested(tb[NL80211_ATTR_WIPHY_BANDS]))
		parse_band(band, caps);
	caps->avail_tx = nl_get<uint32_t>(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX], caps->avail_tx);
	caps->avail_rx = nl_get<uint32_t>(tb[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX], caps->avail_rx);
	if (tb[NL80211_ATTR_SUPPORT_AP_UAPSD])
		caps->ap_uapsd = true;
	if (tb[NL80211_ATTR_FEATURE_FLAGS]) {
		unsigned f = nl_get<uint32_t>(tb[NL80211_ATTR_FEATURE_FLAGS]);
		caps->static_smps |= (f & NL80211_FEATURE_STATIC_SMPS) != 0;
		caps->dynamic_smps |= (f & NL80211_FEATURE_DYNAMIC_SMPS) != 0;
	}
	if (tb[NL80211_ATTR_EXT_FEATURES])
		caps->airtime_fairness |= ext_feature(tb[NL80211_ATTR_EXT_FEATURES], NL80211_EXT_FEATURE_AIRTIME_FAIRNESS);
}

struct antennas {
	unsigned tx, rx;
};

void put_antennas(genl_request &msg, void *arg)
{
	const antennas *a = (const antennas *)arg;
	msg.put_u32(NL80211_ATTR_WIPHY_ANTENNA_TX, a->tx);
	msg.put_u32(NL80211_ATTR_WIPHY_ANTENNA_RX, a->rx);
}

}

int getdevicecount()
{
	return (int)phy_indexes().size();
}

// wlanN and its virtual interfaces wlanN.M are mac80211 when radio N has a
// phy; the interface itself need not exist (the radio is torn down before
// it is configured again).
bool is_mac80211(const char *ifname)
{
	if (!ifname || strncmp(ifname, "wlan", 4) || !isdigit((unsigned char)ifname[4]))
		return false;
	char *end;
	long n = strtol(ifname + 4, &end, 10);
	if (*end != '\0' && *end != '.')
		return false;
	return n < getdevicecount();
}

int get_ath9k_phy_idx(int radio)
{
	std::vector<int> idx = phy_indexes();
	return radio >= 0 && radio < (int)idx.size() ? idx[radio] : -1;
}

bool mac80211_get_phy_caps(int phy, wifi_caps *caps)
{
	*caps = wifi_caps();
	std::string name = phy_name(phy);
	if (name.empty())
		return false;
	char target[256];
	std::string link = "/sys/class/ieee80211/" + name + "/device/driver";
	ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
	if (n > 0) {
		target[n] = '\0';
		const char *slash = strrchr(target, '/');
		caps->driver = slash ? slash + 1 : target;
	}
	return nl80211_request(NL80211_CMD_GET_WIPHY, phy, true, put_split, caps_answer, caps) == 0;
}

int wl_hwaddr(const char *ifname, unsigned char mac[6])
{
	if (!ifname || !*ifname || strchr(ifname, '/') || ifname[0] == '.')
		return -1;
	std::string path = std::string("/sys/class/net/") + ifname + "/address";
	unique_file f(fopen(path.c_str(), "r"));
	unsigned b[6];
	if (!f || fscanf(f.get(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
		return -1;
	for (int i = 0; i < 6; i++)
		mac[i] = (unsigned char)b[i];
	return 0;
}

int mac80211_set_antennas(int phy, unsigned tx, unsigned rx)
{
	antennas a = { tx, rx };
	return nl80211_request(NL80211_CMD_SET_WIPHY, phy, false, put_antennas, nullptr, &a);
}

// Wireless-extensions private requests go through the iwreq of the
// interface: the reply lands in buf, its length in the request.
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

int do80211priv(const char *ifname, int op, void *buf, size_t len)
{
	if (!ifname || strlen(ifname) >= IFNAMSIZ || len > 0xffff)
		return -1;
	unique_fd s(socket(AF_INET, SOCK_DGRAM, 0));
	if (s.fd < 0)
		return -1;
	iwreq iwr {};
	memcpy(iwr.ifr_name, ifname, strlen(ifname));
	iwr.u.data.pointer = buf;
	iwr.u.data.length = (uint16_t)len;
	if (ioctl(s.fd, op, &iwr) < 0)
		return -1;
	return iwr.u.data.length;
}

// None of the boards this firmware runs on is a CPE, and their radios take
// no EMP cards.
bool iscpe()
{
	return false;
}

bool isEMP(const char *)
{
	return false;
}
