# The program's place on a Linux desktop, declared once.
#
# From these values, at configure time, come the desktop entry, the AppStream
# metainfo, the hicolor icon list, the per-user installer (install.sh) and the
# Debian package's control files, all under ${PROJECT_BINARY_DIR}/packaging.
# The values that the configuration record (config/config.h) also holds are
# repeated here because CMake cannot read C++: packaging_declaration_test
# compares both, and the generated files, so they cannot drift apart.
#
# Needs VOSTREL_APP_ID and VOSTREL_BUNDLE_MARKER (top-level CMakeLists.txt).

# Mirrors of the configuration record.
set(VOSTREL_DISPLAY_NAME "Vostrel")                 # display_name
set(VOSTREL_PACKAGE_NAME "vostrel-desktop")         # package_name, also the executable's name
set(VOSTREL_DEEP_LINK_SCHEME "vostrel-desktop")     # deep_link_schemes
set(VOSTREL_ICON_FILES                              # icon_files, relative to config/
  icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico)
# The version: the VOSTREL_VERSION build setting when the build has one,
# else the project's version.
if(DEFINED VOSTREL_VERSION AND NOT "${VOSTREL_VERSION}" STREQUAL "")
  set(VOSTREL_PACKAGE_VERSION "${VOSTREL_VERSION}")
else()
  set(VOSTREL_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

# Desktop texts of their own. (The record's package_description speaks of
# other systems, so the menus and the software centre get these.)
set(VOSTREL_SUMMARY "Keep your transactions and see them on your dashboard")
set(VOSTREL_DESCRIPTION_1 "Vostrel desktop opens the Vostrel hosted application in a window of its own, in which you keep entries of your transactions and see them on a dashboard.")
set(VOSTREL_DESCRIPTION_2 "It takes you back to your dashboard when a sign-in in your browser is finished, runs one window per session and keeps itself up to date with signed updates.")
set(VOSTREL_KEYWORDS "transactions;dashboard;finance;budget;")
set(VOSTREL_CATEGORIES "Office;Finance;")
set(VOSTREL_HOMEPAGE "https://app.vostrel.com")
set(VOSTREL_DEVELOPER "Vostrel")
set(VOSTREL_MAINTAINER "Vostrel desktop team <desktop@vostrel.com>")
# The window's X11 class (WM_CLASS, both parts) and the GTK application
# identifier are the application identifier; the GTK backend sets them so.
set(VOSTREL_WINDOW_CLASS "${VOSTREL_APP_ID}")
# The scheme's content type, as desktop entries and AppStream name it.
set(VOSTREL_SCHEME_MEDIA_TYPE "x-scheme-handler/${VOSTREL_DEEP_LINK_SCHEME}")
set(VOSTREL_DESKTOP_ENTRY_NAME "${VOSTREL_APP_ID}.desktop")
set(VOSTREL_METAINFO_NAME "${VOSTREL_APP_ID}.metainfo.xml")
# The release date the metainfo gives: today (UTC, or SOURCE_DATE_EPOCH's
# day) unless the release names it.
string(TIMESTAMP VOSTREL_TODAY "%Y-%m-%d" UTC)
set(VOSTREL_RELEASE_DATE "${VOSTREL_TODAY}" CACHE STRING "The release date in the AppStream metainfo (YYYY-MM-DD)")
if(NOT VOSTREL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "VOSTREL_RELEASE_DATE is a date YYYY-MM-DD, not \"${VOSTREL_RELEASE_DATE}\"")
endif()

# The hicolor icons: each PNG of the record's icon list at the size its name
# gives ("NxN.png", "NxN@2x.png" at twice N). VOSTREL_HICOLOR_ICONS holds
# pairs "SOURCE|SIZE".
set(VOSTREL_HICOLOR_ICONS)
foreach(icon ${VOSTREL_ICON_FILES})
  if(icon MATCHES "([0-9]+)x([0-9]+)(@2x)?\\.png$")
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_3)
      math(EXPR width "${width} * 2")
      math(EXPR height "${height} * 2")
    endif()
    list(APPEND VOSTREL_HICOLOR_ICONS "${PROJECT_SOURCE_DIR}/config/${icon}|${width}x${height}")
  endif()
endforeach()

set(VOSTREL_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")
set(VOSTREL_DESKTOP_ENTRY "${VOSTREL_PACKAGING_DIR}/${VOSTREL_DESKTOP_ENTRY_NAME}")
set(VOSTREL_METAINFO "${VOSTREL_PACKAGING_DIR}/${VOSTREL_METAINFO_NAME}")
set(VOSTREL_INSTALL_SCRIPT "${VOSTREL_PACKAGING_DIR}/install.sh")
set(VOSTREL_DEB_TEMPLATE_DIR "${VOSTREL_PACKAGING_DIR}/deb")

set(VOSTREL_ICON_SIZES)
foreach(pair ${VOSTREL_HICOLOR_ICONS})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 1 size)
  list(APPEND VOSTREL_ICON_SIZES ${size})
endforeach()
list(JOIN VOSTREL_ICON_SIZES " " VOSTREL_ICON_SIZES_TEXT)

configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop-entry.in ${VOSTREL_DESKTOP_ENTRY} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/metainfo.xml.in ${VOSTREL_METAINFO} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/install.sh.in ${VOSTREL_INSTALL_SCRIPT} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The Debian package's own files (packaging/make-deb.sh puts them together
# and writes the control file and the changelog).
string(TOUPPER "${VOSTREL_PACKAGE_NAME}" VOSTREL_PACKAGE_NAME_UPPER)
string(SUBSTRING "${VOSTREL_RELEASE_DATE}" 0 4 VOSTREL_RELEASE_YEAR)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright.in ${VOSTREL_DEB_TEMPLATE_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/vostrel-desktop.1.in ${VOSTREL_DEB_TEMPLATE_DIR}/${VOSTREL_PACKAGE_NAME}.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides.in ${VOSTREL_DEB_TEMPLATE_DIR}/lintian-overrides @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/update.policy.in ${VOSTREL_DEB_TEMPLATE_DIR}/${VOSTREL_APP_ID}.update.policy @ONLY)
# What release.sh and make-deb.sh read of the declaration, as shell
# assignments in single quotes.
foreach(name VOSTREL_APP_ID VOSTREL_DISPLAY_NAME VOSTREL_PACKAGE_NAME VOSTREL_PACKAGE_VERSION VOSTREL_BUNDLE_MARKER
    VOSTREL_SUMMARY VOSTREL_DESCRIPTION_1 VOSTREL_DESCRIPTION_2 VOSTREL_HOMEPAGE VOSTREL_MAINTAINER VOSTREL_RELEASE_DATE)
  if("${${name}}" MATCHES "['\n]")
    message(FATAL_ERROR "${name} may hold no single quote and no line break: ${${name}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/release.env.in ${VOSTREL_PACKAGING_DIR}/release.env @ONLY)

# vostrel_install_desktop_integration(): the bundle's desktop files, beside
# the executable and the marker: share/applications, share/metainfo,
# share/icons/hicolor and install.sh.
function(vostrel_install_desktop_integration)
  install(FILES ${VOSTREL_DESKTOP_ENTRY} DESTINATION share/applications)
  install(FILES ${VOSTREL_METAINFO} DESTINATION share/metainfo)
  foreach(pair ${VOSTREL_HICOLOR_ICONS})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 size)
    install(FILES ${source} DESTINATION share/icons/hicolor/${size}/apps RENAME ${VOSTREL_APP_ID}.png)
  endforeach()
  install(PROGRAMS ${VOSTREL_INSTALL_SCRIPT} DESTINATION .)
endfunction()
