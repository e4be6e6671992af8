# Installs a sample configuration into the installation home without ever
# replacing one that its operator has edited.
#
# The home's configuration is the site's own: the screens save every edit
# there and the README tells operators to put their site in it.  A
# reconfigure (every tools/run-server, every pull that touches CMake files)
# must therefore leave it alone.  The sample goes in only where no file
# stands; a file that is still, byte for byte, the sample installed last
# time is refreshed to the current sample, so an untouched home follows the
# sample as it changes.  The hash of the last installed sample is kept
# beside the file (".NAME.installed-sample") to recognise that case.  A file
# that is neither (edited, or older than the record) is kept as it is and
# the current sample's path is named so the operator can compare.
#
function(marlpost_install_sample staged target)
  cmake_parse_arguments(I "PRIVATE" "" "" ${ARGN})
  get_filename_component(dir ${target} DIRECTORY)
  get_filename_component(name ${target} NAME)
  set(record ${dir}/.${name}.installed-sample)
  file(SHA256 ${staged} sample_hash)
  set(install FALSE)
  if(NOT EXISTS ${target})
    set(install TRUE)
  else()
    file(SHA256 ${target} target_hash)
    if(target_hash STREQUAL sample_hash)
      # Already the current sample: only the record may need writing.
    elseif(EXISTS ${record})
      file(STRINGS ${record} last_hash LIMIT_COUNT 1)
      if(last_hash STREQUAL target_hash)
        set(install TRUE)
      endif()
    endif()
    if(NOT install AND NOT target_hash STREQUAL sample_hash)
      message(STATUS "Keeping the edited ${target}; the current sample is ${staged}")
      return()
    endif()
  endif()
  if(install)
    file(MAKE_DIRECTORY ${dir})
    if(I_PRIVATE)
      # A configuration holds password hashes: its owner's to read only.
      configure_file(${staged} ${target} COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    else()
      configure_file(${staged} ${target} COPYONLY)
    endif()
  endif()
  file(WRITE ${record} "${sample_hash}\n")
endfunction()

