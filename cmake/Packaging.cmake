# The Debian package: cpack -G DEB in a build configured with -DCMAKE_INSTALL_PREFIX=/usr (tools/package.sh
# does both). apt-get install ./orvane_*.deb then brings in everything the program needs.
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(ORVANE_PACKAGE_MAINTAINER "Orvane developers <orvane@localhost>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[Orvane lists the spoken commands of its command file in one small window
and listens to the microphone for exactly those phrases, offline, with
Whisper (whisper.cpp). Each phrase it hears is shown and its command highlighted;
SERIAL NUMBER shows the main board's serial number and EXIT ends the program.

The command file is /etc/orvane/commands.txt.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries and the program's speech engine module link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: Qt's X11 platform plugin and the font of the command list; and, named
# here too because nothing links the module (the program loads it), the libraries of the engine (its sound
# input, noise suppression, and its model store's libcurl and OpenSSL). (Qt's reader of the window's .ico
# comes with libqt6gui6, which the binaries link.) The speech model is not in the package: each user's
# program downloads it on its first start, or finds an administrator's copy in /usr/share/orvane/models.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libpulse0, libwebrtc-audio-processing1, libcurl4, libssl3, qt6-qpa-plugins, fonts-comic-neue")
# dpkg keeps an administrator's edits of a configuration file across upgrades, and on removal unless purged.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles" "${CMAKE_INSTALL_FULL_SYSCONFDIR}/orvane/commands.txt\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
