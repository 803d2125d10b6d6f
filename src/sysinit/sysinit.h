// System bring-up: routines the boot sequence and other subsystems call
// besides the service operations of ops.h.
#pragma once
#include <string>
#include <string_view>

// Connection tracking and TCP congestion control, from the settings.
void set_tcp_params();
// PCI and USB network drivers: 1 when a driver was loaded, else 0.
int detect_pci_drivers();
int detect_usb_drivers();
int detect_drivers(const char *devices, const char *hash_key, const char *drivers_key, const char *const *candidates,
		   bool use_insmod);
// Binds LED generic_<led> to the traffic trigger of PHY phy.
void set_led_trigger(int phy, int led);
// "/sys/class/net/<ifname>/<file>": value in lower-case hexadecimal.
void write_queue_mask(const char *file, unsigned value, const char *ifname);

// The format migrations of the settings store, for its parts that the
// tests take one by one.
std::string migrate_qos_records(std::string_view value, int fields, bool drop_daemons);
std::string migrate_port_vlans(std::string_view value);
void migrate_ath_names();
void migrate_lists();

// /tmp/loginprompt: product, version, release date and board.
void write_login_banner();
