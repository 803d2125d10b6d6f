# The firmware tree: the binary, the names of its applets, the fixed files.
# Install with: DESTDIR=<tree> cmake --install <build> --prefix /
install(TARGETS service DESTINATION sbin)

# Applet names are relative links, so that they resolve inside the tree.
function(install_applet_link link target)
	install(CODE "
		set(link \"\${CMAKE_INSTALL_PREFIX}/${link}\")
		set(path \"\$ENV{DESTDIR}\${link}\")
		get_filename_component(dir \"\${path}\" DIRECTORY)
		file(MAKE_DIRECTORY \"\${dir}\")
		message(STATUS \"Installing: \${path} -> ${target}\")
		file(CREATE_LINK ${target} \"\${path}\" SYMBOLIC)
		list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")")
endfunction()
# The event scripts that daemons and cron run from /sbin reach rc by name
# (ddns_success: inadyn's, by name on its PATH);
# upnpd is the port-mapping daemon's launcher, redial the PPP links' redial
# daemon.
foreach(applet rc startservice stopservice startservice_f startservices stopservices filter dhcp6c-state
		addpppoeconnected delpppoeconnected addpppoetime ddns_success upnpd redial)
	install_applet_link(sbin/${applet} service)
endforeach()
install_applet_link(usr/sbin/nvram ../../sbin/service)

install(DIRECTORY rootfs/ DESTINATION . USE_SOURCE_PERMISSIONS OPTIONAL)
