// Routines of the mesh, survey, driver, radio-switch and legacy-radio
// services that other parts of the wireless subsystem call.
#pragma once

// 802.11s parameters of a mesh interface, from its settings, through iw.
void set_mesh_param(const char *ifname, const char *param, const char *def);
void set_mesh_params(const char *ifname);

// Removes the mac80211 interfaces of a phy ("phy0"), or of all phys when
// null.
void delete_ath9k_devices(const char *phy);
