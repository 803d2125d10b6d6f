// Mesh parameters of mesh interfaces.
#pragma once

// 802.11s parameters of a mesh interface, from its settings, through iw.
void set_mesh_param(const char *ifname, const char *param, const char *def);
void set_mesh_params(const char *ifname);
