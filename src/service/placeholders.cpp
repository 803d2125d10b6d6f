// Operations whose subsystem is not built yet.  Each one says so in the log
// and does nothing; a main routine also fails.  A subsystem that lands
// deletes its lines here; the file goes when it is empty.
#include "service/ops.h"
#include "service/placeholder.h"

// service/

// sysinit/

// lan/




// wan/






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
void setWifiPass() { not_built("setWifiPass"); }
// Called for every WDS link of a radio: said once.
void del_wds_wsec(int, int i) { if (i == 0) not_built("del_wds_wsec"); }
