# Builds the page-template table from the files under templates/, in the
# order of templates/templates.list, and checks every format: only %s, %d,
# %.0f and %% may stand in a page, so that a page never reads an argument
# of a kind its caller does not pass.  The header it writes gives the
# compiler each page's conversions, which the checked print calls compare
# with their arguments.
#   cmake -DSRC=<templates dir> -DOUT_CPP=<file> -DOUT_H=<file> -P gen_templates.cmake
cmake_policy(SET CMP0057 NEW)
file(STRINGS "${SRC}/templates.list" names REGEX "^[^#]")
set(cpp "// Generated from the page templates; do not edit.\n#include \"admin/cgi/acgi.h\"\n\nnamespace marlposta {\n\nconst ACGI_Template gACGI_Templates[] = {\n")
set(sig "")
set(seen "")
foreach(name ${names})
  if(name IN_LIST seen)
    message(FATAL_ERROR "template ${name} is listed twice")
  endif()
  list(APPEND seen "${name}")
  if(NOT EXISTS "${SRC}/${name}")
    message(FATAL_ERROR "template ${name} has no file")
  endif()
  file(READ "${SRC}/${name}" text)
  if(text MATCHES "\\)ACGI\"")
    message(FATAL_ERROR "template ${name} holds the literal's closing sequence")
  endif()
  string(REPLACE "%%" "" bare "${text}")
  string(REGEX MATCHALL "%(\\.0f|s|d)?" convs "${bare}")
  set(letters "")
  foreach(c ${convs})
    if(c STREQUAL "%s")
      string(APPEND letters "s")
    elseif(c STREQUAL "%d")
      string(APPEND letters "d")
    elseif(c STREQUAL "%.0f")
      string(APPEND letters "f")
    else()
      message(FATAL_ERROR "template ${name}: a conversion other than %s, %d, %.0f or %%")
    endif()
  endforeach()
  # Every page with a head loads the interface's stylesheet and icon from
  # the document server; a page's own markup stays as written.
  string(REPLACE "</head>" "<link rel=\"stylesheet\" href=\"/admin.css\"><link rel=\"icon\" href=\"/favicon.ico\"></head>" text "${text}")
  string(APPEND cpp "    {\"${name}\", R\"ACGI(${text})ACGI\"},\n")
  string(APPEND sig "    {\"${name}\", \"${letters}\"},\n")
endforeach()
string(APPEND cpp "    {nullptr, nullptr},\n};\n\n}  // namespace marlposta\n")
set(h "// Generated from the page templates; do not edit.\n// The conversions of each page, for the compile-time check of the\n// arguments its callers pass.\n#ifndef ACGI_TEMPLATES_GEN_H\n#define ACGI_TEMPLATES_GEN_H\n\n#include <cstddef>\n#include <type_traits>\n\nnamespace marlposta {\n\nstruct ACGI_TemplateConversion {\n    const char *name;\n    const char *conversions;   // s, d or f (%.0f) per placeholder, in order\n};\ninline constexpr ACGI_TemplateConversion kACGI_TemplateConversions[] = {\n${sig}    {nullptr, nullptr},\n};\n")
string(APPEND h [=[
// A page name given as a template argument.
template <size_t K>
struct ACGI_TemplateName {
    char text[K];
    consteval ACGI_TemplateName(const char (&s)[K])
    {
        for (size_t i = 0; i < K; ++i) text[i] = s[i];
    }
};

consteval bool x_ACGI_SameText(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
consteval bool ACGI_TemplateKnown(const char *name)
{
    for (const ACGI_TemplateConversion *t = kACGI_TemplateConversions; t->name; ++t)
        if (x_ACGI_SameText(t->name, name)) return true;
    return false;
}
consteval const char *ACGI_TemplateConversions(const char *name)
{
    for (const ACGI_TemplateConversion *t = kACGI_TemplateConversions; t->name; ++t)
        if (x_ACGI_SameText(t->name, name)) return t->conversions;
    return "";
}
template <class A>
consteval bool x_ACGI_ArgFits(char c)
{
    using T = std::remove_cv_t<A>;
    if (c == 's') return std::is_same_v<T, const char *> || std::is_same_v<T, char *>;
    if (c == 'd') return std::is_integral_v<T> && sizeof(T) <= sizeof(int) && !std::is_same_v<T, bool>;
    if (c == 'f') return std::is_floating_point_v<T>;
    return false;
}
// The arguments fit a page's conversions one by one and in number; a page
// without conversions ignores whatever it is given.
template <class... A>
consteval bool ACGI_TemplateArgsFit(const char *conversions)
{
    size_t n = 0;
    while (conversions[n]) ++n;
    if (n == 0) return true;
    if (n != sizeof...(A)) return false;
    size_t i = 0;
    return (x_ACGI_ArgFits<A>(conversions[i++]) && ...);
}

}  // namespace marlposta

#endif
]=])
file(WRITE "${OUT_CPP}.new" "${cpp}")
file(WRITE "${OUT_H}.new" "${h}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_CPP}.new" "${OUT_CPP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_H}.new" "${OUT_H}")
file(REMOVE "${OUT_CPP}.new" "${OUT_H}.new")
