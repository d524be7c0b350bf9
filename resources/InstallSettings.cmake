# Installs the speech settings file for the prefix the install is made into (which
# `cmake --install --prefix` may change after configuring): its SDKPath names that prefix's
# data folder, and it lands in the prefix's own etc/xdg/talvira, or in /etc/xdg/talvira for
# the system's prefix /usr, where the program looks (InstallLayout).
# Set before: talvira_datadir, talvira_sysconfdir (relative to the prefix, or absolute),
# talvira_settings_template, talvira_settings_staging.
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${talvira_datadir}")
    set(TALVIRA_DATADIR "${talvira_datadir}/talvira")
else()
    set(TALVIRA_DATADIR "${prefix}/${talvira_datadir}/talvira")
endif()
if(IS_ABSOLUTE "${talvira_sysconfdir}")
    set(folder "${talvira_sysconfdir}/xdg/talvira")
elseif(prefix STREQUAL "/usr")
    set(folder "/${talvira_sysconfdir}/xdg/talvira")
else()
    set(folder "${prefix}/${talvira_sysconfdir}/xdg/talvira")
endif()
configure_file("${talvira_settings_template}" "${talvira_settings_staging}/speech.conf" @ONLY)
file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${talvira_settings_staging}/speech.conf")
