# Installation (cmake --install) and the Debian package (cpack, made by `scripts/build package`):
# the executable, the privileged step of its updates, the desktop entry, the icons in the hicolor
# theme and the polkit action that names the update step.
#
# Only programs without test-only settings are installed. A tree that honours them (build/) links
# its shipped programs from its own objects with core/test_settings.cpp compiled without them: the
# object comes before the libraries on the link line, so the archive's test copy is never pulled
# in. Those two programs are built for the package only (scripts/build package).
include(GNUInstallDirs)

# The shipped copy of a program of this tree: its own sources, libraries, definitions and link
# options, with the settings object first.
function(plim_shipped program)
  get_target_property(sources ${program} SOURCES)
  get_target_property(dir ${program} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${dir}/)
  add_executable(${program}-shipped EXCLUDE_FROM_ALL ${sources})
  get_target_property(libraries ${program} LINK_LIBRARIES)
  target_link_libraries(${program}-shipped PRIVATE plim_shipped_settings ${libraries})
  foreach(property IN ITEMS LINK_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(value ${program} ${property})
    if(value)
      set_property(TARGET ${program}-shipped PROPERTY ${property} ${value})
    endif()
  endforeach()
  set_target_properties(${program}-shipped PROPERTIES OUTPUT_NAME ${program} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shipped)
endfunction()

# Test-only settings are read in core/test_settings.cpp only: a test of PLIM_TEST_SETTINGS anywhere
# else would never be compiled in, in any build.
file(GLOB_RECURSE sources ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/tests/*.cpp
     ${CMAKE_SOURCE_DIR}/tests/*.hpp ${CMAKE_SOURCE_DIR}/bench/*.cpp ${CMAKE_SOURCE_DIR}/bench/*.hpp)
foreach(source IN LISTS sources)
  if(NOT source MATCHES "/src/core/test_settings\\.cpp$")
    file(STRINGS ${source} tests REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!].*PLIM_TEST_SETTINGS")
    if(tests)
      message(FATAL_ERROR "${source} tests PLIM_TEST_SETTINGS; read test-only settings through core::test_settings")
    endif()
  endif()
endforeach()

set(shipped_suffix "")
if(PLIM_TEST_SETTINGS)
  add_library(plim_shipped_settings OBJECT ${CMAKE_SOURCE_DIR}/src/core/test_settings.cpp)
  target_include_directories(plim_shipped_settings PRIVATE ${CMAKE_SOURCE_DIR}/src)
  plim_shipped(plim-tv)
  plim_shipped(plim-tv-install-update)
  set(shipped_suffix -shipped)
  # cpack installs what scripts/build package built, not the whole tree.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
endif()

# The package installs under /usr; the polkit action names the update step there.
set(PLIM_UPDATE_STEP /usr/${CMAKE_INSTALL_LIBEXECDIR}/plim-tv/plim-tv-install-update)
configure_file(${CMAKE_SOURCE_DIR}/packaging/tv.plim.desktop.policy.in ${CMAKE_BINARY_DIR}/tv.plim.desktop.policy @ONLY)

install(TARGETS plim-tv${shipped_suffix} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS plim-tv-install-update${shipped_suffix} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/plim-tv)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tv.plim.desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/tv.plim.desktop.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
foreach(icon IN ITEMS "32x32" "128x128" "128x128@2")
  string(REPLACE "@2" "@2x" file ${icon})
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps
          RENAME tv.plim.desktop.png)
endforeach()

set(PLIM_PACKAGE_MAINTAINER "Plim TV <packages@plim.tv>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plim-tv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Plim TV")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live TV, films and series for Plim TV subscribers")
set(CPACK_PACKAGE_DESCRIPTION "Plim TV plays the live channels, programme guide, films and series of a Plim TV\n\
subscription, and keeps downloaded titles encrypted for offline viewing.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PLIM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (GTK, WebKitGTK 4.1, libsecret, libsodium, libcurl, ...) are
# found by dpkg-shlibdeps; these are what they need at run time without linking them: the
# GStreamer plugins playback needs, the media converter, and the web-process sandbox.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, \
gstreamer1.0-libav, ffmpeg, bubblewrap, xdg-dbus-proxy")
# Used at run time when present: the tray library, the password prompt of updates, and the
# colour emoji font that draws the marks of notifications.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1, pkexec, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mpv, vlc")
include(CPack)
