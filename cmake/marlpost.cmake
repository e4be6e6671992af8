# One static library per module folder.  Every module registers itself in
# the global MARLPOST_MODULES list so programs and tests can link the whole
# set as one group: the runtime modules call each other in cycles (the
# memory manager reports through the event log, which allocates from the
# memory manager), which a rescanned link group resolves.
set_property(GLOBAL PROPERTY MARLPOST_MODULES "")

# The XML toolkit's folders, lowest first: vek/src holds the public header
# vek.h, each subsystem folder its own sources and internal header.
set(MARLPOST_VEK_PARTS core url parse dtd dom xpath xslt schema api)
set(MARLPOST_VEK_INCLUDE ${PROJECT_SOURCE_DIR}/vek/src)
foreach(part ${MARLPOST_VEK_PARTS})
  list(APPEND MARLPOST_VEK_INCLUDE ${PROJECT_SOURCE_DIR}/vek/src/${part})
endforeach()

function(marlpost_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/platform ${MARLPOST_VEK_INCLUDE})
  target_compile_definitions(${name} PRIVATE MARLPOST_BUILD_STRING="${MARLPOST_BUILD_STRING}"
    MARLPOST_VERSION="${PROJECT_VERSION}" MARLPOST_VERSION_MAJOR="${PROJECT_VERSION_MAJOR}")
  if(M_LIBS)
    target_link_libraries(${name} PUBLIC ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY MARLPOST_MODULES ${name})
endfunction()

# The rescanned group resolves a call from a low module into a higher one
# whatever declared it, so a call that no include shows escapes the layer
# check of the sources.  MARLPOST_LINK_LAYERED checks the calls of the
# built libraries against the layer order (tools/check-layers --link)
# before any program that links them all: an upward call that the order
# files do not list fails the build at the link.  The libraries below
# src/ then link once each after the group of src/'s modules.  (A link
# without the group cannot stand in for the check: the upward pairs that
# the order files list close one cycle through 35 of the 36 modules,
# which a linker reading each library once cannot resolve, and the
# repeats that would let it resolve hide the very calls the check is for.)
option(MARLPOST_LINK_LAYERED "Check the built modules' calls against the layer order before linking the programs" OFF)

# The check of the calls, once every module exists (called after the last
# marlpost_module and marlposta_module).
function(marlpost_link_check)
  if(NOT MARLPOST_LINK_LAYERED)
    return()
  endif()
  find_program(MARLPOST_PYTHON3 python3 REQUIRED)
  get_property(mods GLOBAL PROPERTY MARLPOST_MODULES)
  get_property(amods GLOBAL PROPERTY MARLPOSTA_MODULES)
  list(APPEND mods ${amods})
  set(libs)
  foreach(m ${mods})
    list(APPEND libs $<TARGET_FILE:${m}>)
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/layers-link.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${MARLPOST_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/check-layers --link ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${mods} ${libs} ${PROJECT_SOURCE_DIR}/tools/check-layers ${PROJECT_SOURCE_DIR}/src/layers.txt
      ${PROJECT_SOURCE_DIR}/vek/src/layers.txt ${PROJECT_SOURCE_DIR}/admsrc/layers.txt
    COMMENT "Checking the modules' calls against the layer order"
    VERBATIM)
  add_custom_target(layers_link DEPENDS ${stamp})
endfunction()

# Link every registered module into a target as one rescanned group (with
# MARLPOST_LINK_LAYERED: src/'s modules, then the libraries below them).
function(marlpost_link_all target)
  get_property(mods GLOBAL PROPERTY MARLPOST_MODULES)
  set(below)
  if(MARLPOST_LINK_LAYERED)
    add_dependencies(${target} layers_link)
    # The libraries below src/ (the XML toolkit, then the platform
    # stand-ins: the last registered first) follow the group once each,
    # so that a call from one of them into src/ fails the link too.
    foreach(m ${mods})
      get_target_property(dir ${m} SOURCE_DIR)
      if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/src(/|$)")
        list(PREPEND below ${m})
      endif()
    endforeach()
    list(REMOVE_ITEM mods ${below})
  endif()
  string(REPLACE ";" "," modlist "${mods}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${modlist}>" ${below} Threads::Threads ZLIB::ZLIB
    OpenSSL::SSL OpenSSL::Crypto ICU::uc ICU::i18n)
  list(APPEND mods ${below})
  foreach(m ${mods})
    get_target_property(inc ${m} INCLUDE_DIRECTORIES)
    target_include_directories(${target} PRIVATE ${inc})
  endforeach()
endfunction()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The character database of the schema patterns' categories, and the
# collators of linguistic sorting.
find_package(ICU REQUIRED COMPONENTS uc i18n)
