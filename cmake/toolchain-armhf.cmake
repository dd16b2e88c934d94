# Cross build for the appliance: ARMv7, hard-float EABI (Debian's armhf).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Compiler: Debian's arm-linux-gnueabihf cross toolchain (g++-arm-linux-gnueabihf),
# whose defaults are the armhf baseline (armv7-a, VFP, Thumb-2). The target
# libraries (OpenSSL, GoogleTest, ...) come from Debian multiarch packages
# (libssl-dev:armhf, ...) and live beside the host's in /usr/lib/arm-linux-gnueabihf
# and /usr/include/arm-linux-gnueabihf, so the sysroot is "/" and no root path is
# set; CMake picks the armhf directories through the library architecture.
# tools/install-deps --armhf installs all of it.
#
# net-snmp is the exception: Debian's libsnmp-dev of one architecture excludes
# that of another, so its armhf libraries and headers are unpacked (not
# installed) into a sysroot of the build by tools/armhf-netsnmp-sysroot, by
# default <build>/netsnmp-sysroot/root (VYM_ARMHF_NETSNMP_SYSROOT names another).
# pkg-config finds its .pc files there, the linker the libraries they need, and
# qemu-arm loads them from there (its library prefix, -L: a path that exists
# below the prefix is taken from there, any other from the host).
#
# Target programs run under qemu-user (qemu-arm): ctest and GoogleTest's test
# discovery start them through CMAKE_CROSSCOMPILING_EMULATOR. The emulator loads
# the armhf dynamic loader and libraries of the multiarch packages, so no
# binfmt_misc registration is needed.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VYM_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VYM_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VYM_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VYM_CROSS_TRIPLET})
# GCC notes on ARM that the passing of some structures changed in GCC 7.1; all
# of the target's code is built with one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Multiarch: the armhf packages install to the ordinary prefix under the
# triplet's directories. Programs found at configure time (mkfs.cramfs, msgfmt)
# are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config (which FindOpenSSL and others ask first) must answer with the
# target's .pc files, or it hands the host's library directories to the linker.
if(NOT VYM_ARMHF_NETSNMP_SYSROOT)
  set(VYM_ARMHF_NETSNMP_SYSROOT "${CMAKE_BINARY_DIR}/netsnmp-sysroot/root")
endif()
# try_compile projects read this file again in a folder of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VYM_ARMHF_NETSNMP_SYSROOT)
set(VYM_ARMHF_NETSNMP_LIBDIRS
    "${VYM_ARMHF_NETSNMP_SYSROOT}/usr/lib/${VYM_CROSS_TRIPLET}:${VYM_ARMHF_NETSNMP_SYSROOT}/lib/${VYM_CROSS_TRIPLET}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${VYM_ARMHF_NETSNMP_SYSROOT}/usr/lib/${VYM_CROSS_TRIPLET}/pkgconfig:/usr/lib/${VYM_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig"
)
set(ENV{PKG_CONFIG_PATH} "")
# The linker resolves the libraries that net-snmp's libraries need (libwrap,
# libperl, ...) in the sysroot; nothing of it is linked into a program directly.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VYM_ARMHF_NETSNMP_LIBDIRS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VYM_ARMHF_NETSNMP_LIBDIRS}")

find_program(VYM_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(VYM_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYM_QEMU_ARM} -L ${VYM_ARMHF_NETSNMP_SYSROOT})
else()
  message(WARNING "qemu-arm not found: the armhf tests cannot run here (tools/install-deps --armhf)")
endif()
