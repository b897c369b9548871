# The Debian package: `cmake --build build --target package` (or `cd build && cpack -G DEB`).
# The install rules themselves live beside what they install (src/ui, src/cli, share/).

set(VARNELO_MAINTAINER "The Varnelo developers <varnelo@example.org>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")
set(VARNELO_HOMEPAGE "https://github.com/varnelo/varnelo" CACHE STRING "The project's home page")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Varnelo developers")
set(CPACK_PACKAGE_CONTACT "${VARNELO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail reports on a schedule")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VARNELO_HOMEPAGE}")
# CPack puts the summary above this and turns the empty line into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Varnelo keeps a list of jobs, each naming a report template, a schedule, the
recipients and the form the report travels in: a PDF or Excel attachment, or
an HTML mail body with its pictures inline. Every two minutes it runs the
reports that have fallen due against the report database (SQLite, PostgreSQL
or ODBC) and sends them over SMTP, and it records every send.

The package holds the desktop program varnelo and the command varneloctl,
which does the same from a shell or a systemd user timer.")
# dpkg-shlibdeps finds the libraries the programs link; these are loaded at run time as plugins,
# or read as data, and no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-psql, libqt6sql6-odbc, odbc-postgresql, tdsodbc, libqt6svg6, \
qt6-qpa-plugins, qt6-translations-l10n, fonts-liberation2, fonts-dejavu-core, ca-certificates")
# Fonts for rows in the scripts Liberation and DejaVu lack (Indic, Thai, ...); without them those
# characters print as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, fonts-noto-core")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
    message(WARNING "The package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}, but the systemd unit is "
                    "configured for ${CMAKE_INSTALL_FULL_BINDIR}/varneloctl: configure with "
                    "-DCMAKE_INSTALL_PREFIX=/usr before building a package.")
endif()

include(CPack)
