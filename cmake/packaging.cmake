# The Debian package. After building the jotwick target (and the icon):
#   cpack -G DEB --config <build>/CPackConfig.cmake
# gives jotwick_<version>_<arch>.deb, installing under /usr what
# `cmake --install` installs: the binary, the .desktop file, the icon and the
# AppStream metainfo. Runtime dependencies come from dpkg-shlibdeps, so they
# name exactly the libraries the binary links (GTK 4, WebKitGTK 6.0,
# libsodium, ICU, ... and the sanitizer runtimes in a sanitizer build).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jotwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Jotwick")
set(CPACK_PACKAGE_CONTACT "Jotwick developers <dev@jotwick.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lightweight multi-tab scratchpad")
set(CPACK_PACKAGE_DESCRIPTION
    "One window with a row of tabs over a plain-text editor. Every pause in typing is saved on its own; text files can be opened into a tab and saved from one, and a tab can be shared peer to peer with a short one-time code.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binary does not link but the page needs to look right: the share
# dialog's emoji ("📤", "📥", "⏳", "✅") are drawn from the system's colour
# emoji font and show as empty boxes without one. dpkg-shlibdeps adds the
# libraries to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji")
# Release builds ship a stripped binary; sanitizer builds keep their symbols.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)
