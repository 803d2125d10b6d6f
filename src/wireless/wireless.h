// The wireless helper library, as the other subsystems use it.
#pragma once
#include <string>

// The wireless interface that runs as a station (client); "" when none.
std::string getSTA();
// The wireless interface that runs as a client bridge; "" when none.
std::string getWET();
// The wireless device whose flags stand for all radios; "" when none.
std::string get_wdev();
// All radios down, and configured again from the settings.
void deconfigurewifi();
void configurewifi();
// The access-point daemon watchdog: 0 check, 1 restart, 2 restart if needed.
void check_wifi_daemons(int action);
// Radio switches; -1 means every radio.
void radio_on(int radio);
void radio_off(int radio);
// The station supplicant of a legacy-driver interface; ssid null: its own.
void start_legacy_supplicant(const char *ifname, const char *ssid);
