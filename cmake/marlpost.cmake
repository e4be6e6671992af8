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
# check of the sources.  MARLPOST_LINK_LAYERED links every program without
# the group instead: its module libraries once each from the highest to
# the lowest in the order files' order, each followed at once by the
# higher modules its listed upward pairs reach (tools/check-layers
# --link-order), the XML toolkit's parts the same way, then the platform
# stand-ins.  The link runs through tools/check-layers --link-launch,
# which follows the linker's reading of that line: it names a module
# again where a member taken late, at a repeat, calls down into modules
# already passed, and fails the link on any call of a taken member that
# goes up without a listed pair, those too that the linker alone would
# resolve from a library it read before.  The check of the built
# libraries' calls (tools/check-layers --link) runs before the programs
# link.
option(MARLPOST_LINK_LAYERED "Link the programs in the layer order without the rescanned group, after checking the built modules' calls" OFF)

if(MARLPOST_LINK_LAYERED)
  find_program(MARLPOST_PYTHON3 python3 REQUIRED)
  # MARLPOST_LINK_ORDER_src, _vek_src and _admsrc (marlposta's modules,
  # then src/'s with those it builds again in their place).
  foreach(tree src vek/src admsrc)
    execute_process(COMMAND ${MARLPOST_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/check-layers --link-order ${tree}
      ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE order RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "tools/check-layers --link-order ${tree} failed")
    endif()
    string(REGEX REPLACE "\n$" "" order "${order}")
    string(REPLACE "\n" ";" order "${order}")
    string(REPLACE "/" "_" var "${tree}")
    set(MARLPOST_LINK_ORDER_${var} ${order})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${tree}/layers.txt)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/check-layers)
  # The toolkit's parts as libraries of their own (vek_core ...), each of
  # the part's objects in the one toolkit library.
  list(TRANSFORM MARLPOST_LINK_ORDER_vek_src PREPEND vek_)
endif()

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

# The layered link of a program: after the check of the calls, through
# tools/check-layers --link-launch, which names a module again where a
# member taken late calls into a module already passed, down the order or
# by a listed upward pair; var is set to the libraries below src/, the
# toolkit's parts in their order, then the platform stand-ins, the last
# registered first.
function(marlpost_link_layered target var)
  add_dependencies(${target} layers_link)
  set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER
    "${MARLPOST_PYTHON3};${PROJECT_SOURCE_DIR}/tools/check-layers;--link-launch;${PROJECT_SOURCE_DIR}")
  get_property(mods GLOBAL PROPERTY MARLPOST_MODULES)
  set(below)
  foreach(m ${mods})
    get_target_property(dir ${m} SOURCE_DIR)
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/platform(/|$)")
      list(PREPEND below ${m})
    endif()
  endforeach()
  set(${var} ${MARLPOST_LINK_ORDER_vek_src} ${below} PARENT_SCOPE)
endfunction()

# Link the modules given after the order's variable into a target as one
# rescanned group (with MARLPOST_LINK_LAYERED: in the layered order that
# variable holds, see above), with the libraries every program takes and
# the modules' include folders.
function(marlpost_link_modules target order)
  set(mods ${ARGN})
  if(MARLPOST_LINK_LAYERED)
    marlpost_link_layered(${target} below)
    set(linked ${${order}} ${below})
  else()
    string(REPLACE ";" "," modlist "${mods}")
    set(linked "$<LINK_GROUP:RESCAN,${modlist}>")
  endif()
  target_link_libraries(${target} PRIVATE ${linked} Threads::Threads ZLIB::ZLIB
    OpenSSL::SSL OpenSSL::Crypto ICU::uc ICU::i18n)
  foreach(m ${mods})
    get_target_property(inc ${m} INCLUDE_DIRECTORIES)
    target_include_directories(${target} PRIVATE ${inc})
  endforeach()
endfunction()

# Link every registered module into a target.
function(marlpost_link_all target)
  get_property(mods GLOBAL PROPERTY MARLPOST_MODULES)
  marlpost_link_modules(${target} MARLPOST_LINK_ORDER_src ${mods})
endfunction()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The character database of the schema patterns' categories, and the
# collators of linguistic sorting.
find_package(ICU REQUIRED COMPONENTS uc i18n)
