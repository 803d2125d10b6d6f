// The applets of the multi-call binary, chosen by the name it was run as.
#pragma once

int service_main(int argc, char **argv);	// service <name> <command> [args...]
int rc_main(int argc, char **argv);		// event scripts and rc <service> <args>
int startservice_main(int argc, char **argv);
int stopservice_main(int argc, char **argv);
int startservice_f_main(int argc, char **argv);
int startservices_main(int argc, char **argv);
int stopservices_main(int argc, char **argv);
int nvram_main(int argc, char **argv);	// nvram get|set|unset|show|commit
int upnpd_main(int argc, char **argv);	// upnpd [-D] -W <WAN interface>: miniupnpd for the settings
int redial_main(int argc, char **argv);	// redial <seconds>: the PPP links' redial daemon
