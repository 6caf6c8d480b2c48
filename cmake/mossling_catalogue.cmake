# The skill catalogue of the program's own (catalogue/: master-metadata.json
# and one folder per skill). Installed with the program, where a first set-up
# starts the skill hub from it, and beside the stand-in account service, which
# serves it as the skill snapshot.
set(MOSSLING_CATALOGUE_DIR "${CMAKE_CURRENT_LIST_DIR}/../catalogue")
cmake_path(NORMAL_PATH MOSSLING_CATALOGUE_DIR)

# Installs the catalogue as `destination` (relative to the prefix), replacing
# an earlier install's folder whole so that a skill the catalogue dropped does
# not linger there.
function(mossling_install_catalogue destination)
  install(CODE "file(REMOVE_RECURSE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")")
  install(DIRECTORY "${MOSSLING_CATALOGUE_DIR}/" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS)
endfunction()
