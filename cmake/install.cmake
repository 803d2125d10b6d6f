# The firmware tree: the binary, the names of its applets, the fixed files.
install(TARGETS service DESTINATION sbin)
foreach(applet rc startservice stopservice startservice_f startservices stopservices)
	install(CODE "file(CREATE_LINK service \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/${applet} SYMBOLIC)")
endforeach()
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/sbin)")
install(CODE "file(CREATE_LINK ../../sbin/service \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/sbin/nvram SYMBOLIC)")
install(DIRECTORY rootfs/ DESTINATION . USE_SOURCE_PERMISSIONS OPTIONAL)
