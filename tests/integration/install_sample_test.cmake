# The installation home's configuration survives reconfigures and builds:
# a scratch project installs the real sample configuration the way the top
# level does (cmake/install-sample.cmake), and the operator's edits to the
# installed copy are kept through reconfigures, builds and a changed
# sample, while an untouched copy follows the sample.
#
#   cmake -DSOURCE_DIR=top -DWORK_PARENT=dir -P install_sample_test.cmake
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 8 tag)
set(work ${WORK_PARENT}/install-sample-test-${tag})
set(src ${work}/src)
set(bin ${work}/build)
set(home ${work}/home)
set(installed ${home}/marlpost/marlpost.xml)
set(record ${home}/marlpost/.marlpost.xml.installed-sample)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${src})

macro(fail what)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${what}")
endmacro()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The sample as its configured form in this home, for comparisons.
function(expected_sample out)
  file(READ ${src}/marlpost.xml text)
  string(REPLACE "@MARLPOST_HOME@" "${home}" text "${text}")
  string(REPLACE "@MARLPOST_HOSTNAME@" "scratch" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect_installed_is_sample when)
  expected_sample(want)
  file(READ ${installed} have)
  if(NOT have STREQUAL want)
    fail("${when}: the installed configuration is not the current sample")
  endif()
endfunction()

function(expect_installed_has marker when)
  file(READ ${installed} have)
  string(FIND "${have}" "${marker}" at)
  if(at LESS 0)
    fail("${when}: the operator's edit is gone from the installed configuration")
  endif()
endfunction()

function(configure)
  run(${CMAKE_COMMAND} -S ${src} -B ${bin} -G Ninja)
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

function(build)
  run(${CMAKE_COMMAND} --build ${bin})
endfunction()

function(edit_sample line)
  file(APPEND ${src}/marlpost.xml "${line}\n")
endfunction()

configure_file(${SOURCE_DIR}/sample/marlpost.xml ${src}/marlpost.xml COPYONLY)
file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(scratch NONE)
set(MARLPOST_HOME ${home})
set(MARLPOST_HOSTNAME scratch)
include(${SOURCE_DIR}/cmake/install-sample.cmake)
configure_file(\${PROJECT_SOURCE_DIR}/marlpost.xml \${PROJECT_BINARY_DIR}/sample/marlpost.xml @ONLY)
marlpost_install_sample(\${PROJECT_BINARY_DIR}/sample/marlpost.xml \${MARLPOST_HOME}/marlpost/marlpost.xml PRIVATE)
add_custom_target(everything ALL)
")

# 1. A new home gets the sample, readable by its owner only.
configure()
expect_installed_is_sample("first configure")
execute_process(COMMAND stat -c %a ${installed} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "600")
  fail("the installed configuration's mode is ${mode}, not 600")
endif()

# 2. The operator's edit stays through a reconfigure and a build.
file(APPEND ${installed} "<!-- the site's own edit -->\n")
configure()
string(FIND "${last_output}" "Keeping the edited ${installed}" said)
if(said LESS 0)
  fail("a reconfigure over an edited configuration does not say it keeps it:\n${last_output}")
endif()
build()
expect_installed_has("<!-- the site's own edit -->" "reconfigure and build")

# 3. ...and through a newer sample, which the build's own rerun of cmake meets.
edit_sample("<!-- sample, second edition -->")
build()
expect_installed_has("<!-- the site's own edit -->" "build after the sample changed")
configure()
expect_installed_has("<!-- the site's own edit -->" "reconfigure after the sample changed")

# 4. Deleting the file brings the current sample back.
file(REMOVE ${installed})
configure()
expect_installed_is_sample("reconfigure after the configuration was deleted")

# 5. An untouched copy of an older sample follows the sample.
edit_sample("<!-- sample, third edition -->")
build()
expect_installed_is_sample("build after the sample changed under an untouched copy")

# 6. A copy with no record of what was installed (a home from before the
#    record) is kept unless it is the current sample.
file(REMOVE ${record})
file(APPEND ${installed} "<!-- edited before any record -->\n")
configure()
expect_installed_has("<!-- edited before any record -->" "reconfigure with no record")

file(REMOVE_RECURSE ${work})
message(STATUS "install-sample: 6 cases passed")
