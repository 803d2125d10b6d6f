// Operations whose subsystem is not built yet.  Each one says so in the log
// and does nothing; a main routine also fails.  A subsystem that lands
// deletes its lines here; the file goes when it is empty.
#include "service/ops.h"
#include "service/placeholder.h"

// service/

// sysinit/

// lan/




// wan/




int hb_connect_main(int, char **) { return not_built_main("hb_connect_main"); }
int hb_disconnect_main(int, char **) { return not_built_main("hb_disconnect_main"); }
int ipdown_main(int, char **) { return not_built_main("ipdown_main"); }
int ipup_main(int, char **) { return not_built_main("ipup_main"); }


// firewall/




// wireless/







// vpn/

// Routines of subsystems not built yet.
#include "wireless/wireless.h"
void setWifiPass() { not_built("setWifiPass"); }
// Called for every WDS link of a radio: said once.
void del_wds_wsec(int, int i) { if (i == 0) not_built("del_wds_wsec"); }
#include "wan/wan.h"
void start_heartbeat(int) { not_built("start_heartbeat"); }
