#!/bin/bash
# The WAN's helpers in the router lab: when the WAN comes up, Debian's
# inadyn, on the file the firmware writes, sends the update of a custom
# dynamic DNS service to a server in the ISP node (host name, the router's
# WAN address from checkwanip, the account byte for byte though the
# password holds quotes, a backslash and "${...}"); ddns_success keeps the address in the
# settings and a restart with the same address sends no second update; the
# password is on no command line and in no log.  The IGMP proxy's file is
# read by igmpproxy with the router's interfaces, the DHCP forwarder and
# the traffic counter start as the firmware runs them.
. "$(dirname "$0")/lib.sh"
lab_start

user='lab user'
password='pa"s\s$x${HOME}}'
port=8245

# The dynamic DNS server: answers every update "good <address>" as the
# DynDNS protocol does and records each request line and its Basic
# credentials (decoded) in the lab's directory.
on isp sh -c "cat >/tmp/ddns-server.py" <<'EOF'
import base64, http.server, sys
class Update(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        cred = base64.b64decode(auth[6:]).decode("latin-1") if auth.startswith("Basic ") else ""
        with open(sys.argv[2], "a") as log:
            log.write("GET %s\nAUTH %s\n" % (self.path, cred))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        self.wfile.write(b"good\n")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("10.99.0.1", int(sys.argv[1])), Update).serve_forever()
EOF
requests=/run/lab/ddns-requests.log
on isp sh -c "setsid python3 /tmp/ddns-server.py $port $requests </dev/null >/dev/null 2>&1 &"
require "the ISP's dynamic DNS server listens" wait_for 30 on isp sh -c "ss -ltn | grep -q '10.99.0.1:$port'"

nv "bridges=br0>Off>32768>1500>4>6" wan_proto=static wan_ipaddr=10.99.0.2 wan_netmask=255.255.255.0 \
	wan_gateway=10.99.0.1 wan_dns=10.99.0.1 \
	ddns_enable=5 "ddns_username_5=$user" "ddns_passwd_5=$password" ddns_hostname_5=home.lab.test \
	"ddns_custom_5=10.99.0.1:$port" "ddns_path_5=/nic/update?hostname=%h&myip=%i" ddns_wan_ip=1 ddns_ssl=0 \
	ddns_force=10 ddns_once=1 block_multicast=0
require "service lan start runs" on router service lan start
require "service wan_boot start runs" on router service wan_boot start

updates() { grep -c '^GET ' "$LAB_DIR/ddns-requests.log" 2>/dev/null || true; }
check_within 60 "the WAN's start sends one dynamic DNS update" sh -c '[ "$(grep -c "^GET " "$1" 2>/dev/null)" = 1 ]' \
	_ "$LAB_DIR/ddns-requests.log"
check_eq "it names the host and the router's WAN address" "GET /nic/update?hostname=home.lab.test&myip=10.99.0.2" \
	grep -m1 '^GET ' "$LAB_DIR/ddns-requests.log"
check_eq "the account reaches the server byte for byte" "AUTH $user:$password" \
	grep -m1 '^AUTH ' "$LAB_DIR/ddns-requests.log"
check_within 30 "ddns_success keeps the registered address in the settings" \
	on router sh -c '[ "$(nvram get ddns_cache)" = 10.99.0.2 ]'
check_eq "the configuration holding the password is 0600" 600 on router stat -c %a /tmp/ddns/inadyn.conf
check "inadyn itself takes the file" on router inadyn --check-config -f /tmp/ddns/inadyn.conf
no_password() {	# the password on no process's command line, in no log or setting
	! on router sh -c 'cat /proc/[0-9]*/cmdline 2>/dev/null | tr "\0" " "' | grep -qF "$password" &&
		! grep -qF "$password" "$LAB_DIR/syslog.log" && ! on router nvram show | grep -qF "$password=" &&
		! on router nvram get ddns_passwd_buf | grep -qF "$password"
}
check "the password is on no command line, in no log line and in no remembered setting" no_password

# A restart with the same address: inadyn starts from the cache the
# settings gave back and finds nothing to update.
nv ddns_loglevel=info
require "service ddns restarts" on router sh -c 'service ddns stop && service ddns start'
check_within 60 "inadyn runs again" on router pgrep -x inadyn
check_within 60 "inadyn starts from the address the settings kept" \
	grep -q 'inadyn.*Cached IP# 10\.99\.0\.2 for home\.lab\.test from previous invocation' "$LAB_DIR/syslog.log"
check_within 60 "and finds it unchanged" grep -q 'inadyn.*No IP# change detected for custom, still at 10\.99\.0\.2' \
	"$LAB_DIR/syslog.log"
check_eq "and sends no second update" 1 updates

# The IGMP proxy's file, with the LAN bridge downstream, read by igmpproxy
# on the router's own interfaces.
check_shim "the WAN's start ran the IGMP proxy on its file" "igmprt /tmp/igmpproxy.conf"
check_eq "the WAN port is upstream, the LAN bridge downstream" \
	"phyint ixp0 upstream  ratelimit 0  threshold 1|phyint br0 downstream  ratelimit 0  threshold 1" \
	on router sh -c 'grep -E "^phyint (ixp0|br0) " /tmp/igmpproxy.conf | paste -sd "|"'
check "igmpproxy reads the file with the router's interfaces" \
	on router bash -c '. /run/lab/lab/peers.sh && igmpproxy_accepts /tmp/igmpproxy.conf'

# The DHCP forwarder and the traffic counter (programs of the firmware
# that Debian lacks: their calls are recorded).
nv dhcpfwd_enable=1 dhcpfwd_ip=10.99.0.1 ttraff_enable=1
require "service dhcpfwd start runs" on router service dhcpfwd start
check_shim "the forwarder starts on its file" "dhcpfwd -c /tmp/dhcp-fwd/dhcp-fwd.conf"
check_eq "it relays the LAN to the ISP's server over the WAN port" \
	$'if\tbr0\ttrue\tfalse\ttrue|if\tixp0\tfalse\ttrue\ttrue|name\tbr0\tws-c|server\tip\t10.99.0.1' \
	on router sh -c 'grep -E "^(if|name|server)\b" /tmp/dhcp-fwd/dhcp-fwd.conf | paste -sd "|"'
check_eq "the LAN's own DHCP server is off" static on router nvram get lan_proto
require "service ttraff start runs" on router service ttraff start
check_shim "the traffic counter starts" "ttraff"
