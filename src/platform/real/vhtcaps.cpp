// The VHT capabilities of a radio, from nl80211's description of its phy.
#include <cstdio>
#include <cstring>
#include <linux/nl80211.h>
#include <netlink/attr.h>

#include "platform/unl.h"
#include "platform/wifi.h"

namespace {

// An interface without a phy80211 entry gives -1, so a wired one is dropped before any netlink is
// used.
int phy_of(const char *ifname)
{
	char path[128];
	int phy = -1;
	snprintf(path, sizeof(path), "/sys/class/net/%s/phy80211/index", ifname);
	FILE *f = fopen(path, "r");
	if (!f)
		return -1;
	if (fscanf(f, "%d", &phy) != 1)
		phy = -1;
	fclose(f);
	return phy;
}

// The VHT capability word of any band of the phy's replies (bands without
// VHT carry none).
int wiphy_cb(nl_msg *msg, void *arg)
{
	nlattr *tb[NL80211_ATTR_MAX + 1];
	genlmsghdr *gnlh = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
	// A split dump spreads the phy over several messages; those without bands add nothing to the
	// word.
	if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr) < 0
	    || !tb[NL80211_ATTR_WIPHY_BANDS])
		return NL_SKIP;
	nlattr *band;
	int rem;
	nla_for_each_nested(band, tb[NL80211_ATTR_WIPHY_BANDS], rem) {
		nlattr *b[NL80211_BAND_ATTR_MAX + 1];
		if (nla_parse_nested(b, NL80211_BAND_ATTR_MAX, band, nullptr) < 0)
			continue;
		// The words of the bands are ORed, so the result holds a bit that any one band sets. The
		// length check keeps nla_get_u32 from reading past a short attribute.
		if (b[NL80211_BAND_ATTR_VHT_CAPA] && nla_len(b[NL80211_BAND_ATTR_VHT_CAPA]) >= 4)
			*static_cast<uint32_t *>(arg) |= nla_get_u32(b[NL80211_BAND_ATTR_VHT_CAPA]);
	}
	return NL_SKIP;
}

}

std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf, bool mu_bf)
{
	// A slash in the name would lead the sysfs path elsewhere, so such a name counts as having no
	// phy.
	int phy = ifname && !strchr(ifname, '/') ? phy_of(ifname) : -1;
	if (phy < 0)
		return "";
	unl u;
	if (unl_genl_init(&u, "nl80211") < 0)
		return "";
	uint32_t cap = 0;
	nl_msg *msg = unl_genl_msg(&u, NL80211_CMD_GET_WIPHY, true);
	if (msg && nla_put_u32(msg, NL80211_ATTR_WIPHY, phy) == 0 && nla_put_flag(msg, NL80211_ATTR_SPLIT_WIPHY_DUMP) == 0)
		unl_request(&u, msg, wiphy_cb, &cap);
	else if (msg)
		nlmsg_free(msg);
	unl_free(&u);
	// When no band reported VHT, cap is still 0 and the text is made from that.
	return vhtcaps_text(cap, shortgi, vht80, vht160, vht8080, su_bf, mu_bf);
}
