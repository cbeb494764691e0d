# What "cmake --install <build> [--prefix P]" puts where (P defaults to /usr/local):
#   P/bin/kelvara (and kelvara-admin, when it is built)   run path $ORIGIN/../lib
#   P/lib/libplatform.so, libapplication.so, libKelvara.so run path $ORIGIN
#   P/lib/systemd/system/kelvara.service                  runs P/bin/kelvara /etc/kelvara -SERVICE
#   P/share/kelvara/pam.d/kelvara                         to be copied to /etc/pam.d/kelvara
#   P/share/kelvara/examples/demo, record-shutdown        the demo configuration
# The run paths are relative, so the tree may be moved as a whole. The unit is written at
# install time, so that it names the prefix given then.
include(GNUInstallDirs)

set(KELVARA_INSTALLED_EXECUTABLES kelvara)
if(TARGET kelvara-admin)
  list(APPEND KELVARA_INSTALLED_EXECUTABLES kelvara-admin)
endif()
set(KELVARA_INSTALLED_LIBRARIES platform application Kelvara)

# The executables find the libraries from where they lie, whatever the two directories are.
file(RELATIVE_PATH KELVARA_LIBRARIES_FROM_EXECUTABLES "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}")
set_target_properties(${KELVARA_INSTALLED_EXECUTABLES} PROPERTIES
                      INSTALL_RPATH "$ORIGIN/${KELVARA_LIBRARIES_FROM_EXECUTABLES}")
set_target_properties(${KELVARA_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${KELVARA_INSTALLED_EXECUTABLES} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${KELVARA_INSTALLED_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# PAM reads /etc/pam.d, which lies outside any prefix but /: the file is shipped for the
# administrator (or a package) to put there; scripts/setup writes the same lines.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/pam.d/kelvara
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvara/pam.d)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvara/examples)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/record-shutdown
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvara/examples)

# systemd looks for units in lib/systemd/system under /usr and /usr/local, whatever the
# library directory is.
install(CODE "
  set(KELVARA_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/kelvara.service.in\")
  set(KELVARA_UNIT_STAGING \"${CMAKE_BINARY_DIR}/packaging\")
  set(KELVARA_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
")
install(CODE [[
  if(IS_ABSOLUTE "${KELVARA_UNIT_BINDIR}")
    set(KELVARA_EXEC "${KELVARA_UNIT_BINDIR}/kelvara")
  else()
    set(KELVARA_EXEC "${CMAKE_INSTALL_PREFIX}/${KELVARA_UNIT_BINDIR}/kelvara")
  endif()
  # ExecStart= expands % and $, and splits at blanks.
  string(REPLACE "%" "%%" KELVARA_EXEC "${KELVARA_EXEC}")
  string(REPLACE "$" "$$" KELVARA_EXEC "${KELVARA_EXEC}")
  string(FIND "${KELVARA_EXEC}" "\\" KELVARA_BACKSLASH)
  if(KELVARA_EXEC MATCHES "[ \t\"']" OR NOT KELVARA_BACKSLASH EQUAL -1)
    string(REPLACE "\\" "\\\\" KELVARA_EXEC "${KELVARA_EXEC}")
    string(REPLACE "\"" "\\\"" KELVARA_EXEC "${KELVARA_EXEC}")
    set(KELVARA_EXEC "\"${KELVARA_EXEC}\"")
  endif()
  configure_file("${KELVARA_UNIT_TEMPLATE}" "${KELVARA_UNIT_STAGING}/kelvara.service" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
       FILES "${KELVARA_UNIT_STAGING}/kelvara.service")
]])
