# Assembles the configuration schema marlpost.xsd from the fragments in
# DIR (file-name order) into a C++ source OUT that defines the served text
# XMLCfg_MarlpostXsd: the 63-byte HTTP response head of the built-in
# documents, then the schema.
file(GLOB frags "${DIR}/*.xsd")
list(SORT frags)
set(text "")
foreach(f ${frags})
  file(READ "${f}" part)
  string(APPEND text "${part}")
endforeach()
string(FIND "${text}" ")MPXSD" bad)
if(NOT bad EQUAL -1)
  message(FATAL_ERROR "a schema fragment holds the text )MPXSD")
endif()
set(out "// Generated from src/config/xsd/*.xsd by src/config/xsdgen.cmake; edit the fragments.\n")
string(APPEND out "extern const char XMLCfg_MarlpostXsd[];\n")
string(APPEND out "const char XMLCfg_MarlpostXsd[] =\n")
string(APPEND out "    \"HTTP/1.0 200 OK\\r\\nContent-Type: text/xml; charset=ISO-8859-1\\r\\n\\r\\n\"\n")
string(APPEND out "    R\"MPXSD(${text})MPXSD\";\n")
# Rewrite only on a change, so that an unchanged schema rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${out}")
