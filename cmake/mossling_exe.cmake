# The program. Installed as <prefix>/bin/mossling with its resources in
# <prefix>/share/mossling, where start-up looks for them (runtimes/ holds the
# tools the program ships for the gateway).
include(GNUInstallDirs)

add_executable(mossling src/main.cpp)
mossling_warnings(mossling)
target_link_libraries(mossling PRIVATE mossling_commands mossling_shell)

install(TARGETS mossling RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/mossling/runtimes)
# skills/ holds the skill catalogue shipped with the program (catalogue/:
# master-metadata.json, read when the skill hub has none, and the skill folders
# a first set-up before any sign-in starts the hub with). It replaces an earlier
# install's whole, so a skill the catalogue dropped does not linger.
mossling_install_catalogue(${CMAKE_INSTALL_DATADIR}/mossling/skills)

# The desktop entry: the icon, and the handler of "mossling://" links. Its
# Exec line names the program where it is installed (the prefix is known
# only when installing).
install(CODE "
  set(MOSSLING_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mossling\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/shell/mossling.desktop.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/mossling.desktop\" @ONLY)
")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/mossling.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES src/shell/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME mossling.png)
# Registered as the user's handler of the scheme, unless staging a package.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(MOSSLING_XDG_MIME xdg-mime)
    find_program(MOSSLING_UPDATE_DESKTOP_DB update-desktop-database)
    if(MOSSLING_UPDATE_DESKTOP_DB)
      execute_process(COMMAND \"\${MOSSLING_UPDATE_DESKTOP_DB}\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
                      RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(MOSSLING_XDG_MIME)
      execute_process(COMMAND \"\${MOSSLING_XDG_MIME}\" default mossling.desktop x-scheme-handler/mossling
                      RESULT_VARIABLE registered OUTPUT_QUIET ERROR_QUIET)
      if(NOT registered EQUAL 0)
        message(STATUS \"mossling:// links: xdg-mime could not register the handler\")
      endif()
    endif()
  endif()
")
