# Install step: the runtimes folder's links to this machine's programs.
# Expects `runtimes` (the folder being installed) and MOSSLING_RUNTIME_LINKS
# ("<path in the folder>=<target>" items).
foreach(item IN LISTS MOSSLING_RUNTIME_LINKS)
  string(FIND "${item}" "=" split)
  string(SUBSTRING "${item}" 0 ${split} name)
  math(EXPR after "${split} + 1")
  string(SUBSTRING "${item}" ${after} -1 target)
  set(link "${runtimes}/${name}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(IS_SYMLINK "${link}")
    file(REMOVE "${link}")
  elseif(EXISTS "${link}")
    message(FATAL_ERROR "runtimes: ${link} exists and is no link; remove it and install again")
  endif()
  message(STATUS "Installing: ${link} -> ${target}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endforeach()
