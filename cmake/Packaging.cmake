# cmake --install and the Debian packages (cpack -G DEB, scripts/package), one per audience, each
# an install component of the one build:
#
#   cli     corvalinta-updater-cli   bin/cvfw, its man page and completion, the user's documents
#                                    (share/doc/corvalinta-updater-cli); no Qt. The recording
#                                    library's rule names this component too.
#   window  corvalinta-updater       bin/corvalinta-updater, its man page, the desktop entry and
#                                    icons (share/applications, share/icons/hicolor), the polkit
#                                    action (share/polkit-1/actions) and its launcher
#                                    (lib/corvalinta/corvalinta-updater-pkexec); depends on the cli
#                                    package
#   sim     corvalinta-updater-sim   lib/corvalinta/sim/libvaz-sim.so, the simulated device network
#                                    (named by the registry value, never linked: a folder of its
#                                    own, below the folders ldconfig is run for), and
#                                    share/corvalinta/: a sample network and firmware files for it
#
# Each package's share/doc/<package> holds its copyright and changelog. The man pages and the
# completion are installed by the command line's and the window's own rules (CMakeLists.txt);
# the packages compress whatever lands under share/man (packaging/linux/prebuild.cmake).
include(GNUInstallDirs)

# A rule that names no component is the command line's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME cli)
# Fixed folders, whatever GNUInstallDirs would choose (multiarch, project name): the paths the
# launcher, the polkit action and the documents name.
set(CV_PRIVATE_LIBDIR lib/corvalinta)
set(CV_SHAREDIR ${CMAKE_INSTALL_DATADIR}/corvalinta)
set(CV_PACKAGE_cli corvalinta-updater-cli)
set(CV_PACKAGE_window corvalinta-updater)
set(CV_PACKAGE_sim corvalinta-updater-sim)
set(CV_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${CV_PACKAGE_cli})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(TARGET corvalinta-updater)
  install(TARGETS corvalinta-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
endif()
if(TARGET corvalinta-updater AND NOT WIN32)
  # The launcher, the policy and the desktop entry name absolute paths under the prefix the
  # install is run with (cpack installs into /usr whatever the build was configured for).
  set(cv_generated ${CMAKE_BINARY_DIR}/packaging)
  install(CODE "
    set(CV_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvalinta-updater\")
    set(CV_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CV_PRIVATE_LIBDIR}/corvalinta-updater-pkexec\")
    foreach(f corvalinta-updater-pkexec org.corvalinta.updater.policy corvalinta-updater.desktop)
      configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/\${f}.in ${cv_generated}/\${f} @ONLY)
    endforeach()" COMPONENT window)
  install(PROGRAMS ${cv_generated}/corvalinta-updater-pkexec DESTINATION ${CV_PRIVATE_LIBDIR} COMPONENT window)
  install(FILES ${cv_generated}/org.corvalinta.updater.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions
          COMPONENT window)
  install(FILES ${cv_generated}/corvalinta-updater.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT window)
  install(DIRECTORY packaging/linux/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor COMPONENT window)
endif()
if(TARGET cvfw)
  install(TARGETS cvfw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
install(TARGETS vaz-sim LIBRARY DESTINATION ${CV_PRIVATE_LIBDIR}/sim COMPONENT sim
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)

if(NOT WIN32)
  # Symbols bound at load and read-only after it, as Debian builds its packages (also where the
  # hardening flags are off).
  foreach(target corvalinta-updater cvfw vaz-sim)
    if(TARGET ${target})
      target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
  endforeach()

  install(FILES packaging/sample/scenario.json DESTINATION ${CV_SHAREDIR} COMPONENT sim)
  # Firmware files for the sample network, made by the cvfw just built.
  if(TARGET cvfw)
    set(cv_samples ${CMAKE_BINARY_DIR}/packaging/samples)
    install(CODE "
      file(MAKE_DIRECTORY ${cv_samples})
      execute_process(COMMAND $<TARGET_FILE:cvfw> sample rbt ${cv_samples}/cv3090.rbt --bits 196608 --seed 1 --force
                      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
      execute_process(COMMAND $<TARGET_FILE:cvfw> sample rbt ${cv_samples}/cv2900.rbt --bits 196608 --pid 29
                        --pname CV2900 --fireg 675 --seed 3 --force
                      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)" COMPONENT sim)
    install(FILES ${cv_samples}/cv3090.rbt ${cv_samples}/cv2900.rbt DESTINATION ${CV_SHAREDIR}/samples COMPONENT sim)
  endif()

  # What a user reads, with the command line every package has; the developers' pages
  # (architecture, benchmarks, test budget) stay in the source tree.
  set(cv_user_docs README.md docs/cvfw.md docs/recovering-a-device.md docs/troubleshooting.md docs/fleet.md)
  foreach(doc ${cv_user_docs})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${doc})
      get_filename_component(folder ${doc} DIRECTORY)
      install(FILES ${doc} DESTINATION ${CV_DOCDIR}/${folder} COMPONENT cli)
    endif()
  endforeach()
  install(DIRECTORY examples/ DESTINATION ${CV_DOCDIR}/examples COMPONENT cli)
  set(cv_components cli sim)
  if(TARGET corvalinta-updater)
    list(APPEND cv_components window)
  endif()
  foreach(component ${cv_components})
    install(FILES packaging/linux/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CV_PACKAGE_${component}}
            COMPONENT ${component})
  endforeach()

  add_test(NAME install.layout COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-install.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.debian_package
    COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check-deb.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install.debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${cv_components})
  set(CPACK_PACKAGE_NAME corvalinta-updater)
  set(CPACK_PACKAGE_VENDOR Velmorin)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Velmorin <support@velmorin.example>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(cv_full_version "${PROJECT_VERSION}-1")
  set(cv_about "Writes, verifies and restarts the firmware of the audio devices on Corvalinta
audio-over-Ethernet networks: I2C configuration EEPROMs (keeping the device's
settings), SPI configuration flashes, JTAG programs and LPC micro-controller
images.")

  set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${CV_PACKAGE_cli})
  set(CPACK_COMPONENT_CLI_DESCRIPTION "firmware updater for Corvalinta audio network devices - command line
${cv_about}

This package holds the command line (cvfw) for scripts and headless PCs, with
its manual page and completion; it needs no window system.")
  # libcrypto is opened at run time (the transcript's hashes), so shlibdeps cannot see it.
  set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libssl3")
  set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "${CV_PACKAGE_sim}")
  # The setting cvfw setup writes is removed on purge; remove keeps it.
  set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/linux/postrm)

  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${CV_PACKAGE_window})
  set(CPACK_COMPONENT_WINDOW_DESCRIPTION "firmware updater for Corvalinta audio network devices - window
${cv_about}

This package holds the desktop window, its desktop entry and the polkit action
that gives it administrator rights.")
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${CV_PACKAGE_cli} (= ${cv_full_version}), libssl3")
  # Without pkexec the desktop entry still starts the window, without the rights to program.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS pkexec)

  set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${CV_PACKAGE_sim})
  set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated Corvalinta device network for the firmware updater
A stand-in for the device-network library with a sample network of simulated
devices and firmware files for it, to try the firmware updater without devices
(cvfw setup --library /usr/lib/corvalinta/sim/libvaz-sim.so).")
  set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "${CV_PACKAGE_cli}")

  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/linux/prebuild.cmake)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/linux/cpack-project.cmake)
  set(CPACK_CV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  set(CPACK_CV_STRIP ${CMAKE_STRIP})
  include(CPack)
endif()

# cvfw.exe's version resource and manifest (the window's are in its own resource script).
if(WIN32 AND TARGET cvfw)
  target_sources(cvfw PRIVATE tools/cvfw/cvfw.rc)
  set_source_files_properties(tools/cvfw/cvfw.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/tools/cvfw/cvfw.manifest;${CMAKE_BINARY_DIR}/generated/FirmwareUpdaterVersion.h")
  target_include_directories(cvfw PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_BINARY_DIR}/generated;${CMAKE_SOURCE_DIR}/tools/cvfw>)
endif()

# The installer under Wine (scripts/build-windows makes it before it runs the suites).
if(WIN32 AND CMAKE_CROSSCOMPILING)
  add_test(NAME win.installer COMMAND bash ${CMAKE_SOURCE_DIR}/tests/win32/installer-test.sh ${CMAKE_BINARY_DIR}
    ${CMAKE_BINARY_DIR}/corvalinta-updater-${PROJECT_VERSION}-setup.exe)
  # Alone: it installs into the prefix, changes its registry and waits for every Wine process.
  set_tests_properties(win.installer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endif()

# The fleet example: its playbook with ansible-playbook against this machine, on the simulator.
if(NOT WIN32 AND TARGET cvfw-virtual-time)
  add_test(NAME examples.ansible_fleet
    COMMAND ${CMAKE_SOURCE_DIR}/tests/examples/ansible-fleet.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(examples.ansible_fleet PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
