// Operations that only call another routine, with the mode they give it.
#include <csignal>

#include "platform/eval.h"
#include "platform/modules.h"
#include "service/ops.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

int start_wan_boot() { start_wan(0); return 0; }
int start_wan_redial() { start_wan(1); return 0; }
int start_heartbeat_boot() { start_heartbeat(0); return 0; }
int start_heartbeat_redial() { start_heartbeat(1); return 0; }
int start_l2tp_boot() { start_l2tp(0); return 0; }
int start_l2tp_redial() { start_l2tp(1); return 0; }

int start_checkhostapd() { check_wifi_daemons(0); return 0; }
int start_restarthostapd() { check_wifi_daemons(1); return 0; }
int start_restarthostapd_ifneeded() { check_wifi_daemons(2); return 0; }
int start_configurewifi() { configurewifi(); return 0; }
int start_deconfigurewifi() { deconfigurewifi(); return 0; }

int start_radio_off() { radio_off(-1); return 0; }
int start_radio_off_0() { radio_off(0); return 0; }
int start_radio_off_1() { radio_off(1); return 0; }
int start_radio_off_2() { radio_off(2); return 0; }
int start_radio_on() { radio_on(-1); return 0; }
int start_radio_on_0() { radio_on(0); return 0; }
int start_radio_on_1() { radio_on(1); return 0; }
int start_radio_on_2() { radio_on(2); return 0; }

// Their start reloads a daemon that runs, so it is their restart too.
int restart_chilli() { return start_chilli(); }
int restart_radvd() { return start_radvd(); }
int restart_snmp() { return start_snmp(); }

int setpasswd_main(int, char **)
{
	start_mkfiles();
	return 0;
}

// supplicant <interface> [ssid]
int supplicant_main(int argc, char **argv)
{
	if (argc < 2)
		return -1;
	start_legacy_supplicant(argv[1], argc > 2 ? argv[2] : nullptr);
	return 0;
}

int start_pppmodules()
{
	insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe pppox pppoe");
	return 0;
}

int stop_pppmodules()
{
	rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
	return 0;
}

int start_wan_service()
{
	stop_process_monitor();
	stop_ddns();
	start_process_monitor();
	start_ddns();
	return 0;
}

int start_resetbutton()
{
	log_eval_va("resetbutton");
	return 0;
}

// Exercises the crash reporter: the process dies by SIGSEGV through its
// handler, which logs the breadcrumb the dispatcher left.
int start_crashtest()
{
	raise(SIGSEGV);
	return 0;
}
