// Domain lists compiled in from src/services/data/, one name a line.
#pragma once

extern "C" {
// Telemetry of the desktop operating system's vendor.
extern const char ms_telemetry_domains[];
// Telemetry of the network-equipment vendor.
extern const char ubnt_telemetry_domains[];
// The browsers' DNS-over-HTTPS canary and the private-relay service.
extern const char no_doh_domains[];
}
