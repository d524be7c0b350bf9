# The Debian package: `cpack -G DEB` in a build folder makes talvira_<version>_<arch>.deb from
# what `cmake --install` puts under the prefix /usr (the settings under /etc/xdg), with its
# library dependencies computed from the programs by dpkg-shlibdeps, the programs stripped,
# the manual page and the changelog compressed, and the copyright file where Debian wants it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvira)
set(CPACK_PACKAGE_VENDOR "The Talvira developers")
set(CPACK_PACKAGE_CONTACT "The Talvira developers <talvira@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-to-speech workbench")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/talvira/talvira")
# The long description, below the summary; CPack indents each line as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Talvira speaks a typed text, or a text or SSML file, with a voice of the
espeak-ng or the Flite speech engine, at a chosen rate and volume, on a chosen
audio device and in a chosen audio format. It can pause, resume, stop and skip
sentences, speak the text into a WAV, FLAC, Ogg Vorbis, Ogg Opus or MP3 file,
and play sound files. While it speaks it highlights the word heard, shows a
microphone whose mouth follows the sounds, and logs every engine event.
The interface is in Uzbek. talvira-say speaks text files into sound files from
the command line, with subtitles and event timings.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Flite voices' libraries, which the worker loads only when a voice is first used, come
# in libflite1 with the library it links; espeak-ng's voices are data its library depends on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")

# The settings file is a configuration file: an upgrade keeps what the administrator changed.
set(package_control "${CMAKE_BINARY_DIR}/packaging")
file(WRITE "${package_control}/conffiles" "/etc/xdg/talvira/speech.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${package_control}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
