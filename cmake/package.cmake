# The Debian packages: `make package` (cpack -G DEB in the build directory)
# makes two, one per component:
# - tollgard-web_<version>_<arch>.deb: the executable, its systemd units, the
#   polkit rule that lets it restart frps, its system user (sysusers.d), its
#   configuration as a conffile, the README and the maintainer scripts of
#   packaging/deb;
# - tollgard-agent_<version>_<arch>.deb, for the client hosts: the agent, its
#   unit, its system user, an example configuration as a conffile (the keys
#   the admin must fill in are commented) and the maintainer scripts of
#   packaging/deb/agent.
# Both carry the same maintainer (PACKAGE_MAINTAINER, also written into the
# changelog) and the same copyright file. Paths are relative to "/".
set(PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
# Packaging installs only what scripts/package.sh built (the executables and
# the changelog), not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The owner's contact for both packages; the one place it is set.
set(PACKAGE_MAINTAINER "tollgard-web maintainers <tollgard-web@example.org>")

# Debian keeps the changelog compressed, byte for byte the same on every build.
set(PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(${PACKAGING}/deb/changelog.in ${PACKAGE_DIR}/changelog @ONLY)
set(PACKAGE_CHANGELOG ${PACKAGE_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${PACKAGE_CHANGELOG}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PACKAGE_DIR}/changelog > ${PACKAGE_CHANGELOG}
  DEPENDS ${PACKAGE_DIR}/changelog)
add_custom_target(package_changelog ALL DEPENDS ${PACKAGE_CHANGELOG})

# tollgard-web
install(TARGETS tollgard-web RUNTIME DESTINATION usr/bin COMPONENT web)
# The service and the two socket units that hold its listeners across restarts.
install(FILES ${PACKAGING}/systemd/tollgard-web.service ${PACKAGING}/systemd/tollgard-web-admin.socket
        ${PACKAGING}/systemd/tollgard-web-plugin.socket DESTINATION lib/systemd/system COMPONENT web)
install(FILES ${PACKAGING}/polkit/50-tollgard-web-frps.rules DESTINATION usr/share/polkit-1/rules.d COMPONENT web)
install(FILES ${PACKAGING}/sysusers/tollgard-web.conf DESTINATION usr/lib/sysusers.d COMPONENT web)
# 0644 as Debian wants; postinst narrows it to root:tollgard-web 0640, since
# an admin may add metrics_token.
install(FILES ${PACKAGING}/deb/tollgard-web.toml DESTINATION etc/tollgard-web COMPONENT web)
install(FILES ${PACKAGING}/deb/copyright ${CMAKE_SOURCE_DIR}/README.md ${PACKAGE_CHANGELOG}
        DESTINATION usr/share/doc/tollgard-web COMPONENT web)
# A unit to start frps from, matching the polkit rule and the packaged configuration.
install(FILES ${PACKAGING}/examples/frps.service DESTINATION usr/share/doc/tollgard-web/examples COMPONENT web)

# tollgard-agent
# The target is defined after this file is included: the rule is added at
# the end of the top-level CMakeLists.txt (install(TARGETS) so that it is
# stripped like the server).
cmake_language(DEFER CALL install TARGETS tollgard-agent RUNTIME DESTINATION usr/bin COMPONENT agent)
install(FILES ${PACKAGING}/systemd/tollgard-agent.service DESTINATION lib/systemd/system COMPONENT agent)
install(FILES ${PACKAGING}/sysusers/tollgard-agent.conf DESTINATION usr/lib/sysusers.d COMPONENT agent)
# 0644 as Debian wants; postinst narrows it to root:tollgard-agent 0640, since
# it holds the client's secret once filled in.
install(FILES ${PACKAGING}/deb/agent/tollgard-agent.toml DESTINATION etc/tollgard-agent COMPONENT agent)
install(FILES ${PACKAGING}/deb/copyright ${CMAKE_SOURCE_DIR}/README.md ${PACKAGE_CHANGELOG}
        DESTINATION usr/share/doc/tollgard-agent COMPONENT agent)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL web agent)
set(CPACK_PACKAGE_NAME tollgard-web)
set(CPACK_PACKAGE_VERSION ${TOLLGARD_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tollgard-web)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WEB_PACKAGE_NAME tollgard-web)
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_WEB_PACKAGE_RECOMMENDS "polkitd")
set(CPACK_DEBIAN_WEB_DESCRIPTION "management back end of frps
tollgard-web decides, in a web console and its JSON API, which frp clients
may connect to frps, with which secrets and permissions, and which proxies
each may register. frps calls it as its HTTP server plugin; agents on the
client hosts long-poll it for their configuration.")
set(CPACK_DEBIAN_WEB_PACKAGE_CONTROL_EXTRA
    ${PACKAGING}/deb/postinst ${PACKAGING}/deb/prerm ${PACKAGING}/deb/postrm ${PACKAGING}/deb/conffiles)

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME tollgard-agent)
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_AGENT_DESCRIPTION "keeps a client host's frpc in step with tollgard-web
tollgard-agent authenticates at tollgard-web with the client's id and
secret, long-polls its configuration, writes frpc's configuration file and
runs frpc as its child, reloading or restarting it when the configuration
changes, and reports frpc's proxy states back. frpc itself is not part of
this package.")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
    ${PACKAGING}/deb/agent/postinst ${PACKAGING}/deb/agent/prerm ${PACKAGING}/deb/agent/postrm
    ${PACKAGING}/deb/agent/conffiles)
include(CPack)
