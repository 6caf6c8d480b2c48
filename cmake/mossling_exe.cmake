# The program. Installed as <prefix>/bin/mossling with its resources in
# <prefix>/share/mossling, where start-up looks for them (runtimes/ holds the
# tools the program ships for the gateway).
include(GNUInstallDirs)

add_executable(mossling src/main.cpp)
mossling_warnings(mossling)
target_link_libraries(mossling PRIVATE mossling_commands mossling_shell)

install(TARGETS mossling RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/mossling/runtimes)
