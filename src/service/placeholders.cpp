// Operations whose subsystem is not built yet.  Each one says so in the log
// and does nothing; a main routine also fails.  A subsystem that lands
// deletes its lines here; the file goes when it is empty.
#include "service/ops.h"
#include "service/placeholder.h"

// service/


int start_init_restart() { return not_built("start_init_restart"); }
int start_init_start() { return not_built("start_init_start"); }
int start_init_stop() { return not_built("start_init_stop"); }

// sysinit/
int start_devinit() { return not_built("start_devinit"); }
int start_hwmon() { return not_built("start_hwmon"); }
int start_sysinit() { return not_built("start_sysinit"); }

int start_check_bootfails() { return not_built("start_check_bootfails"); }
int start_defaults() { return not_built("start_defaults"); }
int start_nvram() { return not_built("start_nvram"); }
int start_post_sysinit() { return not_built("start_post_sysinit"); }
int start_reset_bootfails() { return not_built("start_reset_bootfails"); }
int start_restore_defaults() { return not_built("start_restore_defaults"); }

int start_hostname() { return not_built("start_hostname"); }
int start_mkfiles() { return not_built("start_mkfiles"); }
int setuserpasswd_main(int, char **) { return not_built_main("setuserpasswd_main"); }

int start_conntrack() { return not_built("start_conntrack"); }
int start_detectdrivers() { return not_built("start_detectdrivers"); }
int start_hotplug_net() { return not_built("start_hotplug_net"); }
int start_sysctl_cleanup() { return not_built("start_sysctl_cleanup"); }
int start_sysctl_config() { return not_built("start_sysctl_config"); }
int start_watchdog() { return not_built("start_watchdog"); }

int beep_main(int, char **) { return not_built_main("beep_main"); }
int get_nfmark_main(int, char **) { return not_built_main("get_nfmark_main"); }
int get_wanface_main(int, char **) { return not_built_main("get_wanface_main"); }
int get_wanip_main(int, char **) { return not_built_main("get_wanip_main"); }
int getipmask_main(int, char **) { return not_built_main("getipmask_main"); }
int getmask_main(int, char **) { return not_built_main("getmask_main"); }
int gpio_main(int, char **) { return not_built_main("gpio_main"); }
int ipfmt_main(int, char **) { return not_built_main("ipfmt_main"); }
int ledtracking_main(int, char **) { return not_built_main("ledtracking_main"); }

// lan/




// wan/




int hb_connect_main(int, char **) { return not_built_main("hb_connect_main"); }
int hb_disconnect_main(int, char **) { return not_built_main("hb_disconnect_main"); }
int ipdown_main(int, char **) { return not_built_main("ipdown_main"); }
int ipup_main(int, char **) { return not_built_main("ipup_main"); }


// firewall/




// wireless/


int mesh_params_main(int, char **) { return not_built_main("mesh_params_main"); }


int site_survey_main(int, char **) { return not_built_main("site_survey_main"); }
int vhtcaps_main(int, char **) { return not_built_main("vhtcaps_main"); }

int start_duallink() { return not_built("start_duallink"); }
int start_radio_timer() { return not_built("start_radio_timer"); }
int start_ses_led_control() { return not_built("start_ses_led_control"); }
int start_stabridge() { return not_built("start_stabridge"); }
int start_wifi_drivers() { return not_built("start_wifi_drivers"); }
int start_wland() { return not_built("start_wland"); }

int start_vifs() { return not_built("start_vifs"); }
int stop_vifs() { return not_built("stop_vifs"); }

// vpn/

// Routines of subsystems not built yet.
#include "wireless/wireless.h"
void radio_on(int) { not_built("radio_on"); }
void radio_off(int) { not_built("radio_off"); }
#include "wan/wan.h"
void start_heartbeat(int) { not_built("start_heartbeat"); }
