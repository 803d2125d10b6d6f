# Cross build for the router's 32-bit ARM (hard-float) with Debian's cross
# compiler and the multiarch -dev packages (libfoo-dev:armhf), which install
# into /usr/lib/arm-linux-gnueabihf beside the host's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triple arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})

# pkg-config must see only the armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triple}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs run under qemu-arm with the multiarch runtime (libc6:armhf,
# libstdc++6:armhf in /lib/arm-linux-gnueabihf), not with the cross
# compiler's copy in /usr/arm-linux-gnueabihf (qemu-arm -L): that one's
# ld.so is another build than the multiarch libc it ends up loading, and
# forked children crash.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# binfmt_misc's registration of the emulator for 32-bit little-endian ARM
# executables (ELF class, data, version; type executable or shared; machine
# 40), for the unit tests' sandbox.
set(QV_BINFMT ":qemu-arm:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-arm:F")
